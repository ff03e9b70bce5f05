#!/usr/bin/env bash
# Builds the reference tool with g++ and clang, each at -O0 and at
# -O3 -march=native, and checks that all four print the committed reference
# (tests/data/reference.txt: SVG bytes, PNG header fields and pixels) and
# the same PNG bytes as each other.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
committed=tests/data/reference.txt
first=""
for compiler in g++ clang++; do
  for flags in "-O0" "-O3 -march=native"; do
    dir="build/determinism-${compiler}${flags// /}"
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE= \
      -DCMAKE_CXX_FLAGS="$flags" -DVISAGEN_WERROR=ON -DVISAGEN_BUILD_TESTS=OFF -DVISAGEN_BUILD_TOOLS=ON >/dev/null
    cmake --build "$dir" --target visagen_reference -j "$jobs" >/dev/null
    "$dir/bin/visagen_reference" --png-bytes >"$dir/with-bytes.txt"
    sed 's/ bytes:[0-9a-f-]*$//' "$dir/with-bytes.txt" >"$dir/reference.txt"
    if ! cmp -s "$committed" "$dir/reference.txt"; then
      echo "determinism: $compiler $flags draws pictures other than the committed reference" >&2
      diff "$committed" "$dir/reference.txt" | head -20 >&2
      exit 1
    fi
    if [ -z "$first" ]; then
      first="$dir/with-bytes.txt"
    elif ! cmp -s "$first" "$dir/with-bytes.txt"; then
      echo "determinism: $compiler $flags writes PNG bytes other than $first" >&2
      diff "$first" "$dir/with-bytes.txt" | head -20 >&2
      exit 1
    fi
    echo "determinism: $compiler $flags: the committed reference, $(grep -vc '^#' "$committed") cases, same PNG bytes"
  done
done
