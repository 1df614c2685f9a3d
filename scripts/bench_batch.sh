#!/usr/bin/env bash
# Times korvane-convert on a folder of many small files in paired rounds: every
# round runs each command once, so that the ratios are taken within a round and
# share the noise of the moment. The order is shuffled anew in every round (the
# same for the same round number): a command run right after a long, busy one
# (the ffmpeg loop) runs slower, so no command may always follow the same one.
# The commands: the batch with
# two jobs onto a new folder and, with -f, over the outputs of an earlier run;
# the batch with one job; cp -r of the finished output tree; a shell loop that
# starts korvane-convert once per file, and one that starts ffmpeg once per file
# on MS-ADPCM files of the same sample counts. Then the start-up cost of one
# korvane-convert on a 24-byte file against true and cp of a small file.
#
# Before each timed run its output folder is removed (or, for -f, put back as
# the earlier run left it) and `sync` empties the dirty page cache. Prints the
# medians with their spread, the rows of the performance table (figure,
# measured median with the min..max of the per-round ratios, target, moonshot)
# and what else ran on the machine at the start and at the end.
#
# usage: scripts/bench_batch.sh [ROUNDS] [FILES]   (defaults: 5 rounds, 300 files)
# Installs nothing: needs hyperfine, ffmpeg, python3 and cmake (Debian packages).
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."
repo=$PWD
case "${1:-}" in -h | --help) print_help; exit 0 ;; esac
rounds=${1:-5}
files=${2:-300}
for count in "$rounds" "$files"; do
    case $count in '' | *[!0-9]*) usage_error "expected ROUNDS and FILES (numbers), got: $count" ;; esac
done
[ "$rounds" -ge 3 ] || usage_error "at least 3 rounds, not $rounds"
for tool in hyperfine ffmpeg python3 cmake; do
    command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install $tool" >&2; exit 1; }
done

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_QT=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target korvane-convert korvane-xa-random >/dev/null
convert=$repo/build/bench/cli/korvane-convert
xa_random=$repo/build/bench/tools/korvane-xa-random

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
others() {
    echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg); busiest other processes:" \
        "$(ps -eo pcpu=,comm= --sort=-pcpu | awk '$1 >= 5 { printf "%s %s%%; ", $2, $1 }' | head -c 300)"
}
echo "korvane-convert from $(git -C "$repo" rev-parse --short HEAD); $files files"
echo "at the start: $(others)"

# Stereo files of about 300 KB (random codes under valid headers).
mkdir -p xa adpcm
for ((i = 0; i < files; i++)); do
    "$xa_random" "xa/f$i.xa" --bytes 300000 --channels 2 --seed "$i"
done
"$convert" -q xa/f0.xa one.wav
frames=$(($(od -An -tu4 -j40 -N4 one.wav | tr -d ' ') / 4))
ffmpeg -v error -filter_complex "anoisesrc=r=37800:a=0.4:seed=1,atrim=end_sample=${frames}[l];anoisesrc=r=37800:a=0.4:seed=2,atrim=end_sample=${frames}[r];[l][r]amerge=inputs=2[out]" \
    -map '[out]' -c:a adpcm_ms -y adpcm/ref.wav
for ((i = 0; i < files; i++)); do cp adpcm/ref.wav "adpcm/f$i.wav"; done
rm adpcm/ref.wav
"$convert" -q -r -d tree xa  # the finished output tree, for cp -r and -f
sync

names=(j2 j2-replacing j1 cp loop ffmpeg)
command_for() {
    case $1 in
    j2) echo "$convert -q -r -j 2 -d out xa" ;;
    j2-replacing) echo "$convert -q -r -j 2 -f -d out xa" ;;
    j1) echo "$convert -q -r -j 1 -d out xa" ;;
    cp) echo "cp -r tree out" ;;
    loop) echo "sh -c 'mkdir out && for f in xa/*.xa; do b=\${f##*/}; $convert -q \"\$f\" \"out/\${b%.xa}.wav\"; done'" ;;
    ffmpeg) echo "sh -c 'mkdir out && for f in adpcm/*.wav; do ffmpeg -v error -threads 1 -i \"\$f\" -c:a pcm_s16le -y \"out/\${f##*/}\"; done'" ;;
    esac
}
prepare_for() {
    if [ "$1" = j2-replacing ]; then echo "sh -c 'rm -rf out && cp -r tree out && sync'"; else echo "sh -c 'rm -rf out && sync'"; fi
}

: >results.tsv
for ((round = 0; round <= rounds; round++)); do  # round 0 warms up and is not counted
    args=()
    read -ra order <<<"$(python3 -c 'import random, sys; w = sys.argv[2:]; random.Random(int(sys.argv[1])).shuffle(w); print(" ".join(w))' "$round" "${names[@]}")"
    for name in "${order[@]}"; do args+=(--prepare "$(prepare_for "$name")"); done
    for name in "${order[@]}"; do args+=("$(command_for "$name")"); done
    hyperfine -N --style none --runs 1 --export-json round.json "${args[@]}" >/dev/null 2>&1 ||
        hyperfine --style none --runs 1 --export-json round.json "${args[@]}" >/dev/null
    if [ "$round" -gt 0 ]; then
        python3 - round.json "$round" "${order[@]}" >>results.tsv <<'EOF'
import json, sys
for name, r in zip(sys.argv[3:], json.load(open(sys.argv[1]))["results"]):
    print(sys.argv[2], name, r["times"][0], sep="\t")
EOF
    fi
    printf 'round %d/%d done\r' "$round" "$rounds" >&2
done
rm -rf out
echo >&2
echo "at the end: $(others)"

python3 - results.tsv "$files" <<'EOF'
import statistics, sys
from collections import defaultdict
t = defaultdict(dict)
for line in open(sys.argv[1]).read().splitlines():
    rnd, name, real = line.split("\t")
    t[name][int(rnd)] = float(real)
labels = {"j2": "-r -j 2 -d out (new)", "j2-replacing": "-r -j 2 -f -d out (over an earlier run's)",
          "j1": "-r -j 1 -d out", "cp": "cp -r of the outputs", "loop": "a korvane-convert per file",
          "ffmpeg": "an ffmpeg per file, MS ADPCM"}
print(f"\nseconds, median (min..max), {len(t['cp'])} rounds")
for name, label in labels.items():
    v = sorted(t[name].values())
    print(f"  {label:<45} {statistics.median(v):6.3f} ({v[0]:.3f}..{v[-1]:.3f})")
def ratio(a, b):
    r = sorted(t[a][n] / t[b][n] for n in t[a])
    return statistics.median(r), f"{statistics.median(r):.2f} ({r[0]:.2f}..{r[-1]:.2f})"
print(f"  -j 1 / -j 2: {ratio('j1', 'j2')[1]}; a process per file / -j 2: {ratio('loop', 'j2')[1]};"
      f" ffmpeg per file / -j 2: {ratio('ffmpeg', 'j2')[1]}")
print("\n| figure | measured | target | moonshot | verdict |")
print("|---|---|---|---|---|")
m, shown = ratio("j2", "cp")
print(f"| {sys.argv[2]} files, `-j 2` / `cp -r` of the outputs | {shown} | <= 1.4 | <= 1.2 | "
      f"{'met' if m <= 1.4 else 'MISSED'} |")
m, shown = ratio("j2-replacing", "j2")
print(f"| replacing / new: {sys.argv[2]} files with `-f` | {shown} | <= 1.1 | 1.0 | "
      f"{'met' if m <= 1.1 else 'MISSED'} |")
EOF

# Start-up: one conversion of a header-only file.
head -c 24 xa/f0.xa >empty.xa
head -c 4096 xa/f0.xa >small.bin
hyperfine -N --warmup 20 --runs 200 --prepare 'rm -f e.wav s.bin' \
    "$convert -q empty.xa e.wav" "true" "cp small.bin s.bin" 2>/dev/null |
    grep -E '^Benchmark|Time \(mean'
