#!/usr/bin/env bash
# Generate + ToSVG at 200 px over 1024 different values, side by side with
# minidenticons (npm) on the same core: the two alternate ROUNDS times
# (default 5) and the best time of each is kept, as the machine is shared
# and noisy. Needs node and npm, and the dev build (cmake --workflow --preset test).
set -euo pipefail
cd "$(dirname "$0")"
rounds=${1:-5}
core=${VISAGEN_BENCH_CORE:-$(( $(nproc) - 1 ))}
bench=../../build/dev/bin/visagen_bench
[ -x "$bench" ] || { echo "svg_peers: build first: cmake --workflow --preset test" >&2; exit 1; }
[ -d node_modules/minidenticons ] || npm install --no-audit --no-fund --silent

ours=999999
theirs=999999
for _ in $(seq "$rounds"); do
  t=$(taskset -c "$core" "$bench" --benchmark_filter='^BM_GenerateToSVG/200$' --benchmark_repetitions=3 \
        --benchmark_format=json 2>/dev/null |
      python3 -c 'import json,sys; print(min(b["real_time"] for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type")=="iteration"))')
  ours=$(python3 -c "print(min($ours, $t))")
  t=$(taskset -c "$core" node minidenticons.mjs 3)
  theirs=$(python3 -c "print(min($theirs, $t))")
done
python3 - "$ours" "$theirs" <<'PY'
import sys
ours, theirs = map(float, sys.argv[1:])
print(f"Generate + ToSVG, 200 px, new value each call: visagen {ours:.0f} ns, minidenticons {theirs:.0f} ns "
      f"(best of each); visagen is {theirs / ours:.2f} times as fast")
PY
