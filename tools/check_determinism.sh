#!/usr/bin/env bash
# Builds the determinism dump with g++ and clang, each at -O0 and at
# -O3 -march=native, and checks that all four print the same SVG and PNG
# digests for a few hundred values and sizes.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
reference=""
for compiler in g++ clang++; do
  for flags in "-O0" "-O3 -march=native"; do
    dir="build/determinism-${compiler}${flags// /}"
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE= \
      -DCMAKE_CXX_FLAGS="$flags" -DVISAGEN_WERROR=ON -DVISAGEN_BUILD_TESTS=OFF -DVISAGEN_BUILD_TOOLS=ON >/dev/null
    cmake --build "$dir" --target visagen_dump -j "$jobs" >/dev/null
    "$dir/bin/visagen_dump" >"$dir/dump.txt"
    lines=$(wc -l <"$dir/dump.txt")
    if [ -z "$reference" ]; then
      reference="$dir/dump.txt"
    elif ! cmp -s "$reference" "$dir/dump.txt"; then
      echo "determinism: $compiler $flags differs from $reference" >&2
      diff "$reference" "$dir/dump.txt" | head -20 >&2
      exit 1
    fi
    echo "determinism: $compiler $flags: $lines identical lines"
  done
done
