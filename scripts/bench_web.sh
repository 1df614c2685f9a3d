#!/usr/bin/env bash
# Times the page in headless Chromium against korvane-convert on the same
# 100 MB stereo XA file, in paired rounds, and prints the medians, the page's
# time from opening to ready and its transfer size; with --memory, measures
# the page's memory converting 1 GB of XA instead. Expects the builds
# scripts/test-web.sh makes (build/web and build/release); installs nothing
# but the npm packages of tests/web when they are missing.
#
# usage: scripts/bench_web.sh [ROUNDS]      (default: 7)
#        scripts/bench_web.sh --memory
#
# environment:
#   KORVANE_BENCH_DIR  keep the generated input here and reuse it next time
#                      (default: a temporary folder, deleted at the end)
#   KORVANE_CONVERT    the native program to time against (default
#                      build/release/cli/korvane-convert); the page's goal is
#                      set against korvane-convert as built from commit 71c5483
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."

rounds=${1:-7}
case $rounds in
    -h | --help) print_help; exit 0 ;;
    --memory) ;;
    '' | *[!0-9]*) usage_error "expected ROUNDS (a number) or --memory, got: $rounds" ;;
esac
for needed in build/web/site/korvane.wasm build/release/cli/korvane-convert build/release/tools/korvane-xa-random; do
    [ -e "$needed" ] || { echo "bench_web.sh: $needed is missing: run scripts/test-web.sh first" >&2; exit 1; }
done
[ -d tests/web/node_modules ] || (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)

if [ -n "${KORVANE_BENCH_DIR:-}" ]; then
    folder=$KORVANE_BENCH_DIR
    mkdir -p "$folder"
else
    folder=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-web.XXXXXX")
    trap 'rm -rf "$folder"' EXIT
fi
if [ "$rounds" = --memory ]; then
    node bench/web_memory.mjs "$folder"
else
    node bench/web_bench.mjs "$rounds" "$folder"
fi
