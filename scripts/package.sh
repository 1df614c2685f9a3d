#!/usr/bin/env bash
# Builds the packages into build/packages/: the Debian package (korvane and
# korvane-convert with their menu entry, icons, manual pages and completion)
# and the portable Windows zip (Korvane.exe, korvane-convert.exe, README,
# licence, SHA256SUMS).
#
#   scripts/package.sh             both
#   scripts/package.sh deb         the Debian package only
#   scripts/package.sh zip         the Windows zip only
#
# Installs what is missing first, as the test command does.
set -euo pipefail
# shellcheck source=scripts/lib/usage.sh
. "$(dirname "$0")/lib/usage.sh"
cd "$(dirname "$0")/.."

want_deb=1
want_zip=1
case "${1:-}" in
    '') ;;
    deb) want_zip=0 ;;
    zip) want_deb=0 ;;
    -h|--help) print_help; exit 0 ;;
    *) usage_error "unknown argument: $1 (expected: deb, zip)" ;;
esac

groups=(packages)
[ $want_deb = 1 ] && groups+=(qt)
[ $want_zip = 1 ] && groups+=(windows)
scripts/install-deps.sh "${groups[@]}"

jobs=$(nproc)
out=$PWD/build/packages
mkdir -p "$out"

if [ $want_deb = 1 ]; then
    # Debian's own compiler and linker flags, hardening included, and /usr as
    # the prefix, as a package built by Debian's tools would have them.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF >/dev/null
    cmake --build build/package -j "$jobs"
    (cd build/package && cpack -G DEB -B "$out")
fi

if [ $want_zip = 1 ]; then
    cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/windows -j "$jobs" --target Korvane korvane-convert
    (cd build/windows && cpack -G ZIP -B "$out")
fi

rm -rf "$out/_CPack_Packages"
ls -l "$out"/*.deb "$out"/*.zip 2>/dev/null || true
