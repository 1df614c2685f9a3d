#!/usr/bin/env bash
# Builds the fuzzers (libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang only) in build/fuzz and runs one: the
# decoder's unless told otherwise.
#
#   scripts/fuzz.sh                  60 seconds
#   scripts/fuzz.sh SECONDS          that long
#   scripts/fuzz.sh -runs=N          N inputs, however long they take
#   scripts/fuzz.sh SECONDS|-runs=N [LIBFUZZER_OPTION...]
#                                    e.g. -jobs=1 -workers=1, -max_len=20000
#   scripts/fuzz.sh --conversion ... the whole conversion through files instead
#                                    of the decoder alone (slower per input)
#   scripts/fuzz.sh --wav-reader ... the WAV reader instead: any bytes as a WAV
#                                    file, its header fed whole and in pieces
#   scripts/fuzz.sh --encoder ...    the encoder, its streams decoded and set
#                                    against the plain reference search
#   scripts/fuzz.sh --pieces ...     a stream cut into pieces decoded side by side
#                                    from guessed histories, on one thread and on
#                                    the converter's two, against one decoder
#
# The fuzzer works in a scratch corpus, build/fuzz/corpus (corpus-conversion,
# corpus-wav, corpus-encoder, corpus-pieces), which keeps what it learns from
# run to run; the seeds in tests/fuzz/corpus (corpus-wav for the WAV reader,
# corpus-encoder for the encoder) are copied into it and
# never written to. Exits non-zero on a finding: the input that shows it is
# saved under build/fuzz/findings/ (the path is printed). To replay one:
#   build/fuzz/tests/fuzz/korvane_decoder_fuzz build/fuzz/findings/crash-...
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."

case "${1:-}" in -h|--help) print_help; exit 0 ;; esac
fuzzer=korvane_decoder_fuzz
corpus_name=corpus
seeds=tests/fuzz/corpus
case "${1:-}" in
    --conversion)
        fuzzer=korvane_conversion_fuzz
        corpus_name=corpus-conversion
        shift ;;
    --pieces)
        fuzzer=korvane_pieces_fuzz
        corpus_name=corpus-pieces
        shift ;;
    --wav-reader)
        fuzzer=korvane_wav_reader_fuzz
        corpus_name=corpus-wav
        seeds=tests/fuzz/corpus-wav
        shift ;;
    --encoder)
        fuzzer=korvane_encoder_fuzz
        corpus_name=corpus-encoder
        seeds=tests/fuzz/corpus-encoder
        shift ;;
esac

limit=(-max_total_time=60)
if [ $# -gt 0 ]; then
    case "$1" in
        -runs=*) limit=("$1") ;;
        *[!0-9]*|'') usage_error "expected SECONDS or -runs=N, got: $1" ;;
        *) limit=(-max_total_time="$1") ;;
    esac
    shift
fi

scripts/install-deps.sh

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

corpus="$build/$corpus_name"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
cp "$seeds"/* "$corpus/"

# A leak is a finding like any other; an input that runs for seconds is a hang.
printf '\n==> %s (%s)\n' "$fuzzer" "${limit[*]}" >&2
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/$fuzzer" "$corpus" "${limit[@]}" -timeout=10 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$@" || status=$?
if [ $status != 0 ]; then
    printf 'fuzz.sh: the fuzzer stopped on a finding (exit %d); inputs in %s/\n' \
        "$status" "$findings" >&2
fi
exit $status
