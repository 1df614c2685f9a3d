#!/usr/bin/env bash
# Builds and runs every test: the native build with the Linux front end, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, a short run
# of each fuzzer, the 32-bit Windows build with its tests under Wine, the
# packages installed in a fresh Debian system, the scripts' own tests and the
# page's (scripts/test-web.sh).
# Installs whatever is missing first (Debian packages; root is asked for, or
# sudo used, only when something is missing).
#
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the native build and its tests, the scripts'
#                              tests and the page's only: no sanitizer build,
#                              no fuzzing, no Windows build, no Wine, no
#                              packages
#
# Environment (optional):
#   KORVANE_WINE_TESTS=0   build the Windows side but skip its tests under Wine
#   KORVANE_TEST_MINUTES   the whole run's budget (default 80): tests under Wine
#                          still running then are stopped and count as failed
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."

quick=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        -h|--help) print_help; exit 0 ;;
        *) usage_error "unknown argument: $arg (expected: --quick)" ;;
    esac
done

jobs=$(nproc)
deadline=$(($(date +%s) + ${KORVANE_TEST_MINUTES:-80} * 60))

if [ $quick = 1 ]; then
    scripts/install-deps.sh qt
else
    scripts/install-deps.sh windows qt packages
fi

step() { printf '\n==> %s\n' "$*" >&2; }

step "native build and tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

# --quick leaves out the slow builds: sanitizers, Windows and Wine.
if [ $quick = 0 ]; then
    step "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
    cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
        -DKORVANE_BUILD_BENCH=OFF >/dev/null
    cmake --build build/sanitize -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

    # A short run: enough to replay the seeds and what earlier runs kept in
    # build/fuzz/corpus, and to try a few hundred thousand new inputs.
    step "fuzzing the decoder (45 s)"
    scripts/fuzz.sh 45
    step "fuzzing the whole conversion (20 s)"
    scripts/fuzz.sh --conversion 20
    step "fuzzing the WAV reader (20 s)"
    scripts/fuzz.sh --wav-reader 20
    step "fuzzing the encoder (20 s)"
    scripts/fuzz.sh --encoder 20
    step "fuzzing pieces decoded side by side (20 s)"
    scripts/fuzz.sh --pieces 20

    step "32-bit Windows build"
    cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/windows -j "$jobs"
    # Its tests run under Wine. Where the kernel runs no 32-bit code, Wine's 32-bit
    # side runs under qemu: about a minute per program start, some 15 minutes in
    # all. Emulated Wine now and then stalls a session (a file picker that never
    # comes up), so a failed suite gets up to two more tries, each in a new session;
    # the deadline keeps a hang from outlasting the budget.
    if [[ "${KORVANE_WINE_TESTS:-1}" != 0 ]]; then
        step "Windows tests under Wine"
        ctest --test-dir build/windows --output-on-failure -j "$jobs" --repeat until-pass:3 \
            --stop-time "$(date -d "@$deadline" +%H:%M:%S)" | tee build/windows/wine-tests.log
        if grep -q 'Skipped' build/windows/wine-tests.log; then
            echo "warning: Windows tests were skipped: this machine cannot run 32-bit Windows programs" >&2
        fi
    fi
fi

if [ $quick = 0 ]; then
    step "the packages, installed in a fresh Debian system"
    scripts/test-packages.sh
fi

step "script tests"
python3 -m unittest discover -s tests/tools -p '*_test.py'

step "the page: WebAssembly build, under Node and in Chromium (about 30 s)"
scripts/test-web.sh

step "all tests passed"
