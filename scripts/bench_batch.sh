#!/usr/bin/env bash
# Times korvane-convert on a folder of many small files, round by round in a
# rotating order so that every command meets the same machine: the batch with
# two jobs and with one, cp -r of the finished output tree, a shell loop that
# starts korvane-convert once per file, and one that starts ffmpeg once per
# file on MS-ADPCM files of the same sample counts. Then the start-up cost of
# one korvane-convert on a 24-byte file against true and cp of a small file.
#
# usage: scripts/bench_batch.sh [ROUNDS] [FILES]   (defaults: 5 rounds, 1000 files)
# Installs nothing: needs hyperfine, ffmpeg and cmake (Debian packages).
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."
repo=$PWD
case "${1:-}" in -h | --help) print_help; exit 0 ;; esac
rounds=${1:-5}
files=${2:-1000}
for count in "$rounds" "$files"; do
    case $count in '' | *[!0-9]*) usage_error "expected ROUNDS and FILES (numbers), got: $count" ;; esac
done
for tool in hyperfine ffmpeg cmake; do
    command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install $tool" >&2; exit 1; }
done

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_QT=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target korvane-convert korvane-xa-random >/dev/null
convert=$repo/build/bench/cli/korvane-convert
xa_random=$repo/build/bench/tools/korvane-xa-random

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "korvane-convert from $(git -C "$repo" rev-parse --short HEAD); $files files; cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Stereo files of about 300 KB (random codes under valid headers).
mkdir -p xa adpcm
for ((i = 0; i < files; i++)); do
    "$xa_random" "xa/f$i.xa" --bytes 300000 --channels 2 --seed "$i"
done
"$convert" -q xa/f0.xa one.wav
frames=$(($(od -An -tu4 -j40 -N4 one.wav | tr -d ' ') / 4))
ffmpeg -v error -filter_complex "anoisesrc=r=37800:a=0.4:seed=1,atrim=end_sample=$frames[l];anoisesrc=r=37800:a=0.4:seed=2,atrim=end_sample=$frames[r];[l][r]amerge=inputs=2[out]" \
    -map '[out]' -c:a adpcm_ms -y adpcm/ref.wav
for ((i = 0; i < files; i++)); do cp adpcm/ref.wav "adpcm/f$i.wav"; done
rm adpcm/ref.wav
"$convert" -q -r -d tree xa  # the finished output tree, for cp -r
sync

names=(j2 j1 cp loop ffmpeg)
declare -A commands=(
    [j2]="$convert -q -r -j 2 -d out xa"
    [j1]="$convert -q -r -j 1 -d out xa"
    [cp]="cp -r tree out"
    [loop]="sh -c 'mkdir out && for f in xa/*.xa; do b=\${f##*/}; $convert -q \"\$f\" \"out/\${b%.xa}.wav\"; done'"
    [ffmpeg]="sh -c 'mkdir out && for f in adpcm/*.wav; do ffmpeg -v error -threads 1 -i \"\$f\" -c:a pcm_s16le -y \"out/\${f##*/}\"; done'"
)
declare -A times=()
for ((round = 0; round < rounds; round++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
        name=${names[$(((k + round) % ${#names[@]}))]}
        hyperfine -N --runs 1 --prepare 'rm -rf out' --export-json t.json "${commands[$name]}" >/dev/null 2>&1 ||
            hyperfine --runs 1 --prepare 'rm -rf out' --export-json t.json "${commands[$name]}" >/dev/null
        times[$name]+="$(python3 -c 'import json; print(json.load(open("t.json"))["results"][0]["times"][0])') "
    done
    rm -rf out
done

median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A med=()
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    printf '%-7s %s  median %.3f s\n' "$name" "${times[$name]}" "${med[$name]}"
done
awk -v a="${med[j2]}" -v b="${med[cp]}" -v c="${med[j1]}" -v d="${med[loop]}" -v e="${med[ffmpeg]}" 'BEGIN {
    printf "-j 2 / cp -r: %.2f (target at most 1.5)\n", a / b
    printf "-j 1 / -j 2:  %.2f (target at least 1.7)\n", c / a
    printf "a process per file / -j 2: %.1f\n", d / a
    printf "ffmpeg per file / -j 2: %.1f\n", e / a }'

# Start-up: one conversion of a header-only file.
head -c 24 xa/f0.xa >empty.xa
head -c 4096 xa/f0.xa >small.bin
hyperfine -N --warmup 20 --runs 200 --prepare 'rm -f e.wav s.bin' \
    "$convert -q empty.xa e.wav" "true" "cp small.bin s.bin" 2>/dev/null |
    grep -E '^Benchmark|Time \(mean'
