#!/usr/bin/env bash
# Times korvane-convert against plain copies and against ffmpeg decoding an
# MS-ADPCM WAV of the same length, in rounds: every round runs each command
# once (in a rotated order), so the figures are paired and share the noise of
# the moment. Prints the medians, the medians of the per-round ratios and the
# targets they are held to:
#
#   1. 100 MB stereo XA (about 373 MB of WAV) onto a new file, against
#      cp --reflink=never and cat of a random file of the output's size
#      (target: within 2.0x cp) and ffmpeg -threads 1 turning an MS-ADPCM WAV
#      of as many frames into 16-bit PCM (target: at most half its time);
#   2. the same for a 100 MB mono XA (target: within 3.0x cp);
#   3. the stereo conversion onto an existing output of the same size against
#      onto a new name (target: at most 10% more);
#   4. with --big: peak resident memory converting a 1 GB stereo XA
#      (target: 16 MiB or less; needs about 5 GB of free disk).
#
# Before each timed run every output is deleted and `sync` empties the dirty
# page cache, so no run pays for the writeback of another; the inputs stay in
# the page cache. Nothing outside the run's own folder is written, apart from
# the build in build/bench.
#
# usage: scripts/bench_convert.sh [PAIRS] [--big]      (default: 7 rounds)
#
# environment:
#   KORVANE_BENCH_DIR  keep the generated inputs here and reuse them next time
#                      (default: a temporary folder, deleted at the end)
#   KORVANE_CONVERT    a korvane-convert to time instead of building one
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."
repo=$(pwd)

pairs=7 big=0
for arg in "$@"; do
    case $arg in
    --big) big=1 ;;
    -h | --help) print_help; exit 0 ;;
    '' | *[!0-9]*) usage_error "expected PAIRS (a number) or --big, got: $arg" ;;
    *) pairs=$arg ;;
    esac
done
[ "$pairs" -ge 3 ] || usage_error "at least 3 rounds, not $pairs"

# Tools this needs; nothing is installed here.
missing=0
need() {  # need COMMAND DEBIAN-PACKAGE
    command -v "$1" >/dev/null 2>&1 && return
    echo "missing $1: install the Debian package '$2' (apt-get install $2)" >&2
    missing=1
}
need hyperfine hyperfine
need ffmpeg ffmpeg
need python3 python3
need cmake cmake
[ "$big" = 0 ] || [ -x /usr/bin/time ] || { echo "missing /usr/bin/time: install the Debian package 'time'" >&2; missing=1; }
[ "$missing" = 0 ] || exit 1

# The random inputs come from the generator built with the tests.
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_QT=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target korvane-convert korvane-xa-random >/dev/null
xa_random=$repo/build/bench/tools/korvane-xa-random
if [ -n "${KORVANE_CONVERT:-}" ]; then
    convert=$(realpath "$KORVANE_CONVERT")
else
    convert=$repo/build/bench/cli/korvane-convert
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
inputs=${KORVANE_BENCH_DIR:-$work}
mkdir -p "$inputs" "$work/out"
inputs=$(realpath "$inputs")
if [ -n "${KORVANE_CONVERT:-}" ]; then
    echo "korvane-convert: $convert (given)"
else
    echo "korvane-convert: built from $(git -C "$repo" rev-parse --short HEAD)$(git -C "$repo" diff --quiet HEAD -- core convert io cli || echo ' with uncommitted changes')"
fi
echo "outputs on: $(df -T "$work" | awk 'NR == 2 { print $2 " (" $1 ", " $NF ")" }'); inputs in $inputs"
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- inputs -----------------------------------------------------------------
make_xa() {  # make_xa FILE BYTES CHANNELS
    [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$2" ] && return
    echo "generating $1 ..."
    "$xa_random" "$1" --bytes "$2" --channels "$3"
}
data_size() { od -An -tu4 -j40 -N4 "$1" | tr -d ' '; }
# An MS-ADPCM WAV with FRAMES frames of noise (independent per channel).
make_msadpcm() {  # make_msadpcm FILE FRAMES CHANNELS
    [ -f "$1" ] && [ "$(cat "$1.frames" 2>/dev/null)" = "$2x$3" ] && return
    echo "generating $1 ..."
    local graph="" inputs_="" ch
    for ((ch = 0; ch < $3; ch++)); do
        graph+="anoisesrc=r=37800:a=0.4:c=pink:seed=$((ch + 1))[n$ch];"
        inputs_+="[n$ch]"
    done
    if [ "$3" = 1 ]; then graph+="[n0]anull"; else graph+="${inputs_}amerge=inputs=$3"; fi
    graph+=",atrim=end_sample=$2[out]"
    ffmpeg -v error -filter_complex "$graph" -map '[out]' -c:a adpcm_ms -y "$1"
    echo "$2x$3" >"$1.frames"
}

make_xa "$inputs/stereo.xa" 100000000 2
make_xa "$inputs/mono.xa" 100000000 1
"$convert" "$inputs/stereo.xa" "$work/master.wav" >/dev/null
"$convert" "$inputs/mono.xa" "$work/out/mono.wav" >/dev/null
wav_size=$(stat -c %s "$work/master.wav")
stereo_frames=$(($(data_size "$work/master.wav") / 4))
mono_frames=$(($(data_size "$work/out/mono.wav") / 2))
make_msadpcm "$inputs/msadpcm-stereo.wav" "$stereo_frames" 2
make_msadpcm "$inputs/msadpcm-mono.wav" "$mono_frames" 1
[ -f "$inputs/ref.bin" ] && [ "$(stat -c %s "$inputs/ref.bin")" = "$wav_size" ] ||
    head -c "$wav_size" /dev/urandom >"$inputs/ref.bin"
ffmpeg -v error -threads 1 -i "$inputs/msadpcm-stereo.wav" -c:a pcm_s16le -y "$work/out/ff2.wav"
ffmpeg -v error -threads 1 -i "$inputs/msadpcm-mono.wav" -c:a pcm_s16le -y "$work/out/ff1.wav"
echo "stereo XA: 100000000 bytes -> $wav_size bytes of WAV, $stereo_frames frames;" \
    "mono: $(stat -c %s "$work/out/mono.wav") bytes, $mono_frames frames"
echo "ffmpeg from MS-ADPCM: stereo $(stat -c %s "$inputs/msadpcm-stereo.wav") -> $(stat -c %s "$work/out/ff2.wav") bytes," \
    "mono $(stat -c %s "$inputs/msadpcm-mono.wav") -> $(stat -c %s "$work/out/ff1.wav") bytes"
peak_stereo=$(/usr/bin/time -f %M "$convert" "$inputs/stereo.xa" "$work/out/peak.wav" 2>&1 >/dev/null | tail -n 1)
rm -f "$work/out/"*
# Keep the inputs in the page cache.
cat "$inputs/stereo.xa" "$inputs/mono.xa" "$inputs/msadpcm-stereo.wav" "$inputs/msadpcm-mono.wav" \
    "$inputs/ref.bin" "$work/master.wav" >/dev/null

# --- rounds -----------------------------------------------------------------
labels=(xa2-new xa2-existing xa1-new cp cat ffmpeg2 ffmpeg1)
command_for() {  # command_for LABEL ROUND -> the command line hyperfine runs
    local o="$work/out"
    case $1 in
    xa2-new) echo "$convert $inputs/stereo.xa $o/new-$2.wav" ;;
    xa2-existing) echo "$convert $inputs/stereo.xa $o/existing.wav" ;;
    xa1-new) echo "$convert $inputs/mono.xa $o/mono-$2.wav" ;;
    cp) echo "cp --reflink=never $inputs/ref.bin $o/copy-$2.bin" ;;
    cat) echo "sh -c 'cat $inputs/ref.bin > $o/cat-$2.bin'" ;;
    ffmpeg2) echo "ffmpeg -v error -threads 1 -i $inputs/msadpcm-stereo.wav -c:a pcm_s16le -y $o/ff2-$2.wav" ;;
    ffmpeg1) echo "ffmpeg -v error -threads 1 -i $inputs/msadpcm-mono.wav -c:a pcm_s16le -y $o/ff1-$2.wav" ;;
    esac
}
prepare_for() {  # every run starts with no outputs and no dirty pages
    local clear="rm -f $work/out/*"
    [ "$1" = xa2-existing ] && clear+=" && cp --reflink=never $work/master.wav $work/out/existing.wav"
    echo "sh -c '$clear && sync'"
}

results=$work/results.tsv
: >"$results"
n=${#labels[@]}
for ((round = 0; round <= pairs; round++)); do  # round 0 warms up and is not counted
    args=()
    for ((k = 0; k < n; k++)); do
        label=${labels[(k + round) % n]}
        args+=(--prepare "$(prepare_for "$label")")
    done
    order=()
    for ((k = 0; k < n; k++)); do
        label=${labels[(k + round) % n]}
        order+=("$label")
        args+=("$(command_for "$label" "$round")")
    done
    hyperfine -N --style none --runs 1 --export-json "$work/round.json" "${args[@]}" >/dev/null 2>&1 ||
        { echo "round $round failed; rerunning it loudly:" >&2; hyperfine -N --runs 1 "${args[@]}"; exit 1; }
    if [ "$round" -gt 0 ]; then
        python3 - "$work/round.json" "$round" "${order[@]}" >>"$results" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
for label, r in zip(sys.argv[3:], runs):
    print(sys.argv[2], label, r["times"][0], r["user"], r["system"], sep="\t")
EOF
    fi
    printf 'round %d/%d done\r' "$round" "$pairs" >&2
done
rm -f "$work/out/"*
echo >&2

# --- report -----------------------------------------------------------------
python3 - "$results" "$peak_stereo" <<'EOF'
import statistics, sys
from collections import defaultdict
rows = [line.split("\t") for line in open(sys.argv[1]).read().splitlines()]
t, u, s = defaultdict(dict), defaultdict(list), defaultdict(list)
for rnd, label, real, user, system in rows:
    t[label][int(rnd)] = float(real); u[label].append(float(user)); s[label].append(float(system))
med = {k: statistics.median(v.values()) for k, v in t.items()}
names = {
    "xa2-new": "korvane-convert stereo.xa NEW.wav",
    "xa2-existing": "korvane-convert stereo.xa EXISTING.wav",
    "xa1-new": "korvane-convert mono.xa NEW.wav",
    "cp": "cp --reflink=never ref.bin NEW",
    "cat": "cat ref.bin > NEW",
    "ffmpeg2": "ffmpeg -threads 1 MS-ADPCM stereo -> pcm_s16le",
    "ffmpeg1": "ffmpeg -threads 1 MS-ADPCM mono -> pcm_s16le",
}
print(f"\n{len(t['cp'])} rounds; seconds (median, min..max; user / system medians)")
for k in names:
    v = sorted(t[k].values())
    print(f"  {names[k]:<48} {med[k]:7.3f}  ({v[0]:.3f}..{v[-1]:.3f}; "
          f"{statistics.median(u[k]):.3f} / {statistics.median(s[k]):.3f})")
def ratio(a, b, target, most):
    paired = statistics.median(t[a][r] / t[b][r] for r in t[a])
    verdict = "met" if paired <= target else "MISSED"
    print(f"  {a:>12} / {b:<8} {paired:5.2f}  (of medians {med[a] / med[b]:5.2f})"
          f"   target {most} {target:g}: {verdict}")
print("ratios (median of the per-round ratios)")
ratio("xa2-new", "cp", 2.0, "<=")
ratio("xa2-new", "cat", 2.0, "<=")
ratio("xa2-new", "ffmpeg2", 0.5, "<=")
ratio("xa1-new", "cp", 3.0, "<=")
ratio("xa1-new", "cat", 3.0, "<=")
ratio("xa1-new", "ffmpeg1", 0.5, "<=")
ratio("xa2-existing", "xa2-new", 1.10, "<=")
peak = int(sys.argv[2]) / 1024
print(f"peak resident memory, 100 MB stereo: {peak:.1f} MiB")
EOF

# --- 1 GB input, peak memory --------------------------------------------------
if [ "$big" = 1 ]; then
    free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
    have=0
    [ -f "$inputs/big.xa" ] && [ "$(stat -c %s "$inputs/big.xa")" = 1000000000 ] && have=1
    need_kib=$(( (3800000000 + (1 - have) * 1000000000) / 1024 + 1048576 ))
    if [ "$free_kib" -lt "$need_kib" ]; then
        echo "--big: $((free_kib / 1048576)) GiB free, $((need_kib / 1048576)) GiB needed; skipped" >&2
    else
        make_xa "$inputs/big.xa" 1000000000 2
        cat "$inputs/big.xa" >/dev/null
        /usr/bin/time -v "$convert" "$inputs/big.xa" "$work/out/big.wav" >/dev/null 2>"$work/big.time"
        echo "1 GB stereo XA -> $(stat -c %s "$work/out/big.wav") bytes:" \
            "$(awk -F': ' '/Maximum resident/ { printf "peak resident %.1f MiB (target <= 16 MiB: %s)", $2 / 1024, ($2 <= 16384 ? "met" : "MISSED") }
                         /Elapsed/ { e = $2 } END { print ", elapsed " e }' "$work/big.time")"
        rm -f "$work/out/big.wav"
        [ -n "${KORVANE_BENCH_DIR:-}" ] || rm -f "$inputs/big.xa"
    fi
fi
