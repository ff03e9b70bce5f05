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
#
#   VISAGEN_COMPARE=png64 bench/server_load.sh [CORES] [SECONDS]
#
# measures what a PNG cache miss costs each server: PNG at 64 px with a new
# value on every request (values no earlier run asked for), 256
# connections, visagen-server and the peer (its SVG rendered to PNG by
# @resvg/resvg-js) taking turns for VISAGEN_ROUNDS rounds (default 7) after
# a run of each that is not counted (the peer's JIT warms up). It
# prints each one's requests per second and CPU time per request (user and
# system from /proc; the peer's is its primary's and its cluster workers'),
# and the peer's CPU per request over ours: median of the rounds and range.
#
#   VISAGEN_COMPARE=mixed [VISAGEN_SERVER_BEFORE=...] bench/server_load.sh [CORES] [SECONDS]
#
# shows what a flood of PNG cache misses does to the service's other
# requests: PNG at 64 px with a new value on every request over 256
# connections, first alone (requests per second and CPU time per miss),
# then with SVG at 200 px over 4 connections beside it, on two more cores
# (requests per second and latency: how long a request waits behind the
# drawing). With VISAGEN_SERVER_BEFORE the two builds take turns for
# VISAGEN_ROUNDS rounds (default 3), and their CPU per miss is compared
# round by round.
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
# or one URL with If-None-Match ("etag"), for FORMAT and SIZE. New values
# start with a random prefix of their own for each script (64 bits), so
# that no run asks for a value an earlier one did (the service caches PNGs).
script() {
  local kind=$1 format=$2 size=$3 etag=${4:-} prefix
  prefix=r$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
  cat <<LUA
local threads = 0
function setup(thread) threads = threads + 1; thread:set("id", threads) end
function init(args) counter = 0 end
function request()
  counter = counter + 1
  local kind = "$kind"
  if kind == "new" then
    return wrk.format("GET", "/v1/$prefix-" .. id .. "-" .. counter .. ".$format?size=$size")
  elseif kind == "few" then
    return wrk.format("GET", "/v1/few" .. (counter % 64) .. ".$format?size=$size")
  end
  return wrk.format("GET", "/v1/etag.$format?size=$size", {["If-None-Match"] = '$etag'})
end
LUA
}

# Runs wrk against BASE with SCRIPT and CONNECTIONS (on CORES, for LENGTH
# seconds, its files named NAME: by default the clients' cores, $seconds
# and wrk); prints "rps p50 p99 errors".
load() {
  local base=$1 lua=$2 connections=$3 on=${4:-$client_cores} length=${5:-$seconds} name=${6:-wrk} out
  echo "$lua" >"$work/$name.lua"
  out=$(taskset -c "$on" wrk -t "$cores" -c "$connections" -d "${length}s" --timeout 5s --latency \
    -s "$work/$name.lua" "$base" 2>&1)
  echo "$out" >"$work/$name.out"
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

# Median, least and greatest of field FIELD of the lines of FILE.
spread() {
  cut -d' ' -f"$2" "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
}

# CPU time (user and system) of the processes PID... so far, in clock ticks.
# The command name before the fields may hold spaces: the fields are counted
# from after its closing parenthesis.
cpu_ticks() {
  local pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || { echo "process $pid has ended" >&2; return 1; }
    sed 's/.*) //' "/proc/$pid/stat"
  done | awk '{ ticks += $12 + $13 } END { print ticks }'
}

# The pids of the children of PID (the peer's cluster workers), from /proc.
children() {
  local stat line ppid
  for stat in /proc/[0-9]*/stat; do
    { line=$(<"$stat"); } 2>/dev/null || continue
    read -r _ ppid _ <<<"${line##*) }"
    if [ "$ppid" = "$1" ]; then
      line=${stat#/proc/}
      echo "${line%/stat}"
    fi
  done
}

# Runs load with new values in FORMAT and SIZE (default SVG, 200 px) against
# URL, served by the processes PROCS (pids, one word each); appends
# "rps microseconds-of-CPU-per-request errors" to FILE.
load_costed() {
  local url=$1 procs=$2 connections=$3 file=$4 format=${5:-svg} size=${6:-200} start run requests
  # shellcheck disable=SC2086 # one word a pid
  start=$(cpu_ticks $procs)
  run=$(load "$url" "$(script new "$format" "$size")" "$connections")
  requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk.out")
  # shellcheck disable=SC2086 # one word a pid
  awk -v rps="${run%% *}" -v ticks="$(($(cpu_ticks $procs) - start))" -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    -v errors="${run##* }" 'BEGIN { printf "%d %.2f %d\n", rps, ticks / hz * 1e6 / n, errors }' >>"$file"
}

if [ "${VISAGEN_COMPARE:-}" = mixed ]; then
  if [ "$available" -ge $((2 * cores + 2)) ]; then
    probe_cores="$((2 * cores))-$((2 * cores + 1))"
  else
    probe_cores=$client_cores
    echo "note: $available cores: the SVG requests share the PNG clients' cores" >&2
  fi
  names=(this)
  [ -n "${VISAGEN_SERVER_BEFORE:-}" ] && names=(before after)
  declare -A base pid
  for name in "${names[@]}"; do
    binary=$server
    [ "$name" = before ] && binary=$VISAGEN_SERVER_BEFORE
    start_server "$binary" "$name"
    base[$name]=$started pid[$name]=${pids[-1]}
    wait_for "${base[$name]}/healthz"
    : >"$work/$name.alone" && : >"$work/$name.mixed"
  done
  rounds=${VISAGEN_ROUNDS:-3}
  echo "PNG 64 px, a new value each request, 256 connections, alone and with SVG 200 px over 4 connections" \
    "beside it: ${names[*]} on $cores cores, PNG clients on cores $client_cores, SVG clients on cores" \
    "$probe_cores, $seconds s a run, $rounds rounds"
  : >"$work/ratios"
  for round in $(seq "$rounds"); do
    for name in "${names[@]}"; do
      load_costed "${base[$name]}" "${pid[$name]}" 256 "$work/$name.alone" png 64
      # The flood under way for a second before the SVG requests and after them.
      load "${base[$name]}" "$(script new png 64)" 256 "$client_cores" $((seconds + 2)) flood >"$work/flood" &
      flood=$!
      sleep 1
      svg=$(load "${base[$name]}" "$(script new svg 200)" 4 "$probe_cores" "$seconds" svg)
      wait "$flood"
      echo "$(cut -d' ' -f1 "$work/flood") $svg" >>"$work/$name.mixed"
      read -r rps us _ <<<"$(tail -n 1 "$work/$name.alone")"
      read -r png_rps svg_rps p50 p99 _ <<<"$(tail -n 1 "$work/$name.mixed")"
      echo "round $round, $name: PNG alone $rps/s at $us us of CPU a miss; with SVG beside it PNG $png_rps/s," \
        "SVG $svg_rps/s, p50 $p50, p99 $p99"
    done
    if [ "${#names[@]}" -eq 2 ]; then
      awk -v a="$(tail -n 1 "$work/after.alone" | cut -d' ' -f2)" -v b="$(tail -n 1 "$work/before.alone" | cut -d' ' -f2)" \
        'BEGIN { printf "%.3f\n", a / b }' >>"$work/ratios"
    fi
  done
  echo
  first() { spread "$@" | cut -d' ' -f1; }
  for name in "${names[@]}"; do
    echo "$name, medians of $rounds rounds: PNG alone $(first "$work/$name.alone" 1)/s at" \
      "$(first "$work/$name.alone" 2) us of CPU a miss; with SVG beside it PNG $(first "$work/$name.mixed" 1)/s," \
      "SVG $(first "$work/$name.mixed" 2)/s, its p50 by round $(cut -d' ' -f3 "$work/$name.mixed" | paste -sd' ')"
  done
  if [ "${#names[@]}" -eq 2 ]; then
    read -r ratio ratio_low ratio_high <<<"$(spread "$work/ratios" 1)"
    echo "CPU per miss, after over before: $ratio (from $ratio_low to $ratio_high; median and range of $rounds rounds)"
  fi
  exit 0
fi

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

# Installs the peer (the versions in its lock file) and starts it on the
# servers' cores, one cluster worker a core; sets $theirs to its URL and
# $peer_pids to the pids of its primary and its workers once all listen.
start_peer() {
  local peer=$PWD/build/bench-peers/dicebear workers
  mkdir -p "$peer"
  cp bench/peers/dicebear/package.json bench/peers/dicebear/package-lock.json bench/peers/dicebear/server.js "$peer/"
  (cd "$peer" && npm ci --no-audit --no-fund --silent >/dev/null)
  (cd "$peer" && PORT=0 WORKERS=$cores exec taskset -c "$server_cores" node server.js >"$work/peer.out" 2>&1) &
  pids+=($!)
  for _ in $(seq 400); do
    grep -q "^listening on" "$work/peer.out" && break
    sleep 0.05
  done
  grep -q "^listening on" "$work/peer.out" || { echo "the peer did not start:" >&2; cat "$work/peer.out" >&2; exit 1; }
  theirs=http://127.0.0.1:$(sed -n 's/^listening on //p' "$work/peer.out")
  peer_pids="${pids[-1]}"
  workers=$(children "$peer_pids" | tr '\n' ' ')
  # shellcheck disable=SC2206 # one word a pid
  pids+=($workers)
  [ "$(wc -w <<<"$workers")" -eq "$cores" ] || { echo "the peer has workers $workers, not $cores" >&2; exit 1; }
  peer_pids="$peer_pids $workers"
}

# Fails unless URL answers 200 with a PNG of SIZE by SIZE pixels: the
# signature and the IHDR chunk's width and height.
check_png() {
  local url=$1 size=$2 head want
  curl -sf -o "$work/check.png" "$url" || { echo "$url: no answer" >&2; exit 1; }
  head=$(od -An -tx1 -N24 "$work/check.png" | tr -d ' \n')
  want=89504e470d0a1a0a0000000d49484452$(printf '%08x%08x' "$size" "$size")
  [ "$head" = "$want" ] || { echo "$url: not a PNG of $size px (it begins $head)" >&2; exit 1; }
}

if [ -n "${VISAGEN_COMPARE:-}" ]; then
  [ "$VISAGEN_COMPARE" = png64 ] || { echo "VISAGEN_COMPARE=$VISAGEN_COMPARE: the comparisons are png64 and mixed" >&2; exit 1; }
  start_server "$server" ours
  ours=$started ours_pid=${pids[-1]}
  wait_for "$ours/healthz"
  start_peer
  check_png "$ours/v1/check-$RANDOM.png?size=64" 64
  check_png "$theirs/v1/check-$RANDOM.png?size=64" 64
  rounds=${VISAGEN_ROUNDS:-7}
  echo "PNG 64 px, a new value each request, 256 connections: visagen-server and fastify + @dicebear/core +" \
    "@resvg/resvg-js on $cores cores ($(lscpu | sed -n 's/^Model name: *//p')), wrk on cores $client_cores," \
    "$seconds s a run, $rounds rounds"
  # A run of each first, not counted: the peer's JIT compiles its hot code
  # in the first seconds.
  load_costed "$ours" "$ours_pid" 256 "$work/warm-up" png 64
  load_costed "$theirs" "$peer_pids" 256 "$work/warm-up" png 64
  : >"$work/ours" && : >"$work/theirs" && : >"$work/ratios"
  for round in $(seq "$rounds"); do
    # Who goes first alternates, so that neither always runs after the other.
    if [ $((round % 2)) -eq 1 ]; then
      load_costed "$ours" "$ours_pid" 256 "$work/ours" png 64
      load_costed "$theirs" "$peer_pids" 256 "$work/theirs" png 64
    else
      load_costed "$theirs" "$peer_pids" 256 "$work/theirs" png 64
      load_costed "$ours" "$ours_pid" 256 "$work/ours" png 64
    fi
    awk -v a="$(tail -n 1 "$work/theirs" | cut -d' ' -f2)" -v b="$(tail -n 1 "$work/ours" | cut -d' ' -f2)" \
      'BEGIN { printf "%.3f\n", a / b }' >>"$work/ratios"
    echo "round $round: ours $(tail -n 1 "$work/ours"), the peer's $(tail -n 1 "$work/theirs") (requests/s, CPU us" \
      "per request, errors)"
  done
  echo
  echo "| server | requests/s | CPU per request (us) | errors |"
  echo "|---|---|---|---|"
  for side in ours theirs; do
    read -r rps rps_low rps_high <<<"$(spread "$work/$side" 1)"
    read -r us us_low us_high <<<"$(spread "$work/$side" 2)"
    errors=$(awk '{ n += $3 } END { print n }' "$work/$side")
    name="visagen-server"
    [ "$side" = theirs ] && name="fastify + @dicebear/core + @resvg/resvg-js"
    printf '| %s | %s (%s to %s) | %s (%s to %s) | %s |\n' "$name" "$rps" "$rps_low" "$rps_high" "$us" "$us_low" "$us_high" "$errors"
  done
  read -r ratio ratio_low ratio_high <<<"$(spread "$work/ratios" 1)"
  hits=$(curl -s "$ours/metrics" | sed -n 's/^visagen_cache_lookups_total{result="hit"} //p')
  [ "$hits" = 0 ] || echo "note: visagen-server counted ${hits:-no} cache hits; every request should have missed" >&2
  echo
  echo "CPU per request, the peer's over ours: $ratio (from $ratio_low to $ratio_high; median and range of $rounds rounds," \
    "each round's two runs compared)"
  exit 0
fi

start_server "$server" ours
ours=$started
wait_for "$ours/healthz"
start_peer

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
