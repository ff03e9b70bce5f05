#!/usr/bin/env bash
# Runs every fuzz target at once, each for SECONDS (default 60) from its
# committed seed corpus, and fails if any of them finds a crash, a leak, a
# broken invariant, an input slower than 10 s or one allocating over 512 MiB,
# or hangs.
# Expects the targets built: cmake --workflow --preset asan (which builds
# them beside the tests and runs those), or BIN=DIR for a build of its own.
#
# New inputs go to build/fuzz/work/TARGET, findings to
# build/fuzz/findings/TARGET-*, the log of each run to build/fuzz/TARGET.log;
# the committed corpus is only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
# The one list of targets is the fuzz directory's.
read -r -a targets <<<"$(sed -n 's/^set(targets \(.*\))$/\1/p' fuzz/CMakeLists.txt)"
bin=${BIN:-build/asan/bin}
mkdir -p build/fuzz/findings

pids=()
for target in "${targets[@]}"; do
  if [ ! -x "$bin/$target" ]; then
    echo "fuzz: $bin/$target is missing; build it with: cmake --workflow --preset asan" >&2
    exit 1
  fi
  mkdir -p "build/fuzz/work/$target"
  # libFuzzer's own timeout is a signal, which the output code holds while
  # it replaces a file: a hang there is ended from outside.
  timeout --signal=KILL $((seconds + 120)) "$bin/$target" "build/fuzz/work/$target" "fuzz/corpus/$target" \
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
