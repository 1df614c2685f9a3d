#!/usr/bin/env bash
# korvane without a window system: one line on standard error that says so and
# names korvane-convert, exit status 1, no core dump. With a platform chosen
# explicitly (Qt's offscreen one) it starts as before and waits at its picker.
#
# usage: no_display_test.sh KORVANE
set -uo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 KORVANE" >&2
    exit 2
fi
korvane=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# name | environment changes | what the line must say
cases=(
    "nothing set|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|neither DISPLAY nor WAYLAND_DISPLAY is set"
    "empty names|DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=|neither DISPLAY nor WAYLAND_DISPLAY is set"
    "a display that is not there|-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97|cannot open DISPLAY :97"
    "X chosen, no display|-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb|cannot open the window system"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name changes reason <<<"$case"
    # shellcheck disable=SC2086  # the changes are words for env
    env $changes timeout 20 "$korvane" >stdout.txt 2>stderr.txt
    status=$?
    expected="korvane: needs a display to show its windows ($reason); korvane-convert converts without one"
    if [[ $status -ne 1 || "$(cat stderr.txt)" != "$expected" || -s stdout.txt ]]; then
        echo "FAILED: $name: status $status, standard error:" >&2
        cat stderr.txt >&2
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
done
ls core* >/dev/null 2>&1 && { echo "FAILED: a core file was left" >&2; failures=$((failures + 1)); }

# Qt's offscreen platform needs no display: the program runs until it is ended.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
    timeout 3 "$korvane" >/dev/null 2>stderr.txt
status=$?
if [[ $status -ne 124 ]]; then
    echo "FAILED: offscreen: the program ended by itself with status $status:" >&2
    cat stderr.txt >&2
    failures=$((failures + 1))
else
    echo "ok: offscreen, still running after 3 s"
fi

[[ $failures -eq 0 ]] || exit 1
echo "all cases passed"
