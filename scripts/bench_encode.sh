#!/usr/bin/env bash
# Measures the encoder: its speed (korvane_encode_bench: the exhaustive
# search, the plain yardstick of the same search, the trellis search; mono and
# stereo, in M input samples per second on one core) and its quality
# (korvane_encode_quality: SNR of both searches on a fixed set of sounds, plus
# a synthetic voice and a real recording when this machine has them).
#
#   scripts/bench_encode.sh            both
#   scripts/bench_encode.sh --quality  the quality table alone
#   scripts/bench_encode.sh FILE.wav... also these (16-bit PCM WAV files)
#
# The voice comes from espeak-ng, the recording from a sound file some Debian
# package installed (under /usr/share/sounds first, then anywhere under
# /usr/share), converted to 16-bit WAV by sox when it is not one already.
# Nothing is installed here beyond what scripts/install-deps.sh installs for
# the build: a missing espeak-ng or sox is named, and its sound left out.
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."

quality_only=0
files=()
for arg in "$@"; do
    case $arg in
    --quality) quality_only=1 ;;
    -h | --help) print_help; exit 0 ;;
    -*) usage_error "unknown option: $arg (expected: --quality, FILE.wav...)" ;;
    *) files+=("$(realpath "$arg")") ;;
    esac
done

log() { printf 'bench_encode: %s\n' "$*" >&2; }
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }

scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target korvane_encode_bench korvane_encode_quality >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-encode.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- a synthetic voice ----------------------------------------------------------
if installed espeak-ng; then
    espeak-ng -w "$work/espeak-voice.wav" \
        "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore;
         how much wood would a woodchuck chuck, if a woodchuck could chuck wood?"
    files+=("$work/espeak-voice.wav")
else
    log "missing espeak-ng: install the Debian package 'espeak-ng' (apt-get install espeak-ng) for the voice"
fi

# --- a real recording from a Debian package -------------------------------------
is_pcm16_wav() {  # RIFF, WAVE, and a 16-bit PCM format chunk right after
    [ "$(head -c 4 "$1")" = RIFF ] && [ "$(od -An -c -j8 -N4 "$1" | tr -d ' ')" = WAVE ] &&
        [ "$(od -An -tu2 -j20 -N2 "$1" | tr -d ' ')" = 1 ] &&
        [ "$(od -An -tu2 -j34 -N2 "$1" | tr -d ' ')" = 16 ]
}
recording=
while IFS= read -r -d '' candidate; do
    package=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) || true
    [ -n "$package" ] || continue
    if is_pcm16_wav "$candidate"; then
        recording=$candidate
    elif installed sox; then
        sox "$candidate" -b 16 -e signed-integer "$work/recording.wav" 2>/dev/null || continue
        recording=$work/recording.wav
    else
        continue
    fi
    log "real recording: $candidate (Debian package $package)"
    break
done < <(find /usr/share/sounds /usr/share -type f -size +100k \
              \( -name '*.wav' -o -name '*.ogg' -o -name '*.oga' -o -name '*.flac' \) \
              -print0 2>/dev/null)
if [ -n "$recording" ]; then
    # A name that says what it is in the table.
    cp "$recording" "$work/recording-$(basename "${recording%.*}").wav"
    files+=("$work/recording-$(basename "${recording%.*}").wav")
else
    installed sox || log "missing sox: install the Debian package 'sox' (apt-get install sox) to convert recordings"
    log "no 16-bit WAV recording from a Debian package found; left out"
fi

if [ "$quality_only" = 0 ]; then
    printf '\n==> speed (M input samples per second, one core)\n'
    "$build/bench/korvane_encode_bench" --benchmark_counters_tabular=true
fi
printf '\n==> quality\n'
"$build/bench/korvane_encode_quality" "${files[@]}"
