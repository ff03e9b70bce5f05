#!/usr/bin/env bash
# What a flood of PNG cache misses does to the other requests of
# visagen-server: PNG at 64 px with a new value on every request over 256
# connections, and beside it SVG at 200 px over 4 connections, whose
# requests per second and latency percentiles show how long a request waits
# behind the drawing.
#
#   bench/server_mixed.sh [CORES] [SECONDS]     (defaults: 4 cores, 6 s a run)
#
# The service gets cores 0 to CORES-1 (CORES I/O and CORES render
# threads), the PNG load the next CORES cores and the SVG load two more.
# With VISAGEN_SERVER_BEFORE=path/to/another/visagen-server the two builds
# take turns for VISAGEN_ROUNDS rounds (default 3). Loopback only; every
# process started here is stopped at the end. Needs wrk.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=${1:-4}
seconds=${2:-6}
server=${VISAGEN_SERVER:-$PWD/build/dev/bin/visagen-server}
[ -x "$server" ] || { echo "$server is missing: cmake --workflow --preset test" >&2; exit 1; }
command -v wrk >/dev/null || { echo "server_mixed: needs wrk" >&2; exit 1; }
[ "$(nproc)" -ge $((2 * cores + 2)) ] || { echo "server_mixed: needs $((2 * cores + 2)) cores" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# New values start with a random prefix of their own for each run, so that
# no run asks for a value an earlier one did (the service caches PNGs).
cat >"$work/svg.lua" <<'LUA'
function init(args) counter = 0 end
function request()
  counter = counter + 1
  return wrk.format("GET", "/v1/mixed" .. counter .. ".svg?size=200")
end
LUA

run() {  # SERVER LABEL
  local port="" prefix
  taskset -c "0-$((cores - 1))" "$1" -listen 127.0.0.1:0 -threads "$cores" -render-threads "$cores" 2>"$work/err" &
  pid=$!
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/err")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the service did not start:" >&2; cat "$work/err" >&2; exit 1; }
  prefix=m$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
  cat >"$work/png.lua" <<LUA
local threads = 0
function setup(thread) threads = threads + 1; thread:set("id", threads) end
function init(args) counter = 0 end
function request()
  counter = counter + 1
  return wrk.format("GET", "/v1/$prefix-" .. id .. "-" .. counter .. ".png?size=64")
end
LUA
  taskset -c "$cores-$((2 * cores - 1))" wrk -t"$cores" -c256 -d"$((seconds + 2))s" --latency -s "$work/png.lua" \
    "http://127.0.0.1:$port/" >"$work/png.out" &
  local flood=$!
  sleep 1  # the flood under way first
  taskset -c "$((2 * cores))-$((2 * cores + 1))" wrk -t2 -c4 -d"${seconds}s" --latency -s "$work/svg.lua" \
    "http://127.0.0.1:$port/" >"$work/svg.out"
  wait "$flood"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  percentiles() { awk '/^ +(50|99)%/ { printf " p%s %s", substr($1, 1, length($1) - 1), $2 }' "$1"; }
  printf '%-7s PNG 64 misses %8.0f/s%s | SVG beside them %8.0f/s%s\n' "$2" \
    "$(awk '/Requests\/sec/ { print $2 }' "$work/png.out")" "$(percentiles "$work/png.out")" \
    "$(awk '/Requests\/sec/ { print $2 }' "$work/svg.out")" "$(percentiles "$work/svg.out")"
}

if [ -n "${VISAGEN_SERVER_BEFORE:-}" ]; then
  for _ in $(seq "${VISAGEN_ROUNDS:-3}"); do
    run "$VISAGEN_SERVER_BEFORE" before
    run "$server" after
  done
else
  run "$server" this
fi
