#!/usr/bin/env bash
# A 200-pixel PNG identicon from visagen (Generate + ToPNG, Google Benchmark)
# and from pydenticon (Python with Pillow, Debian's python3-pydenticon),
# measured in turns in one run so that both see the same machine: ROUNDS
# rounds (default 3), each timing both, and the median of each reported.
# Expects the dev build: cmake --workflow --preset test
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
bench=build/dev/bin/visagen_bench
python=/usr/bin/python3
[ -x "$bench" ] || { echo "png_peers: $bench is missing; build it with: cmake --workflow --preset test" >&2; exit 1; }
"$python" -c 'import pydenticon' 2>/dev/null ||
  { echo "png_peers: pydenticon is missing; install Debian's python3-pydenticon" >&2; exit 1; }

ours=()
peer=()
for _ in $(seq "$rounds"); do
  ours+=("$("$bench" --benchmark_filter='^BM_GenerateToPNG/200$' --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_GenerateToPNG\/200/ { print $3 }')")
  # 300 different values; pydenticon's own 5 x 5 grid, five colours, a background.
  peer+=("$("$python" - <<'PY'
import hashlib, timeit, pydenticon
g = pydenticon.Generator(5, 5, digest=hashlib.sha1,
                         foreground=["rgb(45,79,255)", "rgb(254,180,44)", "rgb(226,121,234)", "rgb(30,179,253)",
                                     "rgb(232,77,65)"],
                         background="rgb(224,224,224)")
n = 300
t = timeit.timeit(lambda: [g.generate("user-%d@example.com" % i, 200, 200, output_format="png") for i in range(n)],
                  number=1)
print("%.1f" % (t / n * 1e6))
PY
)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
o=$(median "${ours[@]}")
p=$(median "${peer[@]}")
echo "200-px PNG, median of $rounds rounds: visagen ${o} us, pydenticon ${p} us; pydenticon / visagen = $(awk -v o="$o" -v p="$p" 'BEGIN { printf "%.1f", p / o }')"
