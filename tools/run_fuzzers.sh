#!/usr/bin/env bash
# Runs every fuzz target at once, each for SECONDS (default 60) from its
# committed seed corpus, and fails if any of them finds a crash, a leak, a
# broken invariant, an input slower than 10 s or one allocating over 512 MiB.
# Expects the targets built: cmake --workflow --preset fuzz.
#
# New inputs go to build/fuzz/work/TARGET, findings to
# build/fuzz/findings/TARGET-*, the log of each run to build/fuzz/TARGET.log;
# the committed corpus is only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(fuzz_run fuzz_generate fuzz_svg fuzz_png fuzz_encode)
bin=build/fuzz/bin
mkdir -p build/fuzz/findings

pids=()
for target in "${targets[@]}"; do
  if [ ! -x "$bin/$target" ]; then
    echo "fuzz: $bin/$target is missing; build it with: cmake --workflow --preset fuzz" >&2
    exit 1
  fi
  mkdir -p "build/fuzz/work/$target"
  "$bin/$target" "build/fuzz/work/$target" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=512 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target-" >"build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$target.log")
    echo "fuzz: $target: no finding in ${runs:-?} runs of ${seconds} s"
  else
    failed=1
    echo "fuzz: $target FAILED; its log, build/fuzz/$target.log, ends:" >&2
    tail -40 "build/fuzz/$target.log" >&2
  fi
done
exit "$failed"
