#!/usr/bin/env bash
# Draws today's reference cases with the library of an earlier revision
# (a release tag, or the commit before a change) and compares the result
# with tests/data/reference.txt. The tests prove that the library agrees
# with the file; this proves that the file agrees with what users already
# had. Works for any revision whose public API the reference code compiles
# against (the same major version).
#   tools/check_reference_against.sh REV
set -euo pipefail
cd "$(dirname "$0")/.."

rev=${1:?usage: tools/check_reference_against.sh REV}
commit=$(git rev-parse --verify "$rev^{commit}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git archive "$commit" | tar -x -C "$work"
cmake -S "$work" -B "$work/build" -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli -DVISAGEN_BUILD_TESTS=OFF -DVISAGEN_BUILD_TOOLS=OFF \
  -DVISAGEN_BUILD_SERVER=OFF -DVISAGEN_BUILD_BENCHMARKS=OFF -DVISAGEN_INSTALL=OFF >/dev/null
cmake --build "$work/build" --target visagen -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# Today's reference code, the earlier revision's headers and library.
# shellcheck disable=SC2046 # pkg-config prints several words
c++ -std=c++20 -O2 -ffp-contract=off -I "$work/include" -I tests -o "$work/reference" \
  tools/reference_dump.cpp tests/support/reference.cpp tests/support/png_decode.cpp \
  "$(find "$work/build" -name libvisagen.a | head -1)" $(pkg-config --cflags --libs nettle libpng zlib) -pthread
"$work/reference" >"$work/reference.txt"

# A revision from before some cases were appended (the anti-aliased ones)
# draws only the cases before them.
cases=$(grep -vc '^#' "$work/reference.txt")
if diff <(grep -v '^#' tests/data/reference.txt | head -n "$cases") <(grep -v '^#' "$work/reference.txt") >"$work/diff"; then
  echo "check_reference_against: ${rev} draws all $cases cases of the committed reference alike"
else
  echo "check_reference_against: ${rev} draws $(grep -c '^>' "$work/diff") of $cases cases otherwise:" >&2
  head -20 "$work/diff" >&2
  exit 1
fi
