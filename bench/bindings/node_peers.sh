#!/usr/bin/env bash
# The Node package against minidenticons, @dicebear/core and the C++
# library (see node_peers.mjs). The peers (versions pinned in package.json)
# are installed with npm under build/bench-bindings.
# Usage: bench/bindings/node_peers.sh [ROUNDS (5)]
# Expects the dev build: cmake --workflow --preset test
set -euo pipefail
cd "$(dirname "$0")/../.."
package=$PWD/build/dev/node/package
bench=$PWD/build/dev/bin/visagen_bench
[ -f "$package/visagen.node" ] && [ -x "$bench" ] || { echo "node_peers: build first: cmake --workflow --preset test" >&2; exit 1; }
peers=build/bench-bindings
mkdir -p "$peers"
cp bench/bindings/package.json bench/bindings/node_peers.mjs "$peers/"
[ -d "$peers/node_modules/@dicebear/core" ] || (cd "$peers" && npm install --no-audit --no-fund --silent >/dev/null)
# The rounds in turns on the last core; then the async pool on four cores.
last=$(( $(nproc) - 1 ))
taskset -c "$last" node "$peers/node_peers.mjs" rounds "${1:-5}" "$package" "$bench"
taskset -c "$(( last - 3 ))-$last" node "$peers/node_peers.mjs" async 0 "$package" "$bench"
