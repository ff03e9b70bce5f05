#!/usr/bin/env bash
# The Python package against pydenticon and the C++ library, in turns on one
# core, then from 1 and THREADS threads (see python_peers.py).
# Usage: bench/bindings/python_peers.sh [ROUNDS (5)] [THREADS (4)]
# Expects the dev build: cmake --workflow --preset test
set -euo pipefail
cd "$(dirname "$0")/../.."
site=build/dev/python/site
bench=build/dev/bin/visagen_bench
[ -d "$site/visagen" ] && [ -x "$bench" ] || { echo "python_peers: build first: cmake --workflow --preset test" >&2; exit 1; }
/usr/bin/python3 -c 'import pydenticon' 2>/dev/null ||
  { echo "python_peers: pydenticon is missing: tools/install-packages.sh bench" >&2; exit 1; }
PYTHONPATH=$site exec /usr/bin/python3 bench/bindings/python_peers.py "${1:-5}" "${2:-4}" "$bench"
