#!/usr/bin/env bash
# Load benchmark of visagen-server, side by side with a fastify server on
# @dicebear/core (identicon style) in the same run and on the same cores.
#
#   bench/server_load.sh [CORES] [SECONDS]     (defaults: 4 cores, 6 s a run)
#
# The service and the peer each get cores 0 to CORES-1 (the peer one
# cluster worker per core); wrk runs on the next CORES cores. Each run
# reports requests per second and the 50th and 99th latency percentiles:
# SVG at 200 px with a new value on every request (both servers, at 256 and
# at 1,000 connections), PNG at 64 and 200 px with and without cache hits,
# and 304s. Loopback only; every process started here is stopped at the end.
# Needs wrk and Node.js with npm; the peer's packages (bench/peers/dicebear,
# pinned) are installed under build/bench-peers.
#
#   VISAGEN_SERVER_BEFORE=path/to/older/visagen-server bench/server_load.sh [CORES] [SECONDS]
#
# compares two builds instead, without the peer: the SVG runs, the two
# servers taking turns for VISAGEN_ROUNDS rounds (default 7), and the
# ratios of their median requests per second and of the CPU time each
# takes per request (user and system, from /proc), which a busy machine
# disturbs far less.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=${1:-4}
seconds=${2:-6}
server=${VISAGEN_SERVER:-$PWD/build/dev/bin/visagen-server}
[ -x "$server" ] || { echo "$server is missing: cmake --workflow --preset test" >&2; exit 1; }
available=$(nproc)
server_cores="0-$((cores - 1))"
if [ "$available" -ge $((2 * cores)) ]; then
  client_cores="$cores-$((2 * cores - 1))"
else
  client_cores="0-$((available - 1))"
  echo "note: $available cores: wrk shares the servers' cores" >&2
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true


# A request script: new values ("new"), a few values over and over ("few"),
# or one URL with If-None-Match ("etag"), for FORMAT and SIZE.
script() {
  local kind=$1 format=$2 size=$3 etag=${4:-}
  cat <<LUA
local threads = 0
function setup(thread) threads = threads + 1; thread:set("id", threads) end
function init(args) counter = 0 end
function request()
  counter = counter + 1
  local kind = "$kind"
  if kind == "new" then
    return wrk.format("GET", "/v1/u" .. id .. "-" .. counter .. ".$format?size=$size")
  elseif kind == "few" then
    return wrk.format("GET", "/v1/few" .. (counter % 64) .. ".$format?size=$size")
  end
  return wrk.format("GET", "/v1/etag.$format?size=$size", {["If-None-Match"] = '$etag'})
end
LUA
}

# Runs wrk against BASE with SCRIPT and CONNECTIONS; prints "rps p50 p99 errors".
load() {
  local base=$1 lua=$2 connections=$3 out
  echo "$lua" >"$work/run.lua"
  out=$(taskset -c "$client_cores" wrk -t "$cores" -c "$connections" -d "${seconds}s" --timeout 5s --latency \
    -s "$work/run.lua" "$base" 2>&1)
  echo "$out" >"$work/wrk.out"
  local rps p50 p99 socket non2xx
  rps=$(sed -n 's/^Requests\/sec: *//p' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  socket=$(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1+\2+\3+\4/p' <<<"$out")
  non2xx=$(sed -n 's/.*Non-2xx or 3xx responses: *//p' <<<"$out")
  echo "${rps%.*} $p50 $p99 $(( ${socket:-0} + ${non2xx:-0} ))"
}

wait_for() {  # URL
  for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "no answer from $1" >&2
  exit 1
}

# Starts the service BINARY on the servers' cores; sets $started to its URL.
start_server() {
  local binary=$1 name=$2 port=""
  taskset -c "$server_cores" "$binary" -listen 127.0.0.1:0 -threads "$cores" -render-threads "$cores" \
    -render-queue 2048 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.err")
    [ -n "$port" ] && break
    sleep 0.05
  done
  started=http://127.0.0.1:$port
}

# The median run of a file of "rps p50 p99 errors" lines.
median() { sort -n "$1" | sed -n "$((($(wc -l <"$1") + 1) / 2))p"; }

# CPU time of a process so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Runs load against URL of process PID; appends "rps microseconds-of-CPU-per-request" to FILE.
load_costed() {
  local url=$1 pid=$2 connections=$3 file=$4 start run requests
  start=$(cpu_ticks "$pid")
  run=$(load "$url" "$(script new svg 200)" "$connections")
  requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk.out")
  awk -v rps="${run%% *}" -v ticks="$(($(cpu_ticks "$pid") - start))" -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%d %.2f\n", rps, ticks / hz * 1e6 / n }' >>"$file"
}

if [ -n "${VISAGEN_SERVER_BEFORE:-}" ]; then
  start_server "$VISAGEN_SERVER_BEFORE" before
  before=$started before_pid=${pids[-1]}
  start_server "$server" after
  after=$started after_pid=${pids[-1]}
  wait_for "$before/healthz"
  wait_for "$after/healthz"
  rounds=${VISAGEN_ROUNDS:-7}
  echo "$VISAGEN_SERVER_BEFORE against $server on $cores cores, wrk on cores $client_cores, $seconds s a run, $rounds rounds"
  for connections in 256 1000; do
    : >"$work/before" && : >"$work/after"
    for _ in $(seq "$rounds"); do
      load_costed "$before" "$before_pid" "$connections" "$work/before"
      load_costed "$after" "$after_pid" "$connections" "$work/after"
    done
    b=$(median "$work/before")
    a=$(median "$work/after")
    bc=$(cut -d' ' -f2 "$work/before" | sort -n | sed -n "$(((rounds + 1) / 2))p")
    ac=$(cut -d' ' -f2 "$work/after" | sort -n | sed -n "$(((rounds + 1) / 2))p")
    echo "SVG 200 px, new values, $connections connections: requests/s before ${b%% *}, after ${a%% *}," \
      "after/before $(awk -v a="${a%% *}" -v b="${b%% *}" 'BEGIN { printf "%.3f", a / b }');" \
      "CPU per request before $bc us, after $ac us, before/after $(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.3f", b / a }')" \
      "(medians of $rounds)"
  done
  exit 0
fi

peer=$PWD/build/bench-peers/dicebear
mkdir -p "$peer"
cp bench/peers/dicebear/package.json bench/peers/dicebear/server.js "$peer/"
(cd "$peer" && npm install --no-audit --no-fund --silent >/dev/null)

start_server "$server" ours
ours=$started
peer_port=$((20000 + RANDOM % 40000))
(cd "$peer" && PORT=$peer_port WORKERS=$cores exec taskset -c "$server_cores" node server.js >"$work/peer.out" 2>&1) &
pids+=($!)
theirs=http://127.0.0.1:$peer_port
wait_for "$ours/healthz"
wait_for "$theirs/v1/warm.svg"

row() {  # LABEL "rps p50 p99 errors"
  local rps p50 p99 errors
  read -r rps p50 p99 errors <<<"$2"
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$rps" "$p50" "$p99" "$errors"
}

echo "visagen-server and fastify + @dicebear/core on $cores cores ($(lscpu | sed -n 's/^Model name: *//p')), wrk on cores $client_cores, $seconds s a run"
echo
echo "| run | requests/s | p50 | p99 | errors |"
echo "|---|---|---|---|---|"
# The machine may be shared: the two servers take turns, three runs each,
# and the medians are compared.
ratios=()
for connections in 256 1000; do
  : >"$work/ours" && : >"$work/theirs"
  for _ in 1 2 3; do
    load "$ours" "$(script new svg 200)" "$connections" >>"$work/ours"
    load "$theirs" "$(script new svg 200)" "$connections" >>"$work/theirs"
  done
  ours_run=$(sort -n "$work/ours" | sed -n 2p)
  theirs_run=$(sort -n "$work/theirs" | sed -n 2p)
  row "visagen-server: SVG 200 px, new values, $connections connections (median of 3)" "$ours_run"
  row "fastify + @dicebear/core: SVG 200 px, new values, $connections connections (median of 3)" "$theirs_run"
  ratios+=("$(awk -v a="${ours_run%% *}" -v b="${theirs_run%% *}" 'BEGIN { printf "%.1f", a / b }')")
done
for size in 64 200; do
  row "visagen-server: PNG $size px, new values (cache misses)" "$(load "$ours" "$(script new png $size)" 256)"
  curl -s -o /dev/null "$ours/v1/few0.png?size=$size"
  row "visagen-server: PNG $size px, 64 values (cache hits)" "$(load "$ours" "$(script few png $size)" 256)"
done
etag=$(curl -s -D - -o /dev/null "$ours/v1/etag.png?size=200" | tr -d '\r' | sed -n 's/^ETag: //p')
row "visagen-server: 304 for PNG 200 px" "$(load "$ours" "$(script etag png 200 "$etag")" 256)"
echo
echo "SVG with new values: ${ratios[0]} times the peer's requests/s at 256 connections, ${ratios[1]} times at 1,000"
