#!/usr/bin/env bash
# One run of the program, whole process, side by side with a minimal C
# program that writes one line to a file (hyperfine, Debian's package), and
# the peak resident memory of one 200-pixel PNG run.
# Expects the release build: cmake --workflow --preset release
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/release/bin/visagen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/minimal" bench/minimal_write.c
hyperfine -N --warmup 50 --runs 1000 \
  "$work/minimal $work/minimal.txt" \
  "$program -value x -size 64 -output $work/f.svg"
/usr/bin/time -f "peak resident memory of a 200-px PNG run: %M KiB" \
  "$program" -value x -format png -output "$work/f.png" >/dev/null
