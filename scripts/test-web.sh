#!/usr/bin/env bash
# Builds the page and tests it: the WebAssembly build under Node against the
# native korvane-convert both ways, the zip writer against unzip and Python
# (sizes past 4 GiB in sparse files), then the page itself in headless
# Chromium (files, a folder, a drop, the zip, the players, cancelling, the
# private storage, a 100 MB file). Screenshots of the page go to
# build/web/artifacts/. Installs what is missing first (Debian packages; npm
# packages from tests/web/package-lock.json).
#
#   scripts/test-web.sh
#
# Environment (optional):
#   KORVANE_WEB_BUILD   the emscripten build folder (default build/web)
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==> %s\n' "$*" >&2; }

scripts/install-deps.sh web

# Debian's emscripten finds its JavaScript helpers (acorn) there.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# Emscripten builds its system libraries into its cache the first time (some
# minutes); where the system's cache is not ours to write, it lives in build/.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then
    export EM_CACHE="$PWD/build/emscripten-cache"
    if [ ! -d "$EM_CACHE" ]; then
        mkdir -p "$EM_CACHE"
        # Folders of its own with the prebuilt libraries linked: 5 MB, not 750,
        # and emscripten only adds files there (its lock, anything it lacks).
        cp -rs /usr/share/emscripten/cache/. "$EM_CACHE/"
    fi
fi

# The tests compare with the native converter and make inputs with its generator.
if [ ! -x build/release/cli/korvane-convert ] || [ ! -x build/release/tools/korvane-xa-random ]; then
    step "native korvane-convert"
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j 2 --target korvane-convert korvane-xa-random
fi

step "WebAssembly build: the page and the Node module"
web_build=${KORVANE_WEB_BUILD:-build/web}
emcmake cmake -S . -B "$web_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$web_build" -j 2
ls -l "$web_build/site/korvane.wasm" >&2

step "npm packages"
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)

export KORVANE_WEB_BUILD="$PWD/$web_build"
step "the WebAssembly build under Node"
node --test tests/web/node_test.mjs
step "the zip writer, read back by unzip and Python"
node --test tests/web/zip_test.mjs
step "the ring between the page's workers"
node --test tests/web/ring_test.mjs
step "the page in Chromium"
node --test tests/web/page_test.mjs
step "web tests passed; screenshots in $web_build/artifacts/"
