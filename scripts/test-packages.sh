#!/usr/bin/env bash
# Builds both packages and checks them as their users' systems would see them:
#   - the Debian package passes lintian (no error, no warning), and its desktop
#     entry and AppStream record pass desktop-file-validate and appstreamcli;
#   - installed with apt into a fresh minimal Debian system (debootstrap, in a
#     folder), which fetches its dependencies from Debian: korvane-convert
#     runs and converts exactly as the build tree's does, korvane starts up to
#     its first file picker, the menu entry finds its icon where a desktop
#     looks, and removal leaves none of the package's files behind;
#   - the Windows zip holds what it should, its sums check, its Korvane.exe
#     keeps the build's resources and imports, and its korvane-convert.exe
#     converts under Wine exactly as the Linux build does.
#
# Needs root, for debootstrap and chroot (run as root, or through sudo). The
# minimal system is kept in build/fresh-system/ between runs and unpacked anew
# for each; KORVANE_FRESH_SYSTEM=rebuild makes it anew. Pictures of the menu
# entry go to build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

log() { printf 'test-packages: %s\n' "$*" >&2; }
step() { printf '\n==> %s\n' "$*" >&2; }
fail() { log "FAILED: $*"; exit 1; }

if [ "$(id -u)" != 0 ]; then
    if sudo -n true 2>/dev/null; then
        exec sudo -E -- "$0" "$@"
    fi
    log "needs root for debootstrap and chroot: run it as root or with sudo"
    exit 1
fi

scripts/install-deps.sh packages windows qt
scripts/package.sh
deb=$(ls build/packages/korvane_*_amd64.deb)
zip=$(ls build/packages/korvane-*-win32.zip)
version=$(dpkg-deb -f "$deb" Version)
log "$deb ($(stat -c %s "$deb") bytes), $zip ($(stat -c %s "$zip") bytes)"

# The build tree's programs: the reference for the packaged ones.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target korvane-convert korvane_menu_entry_view
work=$(mktemp -d /tmp/korvane-packages.XXXXXX)
root=build/fresh-system/root
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$work" "$root"
}
trap cleanup EXIT

python3 tools/make_xa.py tone --channels 2 --seconds 3 "$work/stereo.xa" >/dev/null
cp samples/tone.xa "$work/mono.xa"
for name in mono stereo; do
    build/release/cli/korvane-convert "$work/$name.xa" "$work/$name.expected.wav"
done

step "lintian, desktop-file-validate, appstreamcli"
# --fail-on: errors and warnings fail; info tags are printed for the record.
lintian --fail-on error,warning --info "$deb" 2>&1 | grep -v 'running with root privileges' >&2 ||
    [ "${PIPESTATUS[0]}" = 0 ] || fail "lintian"
dpkg-deb -x "$deb" "$work/deb"
desktop-file-validate "$work"/deb/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/deb/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli"

step "a fresh Debian system"
cache=build/fresh-system/minbase.tar
if [ ! -f "$cache" ] || [ "${KORVANE_FRESH_SYSTEM:-}" = rebuild ]; then
    mirror=http://deb.debian.org/debian
    log "debootstrap --variant=minbase bookworm ($mirror)"
    rm -rf build/fresh-system && mkdir -p build/fresh-system
    debootstrap --variant=minbase bookworm build/fresh-system/made "$mirror" >&2 ||
        fail "debootstrap"
    tar -C build/fresh-system/made -cf "$cache.part" . && mv "$cache.part" "$cache"
    rm -rf build/fresh-system/made
fi
rm -rf "$root" && mkdir -p "$root"
tar -C "$root" -xf "$cache"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mkdir -p "$root/test"
cp "$deb" "$work"/*.xa "$work"/*.expected.wav "$root/test/"
cp build/release/tests/packaging/korvane_menu_entry_view "$root/test/"

# Everything inside runs as a user's shell would: a clean environment, no
# display.
in_system() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
in_system apt-get update -q >&2 || fail "apt-get update in the fresh system"
in_system apt-get install -y -q "/test/$(basename "$deb")" >&2 || fail "apt install of the package"
in_system dpkg -L korvane >"$work/files"

step "korvane-convert in the fresh system"
[ "$(in_system korvane-convert --version)" = "korvane-convert $version" ] ||
    fail "korvane-convert --version does not say $version"
for name in mono stereo; do
    in_system korvane-convert "/test/$name.xa" "/test/$name.wav" || fail "converting $name.xa"
    cmp "$root/test/$name.wav" "$work/$name.expected.wav" ||
        fail "the packaged korvane-convert's $name.wav differs from the build tree's"
done
in_system bash -c '. /usr/share/bash-completion/completions/korvane-convert &&
                   complete -p korvane-convert' >/dev/null || fail "the bash completion does not load"

step "korvane in the fresh system: without a display, then up to its first picker"
# No display: one line that says so, and status 1.
set +e
in_system korvane >"$work/out.log" 2>"$work/err.log"
status=$?
set -e
[ $status = 1 ] && [ ! -s "$work/out.log" ] && [ "$(wc -l <"$work/err.log")" = 1 ] &&
    grep -q 'needs a display.*korvane-convert' "$work/err.log" ||
    { cat "$work/err.log" >&2; fail "korvane without a display ended with status $status"; }
# Off screen, with Qt reporting what it paints: the open picker is the first
# thing shown, and the program waits there for its user.
set +e
in_system env QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=qt.widgets.painting=true \
    timeout 15 korvane 2>"$work/korvane.log"
status=$?
set -e
[ $status = 124 ] || { cat "$work/korvane.log" >&2; fail "korvane ended with status $status before its user answered"; }
grep -q 'QFileDialog' "$work/korvane.log" || { tail "$work/korvane.log" >&2; fail "korvane showed no file picker"; }

step "the menu entry and its icon, where a desktop looks"
entry=$(basename "$(grep -m1 '^/usr/share/applications/.*\.desktop$' "$work/files")")
[ -n "$entry" ] || fail "the package installs no desktop entry"
command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/usr/share/applications/$entry")
in_system sh -c "command -v $command" >/dev/null || fail "the entry's Exec=$command is not on PATH"
# A desktop has the icon theme's index; the fresh system gets it as one would.
in_system apt-get install -y -q hicolor-icon-theme >&2
mkdir -p build/artifacts
in_system env QT_QPA_PLATFORM=offscreen /test/korvane_menu_entry_view /usr/share "$entry" \
    /test/menu-entry.png || fail "the menu entry's icon is not found at 48 and 256 px"
cp "$root/test/menu-entry.png" build/artifacts/menu-entry.png

step "removal"
in_system apt-get purge -y -q korvane >&2 || fail "apt-get purge"
in_system dpkg -s korvane >/dev/null 2>&1 && fail "korvane is still installed"
left=()
while read -r path; do
    [ -d "$root$path" ] && continue  # folders the system shares
    [ -e "$root$path" ] || [ -L "$root$path" ] && left+=("$path")
done <"$work/files"
[ ${#left[@]} = 0 ] || fail "left behind: ${left[*]}"
for path in /usr/share/doc/korvane /usr/share/icons/hicolor/48x48/apps/"${entry%.desktop}".png; do
    [ -e "$root$path" ] && fail "left behind: $path"
done
umount "$root/proc"

step "the Windows zip"
unzip -q "$zip" -d "$work/zip"
folder=$(echo "$work"/zip/korvane-*-win32)
[ "$(cd "$folder" && ls | sort | tr '\n' ' ')" = "Korvane.exe LICENSE.txt README.txt SHA256SUMS korvane-convert.exe " ] ||
    fail "the zip holds: $(cd "$folder" && ls | tr '\n' ' ')"
(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
for text in README.txt LICENSE.txt; do
    python3 - "$folder/$text" <<'PY' || fail "$text is not in CRLF line ends"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data.count(b"\r\n") == data.count(b"\n") > 0 else 1)
PY
done
objdump=i686-w64-mingw32-objdump
# Each DLL a program imports from, and the names it imports.
imports() {
    $objdump -p "$1" | sed -n '/^The Import Tables/,/^The \(Export\|Function\)/p' |
        awk '/DLL Name:/ { print } /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print "  " $NF }'
}
for exe in Korvane.exe:app korvane-convert.exe:cli; do
    name=${exe%%:*}
    built=build/windows/${exe##*:}/$name
    $objdump -h "$folder/$name" | grep -q '\.debug' && fail "$name carries debug sections"
    # The same imports and the same resources as the build's program.
    diff <(imports "$built") <(imports "$folder/$name") >&2 || fail "$name imports differ from the build's"
    i686-w64-mingw32-objcopy -O binary -j .rsrc "$built" "$work/built.rsrc"
    i686-w64-mingw32-objcopy -O binary -j .rsrc "$folder/$name" "$work/zipped.rsrc"
    cmp -s "$work/built.rsrc" "$work/zipped.rsrc" || fail "$name resources differ from the build's"
done
# The version record carries the project's version, in numbers and in the
# "1, 0, 0, 1" form of its strings, and names the licence's holder.
python3 - "$folder/Korvane.exe" "$version" <<'PY' || fail "Korvane.exe's version record does not say $version"
import struct, sys
exe, version = open(sys.argv[1], "rb").read(), sys.argv[2]
numbers = [int(n) for n in version.split(".")]
at = exe.index(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO's signature
ms, ls, pms, pls = struct.unpack_from("<4I", exe, at + 8)
want = (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3])
assert (ms, ls) == want and (pms, pls) == want, (hex(ms), hex(ls))
def value(key):
    k = (key + "\0").encode("utf-16-le")
    start = exe.index(k) + len(k)
    start += start % 4  # values start on a 32-bit boundary
    return exe[start:exe.index(b"\0\0", start)+1].decode("utf-16-le").rstrip("\0")
text = ", ".join(str(n) for n in numbers)
assert value("FileVersion") == text and value("ProductVersion") == text, value("FileVersion")
assert "the Korvane developers" in value("LegalCopyright"), value("LegalCopyright")
PY
cp "$work/stereo.xa" "$folder/"
set +e
(cd "$folder" && "$here/scripts/wine-run.sh" ./korvane-convert.exe stereo.xa stereo.wav)
status=$?
set -e
if [ $status = 77 ]; then
    log "warning: this machine runs no 32-bit Windows programs: the zip's korvane-convert.exe was not run"
else
    [ $status = 0 ] || fail "the zip's korvane-convert.exe ended with status $status"
    cmp "$folder/stereo.wav" "$work/stereo.expected.wav" ||
        fail "the zip's korvane-convert.exe wrote another stereo.wav than the Linux build"
fi

step "packages checked: $(basename "$deb") $(stat -c %s "$deb") bytes, $(basename "$zip") $(stat -c %s "$zip") bytes"
