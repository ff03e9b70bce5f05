#!/usr/bin/env bash
# Builds the library position-independent, for the Python and Node packages'
# own builds (setup.py, node/binding.gyp), with CMake into BUILD_DIR, installs
# it into BUILD_DIR/prefix, and prints that prefix. Quick when nothing changed.
# Usage: tools/pic_library.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: tools/pic_library.sh BUILD_DIR}
prefix=$build/prefix
{
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DVISAGEN_BUILD_TESTS=OFF -DVISAGEN_BUILD_TOOLS=OFF -DVISAGEN_BUILD_SERVER=OFF -DVISAGEN_STATIC_PROGRAM=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$build" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))"
  cmake --install "$build"
} >&2
echo "$prefix"
