#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $LEDGRA_BUILD_DIR): the named
# targets (CMake target names, such as ledgrad_server), or everything when
# none is named. ccache is used when it is installed, so several work trees
# share compiled objects.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${LEDGRA_BUILD_DIR:-build}"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
targets=()
[ "$#" -gt 0 ] && targets=(--target "$@")
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
