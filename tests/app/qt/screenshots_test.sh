#!/usr/bin/env bash
# The real program in real windows: started under a virtual X server, its
# pickers answered by typing, its About box opened by a right-click, the sample
# converted. Screenshots of each window go to ARTIFACTS, to be looked at; the
# open picker once more at a scale factor of 2.
#
# usage: screenshots_test.sh KORVANE KORVANE_CONVERT SAMPLE.xa ARTIFACTS
# Exits 77 (skipped) when the X tools are missing.
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 KORVANE KORVANE_CONVERT SAMPLE.xa ARTIFACTS" >&2
    exit 2
fi

for tool in xvfb-run xdotool import; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing (Debian packages xvfb xauth xdotool imagemagick)"
        exit 77
    fi
done

# Once more inside a virtual X server of its own, on a free display.
if [[ -z "${KORVANE_SCREENSHOTS_INSIDE:-}" ]]; then
    exec env KORVANE_SCREENSHOTS_INSIDE=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

korvane=$(realpath "$1")
converter=$(realpath "$2")
sample=$(realpath "$3")
artifacts=$4
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir music
cp "$sample" music/in.xa
unset QT_QPA_PLATFORM                   # the X server, not the tests' offscreen platform
export XDG_CONFIG_HOME="$work/config"  # the file dialog's history stays here

fail() {
    echo "FAILED: $*" >&2
    [[ -s "$work/stderr.txt" ]] && echo "the program said: $(cat "$work/stderr.txt")" >&2
    import -window root "$artifacts/failure.png" 2>/dev/null || true
    exit 1
}

# The id of a shown window whose title is $1 (case aside) and that is none of
# the ids after it; waits up to 20 s.
window() {
    local title=$1 id known
    shift
    for _ in $(seq 200); do
        for id in $(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null); do
            for known in "$@"; do [[ "$id" == "$known" ]] && continue 2; done
            echo "$id"
            return 0
        done
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for '$title'"
        sleep 0.1
    done
    fail "no window '$title' came"
}

shoot() {
    sleep 0.5  # let it finish painting
    import -window "$1" "$artifacts/$2"
    echo "screenshot: $artifacts/$2"
}

# Where a window is: X, Y, WIDTH and HEIGHT.
geometry() {
    local X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}

# Fails unless window $2 is centred over the rectangle "$3" (x y width height),
# within a pixel or two.
centred() {
    local what=$1 x y w h ox oy ow oh
    read -r x y w h <<<"$(geometry "$2")"
    read -r ox oy ow oh <<<"$3"
    local dx=$(((2 * x + w) - (2 * ox + ow))) dy=$(((2 * y + h) - (2 * oy + oh)))
    echo "$what at $x,$y, ${w}x$h: off centre by $((dx / 2)),$((dy / 2)) px"
    ((dx >= -4 && dx <= 4 && dy >= -4 && dy <= 4)) || fail "$what is not centred"
}

# Types a name into the picker in front, over the name it suggests, and presses
# Enter; takes the screenshot $3 of the screen first. The picker opens centred
# over the main dialog's place, the middle of the screen.
answer() {
    local id
    id=$(window "$1")
    centred "the picker '$1'" "$id" "0 0 1024 768"
    sleep 0.5  # let it list the folder
    import -window root "$artifacts/$3"
    echo "screenshot: $artifacts/$3"
    xdotool windowfocus --sync "$id"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$2"
    xdotool key Return
}

# On a loaded machine the program can reach the new X server before it takes
# clients, and end at once: it is started again, up to three times in all.
for attempt in 1 2 3; do
    "$korvane" 2>"$work/stderr.txt" &
    pid=$!
    for _ in $(seq 200); do
        xdotool search --onlyvisible --name '^Open$' >/dev/null 2>&1 && break 2
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "start $attempt: the program ended before its picker: $(cat "$work/stderr.txt")"
    sleep 1
done

# The input from another folder than the current one: the save picker opens
# where the open picker ended, and a bare name is saved beside the input.
answer Open music/in.xa open-picker.png
answer "Save As" out.wav save-picker.png

main=$(window Korvane)
centred "the main dialog" "$main" "0 0 1024 768"
shoot "$main" main-dialog.png
import -window root "$artifacts/screen-with-main-dialog.png"

# The system menu, by a right-click on the dialog; 'a' is the About item's mnemonic.
xdotool mousemove --window "$main" 12 12 click 3
sleep 0.3
xdotool key a
about=$(window "About Korvane")
centred "the About box" "$about" "$(geometry "$main")"
shoot "$about" about-box.png
import -window root "$artifacts/screen-with-about-box.png"
xdotool key Return  # OK

# Decode: the default button, the focus back on the main dialog.
xdotool key Return
report=$(window korvane "$main")
shoot "$report" report.png
xdotool key Return

for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after its report"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || { cat "$work/stderr.txt" >&2; fail "the program exited with $status"; }

[[ -f music/out.wav ]] || fail "out.wav was not saved beside the input, in music/"
"$converter" music/in.xa expected.wav >/dev/null
cmp music/out.wav expected.wav || fail "the WAV differs from the command-line converter's"
echo "converted music/in.xa as korvane-convert does"

# At a scale factor of 2, on a screen twice as large: the picker's columns
# still read whole.
scaled=$work/scaled.sh
cat >"$scaled" <<'SCRIPT'
QT_SCALE_FACTOR=2 "$1" 2>/dev/null &
pid=$!
for _ in $(seq 200); do
    xdotool search --onlyvisible --name '^Open$' >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 1
import -window root "$2"
kill "$pid"
SCRIPT
# A loaded machine can start the program before the new X server takes
# clients, and the program then ends at once: a second or third server is tried.
shown=0
for _ in 1 2 3; do
    if (cd music && xvfb-run -a -s "-screen 0 2048x1536x24" bash "$scaled" "$korvane" \
        "$artifacts/open-picker-scale-2.png"); then
        shown=1
        break
    fi
done
[[ $shown = 1 ]] || fail "no picker at a scale factor of 2"
echo "screenshot: $artifacts/open-picker-scale-2.png"
echo "screenshots in $artifacts"
