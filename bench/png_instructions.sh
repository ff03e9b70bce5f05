#!/usr/bin/env bash
# Instructions per Generate + ToPNG, counted by valgrind's callgrind, which
# repeats exactly where timings on a shared machine do not.
#
#   bench/png_instructions.sh [SIZES] [COUNT] [svg]   (defaults: 32,64,128,200 and 200 calls)
#
# With svg it counts Generate + ToSVG instead (give it a COUNT of some
# 20000: one call is a few thousand instructions, the start a few million).
# bench/png_count.cpp is compiled with -O2 and linked with the static library
# of the release preset, as bench/side_by_side.sh does; with
# VISAGEN_LIB_BEFORE=path/to/an/older/libvisagen.a (and its include directory
# in VISAGEN_INCLUDE_BEFORE, default include/) the same counts are made for
# that library too, with their ratio. The counts include the program's own
# start (some 2.4 million instructions, shared by both), so they are
# per call of the whole run divided by COUNT.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=${1:-32,64,128,200}
count=${2:-200}
format=${3:-}
case "$format" in "" | svg) ;; *) echo "png_instructions: the third argument is svg or nothing" >&2; exit 2 ;; esac
work=$PWD/build/bench-instructions
command -v valgrind >/dev/null || { echo "png_instructions: needs valgrind" >&2; exit 1; }
cmake --workflow --preset release >/dev/null
mkdir -p "$work"
build() {  # LIBRARY INCLUDE OUTPUT
  # shellcheck disable=SC2046 # pkg-config's flags are words
  g++ -O2 -std=c++20 -I"$2" bench/png_count.cpp "$1" $(pkg-config --libs nettle) -lz -lwebp -o "$3"
}
build build/release/libvisagen.a include "$work/now"
if [ -n "${VISAGEN_LIB_BEFORE:-}" ]; then
  build "$VISAGEN_LIB_BEFORE" "${VISAGEN_INCLUDE_BEFORE:-include}" "$work/before"
fi
instructions() {  # PROGRAM SIZE: instructions per call
  # shellcheck disable=SC2086 # no format is no argument
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$2" "$count" $format 2>&1 >/dev/null |
    sed -n 's/.*refs: *//p' | tr -d , | awk -v n="$count" '{ printf "%.0f", $1 / n }'
}
label=ToPNG
[ "$format" = svg ] && label=ToSVG
echo "Generate + $label, instructions per call over $count values (callgrind)"
for size in ${sizes//,/ }; do
  now=$(instructions "$work/now" "$size")
  if [ -x "$work/before" ] && [ -n "${VISAGEN_LIB_BEFORE:-}" ]; then
    before=$(instructions "$work/before" "$size")
    awk -v s="$size" -v a="$before" -v b="$now" 'BEGIN { printf "%5s px  before %9d  now %9d  now/before %.3f\n", s, a, b, b / a }'
  else
    printf "%5s px  %9d\n" "$size" "$now"
  fi
done
