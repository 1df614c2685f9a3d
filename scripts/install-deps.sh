#!/usr/bin/env bash
# Install the packages Korvane's builds need (Debian 12).
#
#   scripts/install-deps.sh            native build and tests
#   scripts/install-deps.sh windows    + 32-bit Windows cross-build and Wine
#   scripts/install-deps.sh qt         + Qt 6 and a virtual X server
#   scripts/install-deps.sh windows qt both
#   scripts/install-deps.sh packages   + what building and checking the
#                                        packages needs (with windows and qt
#                                        for the programs themselves)
#   scripts/install-deps.sh web        + the page: emscripten, Chromium, Node.js
#
# Idempotent: asks dpkg what is missing and calls apt-get only for that, so a
# machine that has everything returns in well under a second, for any user.
# Root is needed only to install something: a user other than root gets it
# through sudo (the script runs again under it) or, without a usable sudo, is
# told what to run as root, and the script exits 1.
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"

log() { printf 'install-deps: %s\n' "$*" >&2; }

want_windows=0
want_qt=0
want_packages=0
want_web=0
for arg in "$@"; do
    case "$arg" in
        windows) want_windows=1 ;;
        qt) want_qt=1 ;;
        packages) want_packages=1 ;;
        web) want_web=1 ;;
        -h|--help) print_help; exit 0 ;;
        *) usage_error "unknown argument: $arg (expected: windows, qt, packages, web)" ;;
    esac
done

args=("$@")
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

# Returns at once as root. Otherwise runs this whole script again under sudo
# when sudo can be used here: without a password, or with one asked on the
# terminal (sudo reads it from /dev/tty, so a terminal on standard input alone
# is not enough). If not, returns 1 with the reason in $no_root_reason.
no_root_reason=
become_root() {
    [ "$(id -u)" = 0 ] && return 0
    if ! command -v sudo >/dev/null 2>&1; then
        no_root_reason="sudo is not installed"
        return 1
    elif ! sudo -n true 2>/dev/null; then
        if ! { true </dev/tty; } 2>/dev/null; then
            no_root_reason="sudo would need a password, and there is no terminal to ask for it"
            return 1
        fi
        log "$1 needs root: asking sudo"
        if ! sudo -v; then
            no_root_reason="sudo refused"
            return 1
        fi
    fi
    log "$1: running again as root under sudo"
    exec sudo -- "$script" "${args[@]}"
}

export DEBIAN_FRONTEND=noninteractive

# clang with libclang-rt-14-dev: libFuzzer builds under ASan and UBSan (gcc has
# no libFuzzer). sox and ffmpeg write the WAV files of other programs that the
# WAV reader and the encoder are tested on (ffmpeg also on a pipe).
native=(build-essential cmake googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
        clang libclang-rt-14-dev sox ffmpeg)
# Cross compilers: the -posix drivers alone (g++-mingw-w64-i686 would add
# the win32 thread-model set too). wine64 is there so one WoW64 prefix runs
# PE32 and PE32+, and so the 32-bit side can run under qemu (see below).
# fonts-wine: Marlett (caption buttons), MS Sans Serif, Tahoma; wine-run.sh
# copies them into the prefix. xauth: xvfb-run needs it (only a Recommends).
windows=(g++-mingw-w64-i686-posix wine wine32:i386 wine64 fonts-wine
         xvfb xauth x11-utils imagemagick)
# qt6-qpa-plugins holds the xcb platform plugin (only a Recommends).
qt=(qt6-base-dev qt6-qpa-plugins xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core)

# dpkg-dev: dpkg-shlibdeps and dpkg-buildflags for the Debian package;
# debootstrap and apt build a fresh system to install it in; the checkers
# lintian, desktop-file-validate and appstreamcli; unzip for the zip.
packaging=(dpkg-dev debootstrap lintian desktop-file-utils appstream unzip zip gzip)

# The page: emscripten for the WebAssembly build, Chromium and unzip for its
# tests, a font with CJK glyphs for their screenshots. Node.js and npm only
# where there are none: a newer Node.js from elsewhere is left as it is.
web=(emscripten chromium unzip fonts-dejavu-core fonts-droid-fallback)
command -v node >/dev/null 2>&1 || web+=(nodejs)
command -v npm >/dev/null 2>&1 || web+=(npm)

packages=("${native[@]}")
[ $want_windows = 1 ] && packages+=("${windows[@]}")
[ $want_qt = 1 ] && packages+=("${qt[@]}")
[ $want_packages = 1 ] && packages+=("${packaging[@]}")
[ $want_web = 1 ] && packages+=("${web[@]}")

# Prints the requested names (NAME or NAME:ARCH) that are not installed.
# One dpkg-query call for all of them.
missing() {
    local -A have=()
    local status pkg arch p
    while read -r status pkg arch; do
        [ "$status" = installed ] && have[$pkg]=1 && have[$pkg:$arch]=1
    done < <(dpkg-query -W -f='${db:Status-Status} ${Package} ${Architecture}\n' \
                 "${@%%:*}" 2>/dev/null || true)
    for p in "$@"; do
        [ -n "${have[$p]:-}" ] || printf '%s\n' "$p"
    done | sort -u
}

updated=0
apt_update() {
    if [ $updated = 0 ]; then
        log "apt-get update"
        apt-get update -q >&2
        updated=1
    fi
}

need_i386=0
if [ $want_windows = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_i386=1
fi
mapfile -t todo < <(missing "${packages[@]}")

if [ $need_i386 = 1 ] || [ ${#todo[@]} -gt 0 ]; then
    what=("${todo[@]}")
    [ $need_i386 = 1 ] && what=("dpkg's i386 architecture" "${what[@]}")
    if ! become_root "installing ${what[*]}"; then
        log "missing: ${what[*]}"
        log "installing needs root, and $no_root_reason. As root, run:"
        log "    $script${args[*]:+ }${args[*]}"
        exit 1
    fi
    if [ $need_i386 = 1 ]; then
        log "dpkg --add-architecture i386"
        dpkg --add-architecture i386
        apt_update
    fi
    if [ ${#todo[@]} -gt 0 ]; then
        apt_update
        log "apt-get install --no-install-recommends ${todo[*]}"
        apt-get install -y -q --no-install-recommends "${todo[@]}" >&2
    fi
else
    log "all ${#packages[@]} packages already installed"
fi

# Some virtual machines run their kernel with IA-32 emulation off: no 32-bit
# ELF can start (wine32 fails with "Exec format error"). There 32-bit Wine can
# only run under qemu-i386 in user mode, registered with binfmt_misc (Debian's
# qemu-user-static registers no i386 handler on amd64 hosts).
if [ $want_windows = 1 ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ] &&
        ! /usr/lib/wine/wineserver32 --version >/dev/null 2>&1; then
    # Without root the builds still work; only the Windows tests under Wine
    # cannot run, and the test runner skips them (exit 77).
    if ! become_root "registering qemu-i386 for 32-bit programs"; then
        log "warning: this kernel runs no 32-bit code, and registering qemu-i386 with"
        log "warning: binfmt_misc needs root, but $no_root_reason."
        log "warning: the Windows tests under Wine will be skipped. As root, run:"
        log "warning:     $script windows"
        exit 0
    fi
    if [ "$(missing qemu-user-static)" ]; then
        apt_update
        log "kernel runs no 32-bit code: apt-get install qemu-user-static"
        apt-get install -y -q --no-install-recommends qemu-user-static >&2
    fi
    binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/register" ]; then
        log "mount binfmt_misc"
        mount -t binfmt_misc binfmt_misc "$binfmt" || log "warning: cannot mount $binfmt"
    fi
    if [ ! -e "$binfmt/qemu-i386" ]; then
        log "register qemu-i386-static for i386 ELF files (lasts until reboot)"
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
            >"$binfmt/register" || log "warning: cannot register qemu-i386-static"
    fi
    if /usr/lib/wine/wineserver32 --version >/dev/null 2>&1; then
        log "32-bit programs now run under qemu-i386 (about 1 minute per Wine start)"
    else
        log "warning: 32-bit programs still cannot run on this machine"
    fi
fi
