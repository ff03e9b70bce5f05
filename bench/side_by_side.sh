#!/usr/bin/env bash
# visagen beside the other identicon libraries, as a user's program sees it:
# bench/side_by_side.cpp, compiled with -O2 and no link-time optimisation of
# its own, linked with the static library of the release preset; a new value
# on every call, out of 100,000 distinct ones; everything on one core.
#
#   bench/side_by_side.sh [ROUNDS] [MS]     (defaults: 5 rounds, 400 ms a measurement)
#
# PNG (Generate + ToPNG) at each of VISAGEN_BENCH_SIZES (default
# 32,48,64,96,128,200,512) beside pydenticon (Debian's python3-pydenticon,
# Pillow) and DiceBear (@dicebear/core, identicon style) rendered to PNG by
# @resvg/resvg-js; SVG (Generate + ToSVG) at 200 px beside minidenticons.
# The npm peers are pinned in bench/peers/package.json and package-lock.json
# and installed under build/bench-peers/side-by-side; pydenticon through
# tools/install-packages.sh bench. Each round times every program in turn,
# the order turning from round to round; per round each ratio is the peer's
# time over ours, and the table gives the medians of the times, and the
# median and range of the ratios. Needs node and npm.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
ms=${2:-400}
core=${VISAGEN_BENCH_CORE:-$(($(nproc) - 1))}
sizes=${VISAGEN_BENCH_SIZES:-32,48,64,96,128,200,512}
work=$PWD/build/bench-peers/side-by-side
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "side_by_side: needs node and npm" >&2
  exit 1
fi

tools/install-packages.sh bench >&2
cmake --workflow --preset release >/dev/null
mkdir -p "$work"
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -O2 -std=c++20 -Iinclude bench/side_by_side.cpp build/release/libvisagen.a $(pkg-config --libs nettle) -lz -lwebp \
  -o "$work/side_by_side"
cp bench/peers/package.json bench/peers/package-lock.json bench/peers/node_peers.mjs "$work/"
(cd "$work" && npm ci --no-audit --no-fund --silent >/dev/null)

results=$work/results.txt
: >"$results"
run() {  # NAME COMMAND...: each output line "SIZE NS" as "ROUND NAME SIZE NS"
  local name=$1
  shift
  taskset -c "$core" "$@" | while read -r size ns; do echo "$round $name $size $ns"; done >>"$results"
}
programs=(ours-png pydenticon dicebear-resvg ours-svg minidenticons)
for round in $(seq "$rounds"); do
  first=$((round * 20000))
  for i in "${!programs[@]}"; do
    program=${programs[$(((i + round) % ${#programs[@]}))]}
    case $program in
      ours-png) run ours-png "$work/side_by_side" png "$sizes" "$ms" "$first" ;;
      ours-svg) run ours-svg "$work/side_by_side" svg 200 "$ms" "$first" ;;
      pydenticon) run pydenticon /usr/bin/python3 bench/peers/pydenticon_peer.py "$sizes" "$ms" "$first" ;;
      dicebear-resvg) run dicebear-resvg node "$work/node_peers.mjs" dicebear-png "$sizes" "$ms" "$first" ;;
      minidenticons) run minidenticons node "$work/node_peers.mjs" minidenticons-svg 200 "$ms" "$first" ;;
    esac
  done
done

python3 - "$results" "$rounds" "$core" <<'PY'
import statistics, sys
from collections import defaultdict

path, rounds, core = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = defaultdict(dict)  # (program, size) -> round -> ns
for line in open(path):
    r, program, size, ns = line.split()
    times[(program, int(size))][int(r)] = int(ns)

def show(ns):
    return f"{ns / 1e6:.2f} ms" if ns >= 1e6 else f"{ns / 1e3:.1f} µs" if ns >= 1e4 else f"{ns:.0f} ns"

print(f"visagen side by side: medians of {rounds} alternating rounds on core {core}; "
      f"ratio = peer's time / visagen's, median (range)")
print()
print("| path | size | visagen | peer | peer's time | ratio |")
print("|---|---|---|---|---|---|")
for ours, peers, path_name in (("ours-png", ("pydenticon", "dicebear-resvg"), "PNG"),
                               ("ours-svg", ("minidenticons",), "SVG")):
    for size in sorted({s for (p, s) in times if p == ours}):
        mine = times[(ours, size)]
        for peer in peers:
            theirs = times.get((peer, size), {})
            ratios = [theirs[r] / mine[r] for r in mine if r in theirs]
            if not ratios:
                continue
            print(f"| {path_name} | {size} px | {show(statistics.median(mine.values()))} | {peer} | "
                  f"{show(statistics.median(theirs.values()))} | {statistics.median(ratios):.2f} "
                  f"({min(ratios):.2f}–{max(ratios):.2f}) |")
PY
