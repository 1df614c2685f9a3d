#!/usr/bin/env bash
# Times korvane-convert on one large file against plain copies of its output,
# ffmpeg and sox, in paired rounds: every round runs each command once, so the
# ratios are taken within a round and share the noise of the moment. The order
# is shuffled anew in every round (the same for the same round number): a
# command run right after a long, busy one (ffmpeg, sox) runs slower, so no
# command may always follow the same one. Two kinds of rounds:
#
#   quiet: korvane-convert (a 100 MB stereo XA, about 373 MB of WAV, and a
#          100 MB mono one) alternating with cp alone;
#   busy:  the stereo conversion onto a new name and onto an existing output,
#          cp, cat, the conversion's own floor (korvane_io_floor: the same
#          reads and writes with the decoding left out), and ffmpeg and sox
#          turning an MS-ADPCM WAV of as many frames into 16-bit PCM.
#
# Prints the medians with their spread, then the rows of the performance table
# (figure, measured median with the min..max of the per-round ratios, target,
# moonshot), and what else ran on the machine at the start and at the end.
# With --big, also the peak resident memory of converting a 1 GB stereo XA
# (needs about 5 GB of free disk).
#
# Before each timed run every output is deleted and `sync` empties the dirty
# page cache, so no run pays for the writeback of another; the inputs stay in
# the page cache. Nothing outside the run's own folder is written, apart from
# the build in build/bench.
#
# usage: scripts/bench_convert.sh [ROUNDS] [--big]      (default: 7 rounds of each kind)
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
    '' | *[!0-9]*) usage_error "expected ROUNDS (a number) or --big, got: $arg" ;;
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
need sox sox
need python3 python3
need cmake cmake
[ "$big" = 0 ] || [ -x /usr/bin/time ] || { echo "missing /usr/bin/time: install the Debian package 'time'" >&2; missing=1; }
[ "$missing" = 0 ] || exit 1

# The random inputs come from the generator built with the tests.
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_QT=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target korvane-convert korvane-xa-random korvane_io_floor >/dev/null
xa_random=$repo/build/bench/tools/korvane-xa-random
floor=$repo/build/bench/bench/korvane_io_floor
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
# What else ran: the machine is shared, and its other work shows in every figure.
others() {
    echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg); busiest other processes:" \
        "$(ps -eo pcpu=,comm= --sort=-pcpu | awk -v me="$$" '$1 >= 5 { printf "%s %s%%; ", $2, $1 }' | head -c 300)"
}
echo "at the start: $(others)"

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
"$convert" "$inputs/stereo.xa" "$work/master.wav" 2>/dev/null
"$convert" "$inputs/mono.xa" "$work/out/mono.wav" 2>/dev/null
wav_size=$(stat -c %s "$work/master.wav")
stereo_frames=$(($(data_size "$work/master.wav") / 4))
mono_frames=$(($(data_size "$work/out/mono.wav") / 2))
make_msadpcm "$inputs/msadpcm-stereo.wav" "$stereo_frames" 2
[ -f "$inputs/ref.bin" ] && [ "$(stat -c %s "$inputs/ref.bin")" = "$wav_size" ] ||
    head -c "$wav_size" /dev/urandom >"$inputs/ref.bin"
ffmpeg -v error -threads 1 -i "$inputs/msadpcm-stereo.wav" -c:a pcm_s16le -y "$work/out/ff2.wav"
echo "stereo XA: 100000000 bytes -> $wav_size bytes of WAV, $stereo_frames frames;" \
    "mono: $(stat -c %s "$work/out/mono.wav") bytes, $mono_frames frames;" \
    "ffmpeg: MS-ADPCM $(stat -c %s "$inputs/msadpcm-stereo.wav") -> $(stat -c %s "$work/out/ff2.wav") bytes"
peak_stereo=$(/usr/bin/time -f %M "$convert" "$inputs/stereo.xa" "$work/out/peak.wav" 2>&1 >/dev/null | tail -n 1)
rm -f "$work/out/"*
# Keep the inputs in the page cache.
cat "$inputs/stereo.xa" "$inputs/mono.xa" "$inputs/msadpcm-stereo.wav" "$inputs/ref.bin" \
    "$work/master.wav" >/dev/null

# --- rounds -----------------------------------------------------------------
command_for() {  # command_for LABEL ROUND -> the command line hyperfine runs
    local o="$work/out"
    case $1 in
    xa2-new) echo "$convert $inputs/stereo.xa $o/new-$2.wav" ;;
    xa2-existing) echo "$convert $inputs/stereo.xa $o/existing.wav" ;;
    xa1-new) echo "$convert $inputs/mono.xa $o/mono-$2.wav" ;;
    floor) echo "$floor $inputs/stereo.xa $o/floor-$2.wav" ;;
    cp) echo "cp --reflink=never $inputs/ref.bin $o/copy-$2.bin" ;;
    cat) echo "sh -c 'cat $inputs/ref.bin > $o/cat-$2.bin'" ;;
    ffmpeg2) echo "ffmpeg -v error -threads 1 -i $inputs/msadpcm-stereo.wav -c:a pcm_s16le -y $o/ff2-$2.wav" ;;
    sox2) echo "sox -V1 $inputs/msadpcm-stereo.wav -e signed-integer -b 16 $o/sox2-$2.wav" ;;
    esac
}
prepare_for() {  # every run starts with no outputs and no dirty pages
    local clear="rm -f $work/out/*"
    [ "$1" = xa2-existing ] && clear+=" && cp --reflink=never $work/master.wav $work/out/existing.wav"
    echo "sh -c '$clear && sync'"
}

results=$work/results.tsv
: >"$results"
shuffled() {  # shuffled SEED WORD... -> the words in an order of their own for SEED
    python3 -c 'import random, sys; w = sys.argv[2:]; random.Random(int(sys.argv[1])).shuffle(w); print(" ".join(w))' "$@"
}
# rounds KIND LABEL...: PAIRS counted rounds, after one that warms up.
rounds() {
    local kind=$1 round label
    shift
    local labels=("$@")
    for ((round = 0; round <= pairs; round++)); do
        local args=() order
        read -ra order <<<"$(shuffled "$round" "${labels[@]}")"
        for label in "${order[@]}"; do args+=(--prepare "$(prepare_for "$label")"); done
        for label in "${order[@]}"; do args+=("$(command_for "$label" "$round")"); done
        hyperfine -N --style none --runs 1 --export-json "$work/round.json" "${args[@]}" >/dev/null 2>&1 ||
            { echo "round $round failed; rerunning it loudly:" >&2; hyperfine -N --runs 1 "${args[@]}"; exit 1; }
        if [ "$round" -gt 0 ]; then
            python3 - "$work/round.json" "$kind" "$round" "${order[@]}" >>"$results" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
for label, r in zip(sys.argv[4:], runs):
    print(sys.argv[2], sys.argv[3], label, r["times"][0], r["user"], r["system"], sep="\t")
EOF
        fi
        printf '%s round %d/%d done\r' "$kind" "$round" "$pairs" >&2
    done
    echo >&2
}
rounds quiet xa2-new xa1-new cp
rounds busy xa2-new xa2-existing cp cat floor ffmpeg2 sox2
rm -f "$work/out/"*
echo "at the end: $(others)"

# --- 1 GB input, peak memory --------------------------------------------------
peak_big=""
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
        /usr/bin/time -v "$convert" "$inputs/big.xa" "$work/out/big.wav" 2>"$work/big.time" >/dev/null
        peak_big=$(awk -F': ' '/Maximum resident/ { print $2 }' "$work/big.time")
        echo "1 GB stereo XA -> $(stat -c %s "$work/out/big.wav") bytes in" \
            "$(awk -F': ' '/Elapsed/ { print $2 }' "$work/big.time")"
        rm -f "$work/out/big.wav"
        [ -n "${KORVANE_BENCH_DIR:-}" ] || rm -f "$inputs/big.xa"
    fi
fi

# --- report -----------------------------------------------------------------
python3 - "$results" "$peak_stereo" "$peak_big" <<'EOF'
import statistics, sys
from collections import defaultdict
t = defaultdict(dict)          # (kind, label) -> round -> seconds
cpu = defaultdict(list)        # (kind, label) -> (user, system)
for line in open(sys.argv[1]).read().splitlines():
    kind, rnd, label, real, user, system = line.split("\t")
    t[kind, label][int(rnd)] = float(real)
    cpu[kind, label].append((float(user), float(system)))
names = {
    "xa2-new": "korvane-convert stereo.xa NEW.wav",
    "xa2-existing": "korvane-convert stereo.xa EXISTING.wav",
    "xa1-new": "korvane-convert mono.xa NEW.wav",
    "floor": "korvane_io_floor stereo.xa NEW.wav (no decoding)",
    "cp": "cp --reflink=never ref.bin NEW",
    "cat": "cat ref.bin > NEW",
    "ffmpeg2": "ffmpeg -threads 1 MS-ADPCM stereo -> pcm_s16le",
    "sox2": "sox MS-ADPCM stereo -> 16-bit PCM",
}
rounds = len(t["quiet", "cp"])
print(f"\nseconds, median (min..max) and user / system medians, {rounds} rounds of each kind")
for kind in ("quiet", "busy"):
    for label in names:
        if (kind, label) not in t:
            continue
        v = sorted(t[kind, label].values())
        user = statistics.median(u for u, _ in cpu[kind, label])
        system = statistics.median(s for _, s in cpu[kind, label])
        print(f"  {kind:<5} {names[label]:<50} {statistics.median(v):6.3f} ({v[0]:.3f}..{v[-1]:.3f});"
              f" {user:.3f} / {system:.3f}")

def ratio(kind, a, b):
    r = sorted(t[kind, a][n] / t[kind, b][n] for n in t[kind, a])
    return statistics.median(r), r[0], r[-1]

def shown(kind, a, b):
    m, lo, hi = ratio(kind, a, b)
    return f"{m:.2f} ({lo:.2f}..{hi:.2f})"

def verdict(values, limits):
    return "met" if all(v <= l for v, l in zip(values, limits)) else "MISSED"

print("\nper-round ratios, median (min..max):")
print(f"  floor / cp (busy rounds): {shown('busy', 'floor', 'cp')};"
      f" stereo / floor: {shown('busy', 'xa2-new', 'floor')}; cat / cp: {shown('busy', 'cat', 'cp')}")
print("\n| figure | measured | target | moonshot | verdict |")
print("|---|---|---|---|---|")
q, b = ratio("quiet", "xa2-new", "cp")[0], ratio("busy", "xa2-new", "cp")[0]
print(f"| 100 MB stereo, whole conversion / `cp` of its output (alternating with cp alone, and in "
      f"a rotation with ffmpeg and sox) | {shown('quiet', 'xa2-new', 'cp')}; "
      f"{shown('busy', 'xa2-new', 'cp')} | <= 1.6; <= 2.2 | <= 1.3; <= 1.5 | "
      f"{verdict([q, b], [1.6, 2.2])} |")
m = ratio("quiet", "xa1-new", "cp")[0]
print(f"| 100 MB mono / `cp` | {shown('quiet', 'xa1-new', 'cp')} | <= 2.0 | <= 1.4 | "
      f"{verdict([m], [2.0])} |")
f = ratio("busy", "xa2-new", "ffmpeg2")[0]
print(f"| 100 MB stereo / ffmpeg on MS ADPCM, same sample count | "
      f"{shown('busy', 'xa2-new', 'ffmpeg2')} | <= 0.4 | <= 0.3 | {verdict([f], [0.4])} |")
e = ratio("busy", "xa2-existing", "xa2-new")[0]
print(f"| replacing / new: one 100 MB file | {shown('busy', 'xa2-existing', 'xa2-new')} | <= 1.1 | "
      f"1.0 | {verdict([e], [1.1])} |")
if sys.argv[3]:
    peak = int(sys.argv[3]) / 1024
    print(f"| peak memory, 1 GB input | {peak:.1f} MiB | <= 16 MiB | <= 8 MiB | "
          f"{verdict([peak], [16])} |")
print(f"\npeak resident memory, 100 MB stereo: {int(sys.argv[2]) / 1024:.1f} MiB")
EOF
