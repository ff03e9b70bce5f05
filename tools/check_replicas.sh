#!/usr/bin/env bash
# Three replicas of the built service on loopback ports behind nginx with
# deploy/nginx/visagen.conf (or the configuration given), under steady
# keep-alive load from wrk, each request a new picture so that every one
# reaches a replica. Then one of:
#
#   rolling-update   restarts the replicas one after another: SIGTERM, wait
#                    for the exit, start again on the same port, wait until
#                    it is ready; the next one.
#   silent-replica   stops one replica with SIGSTOP for a while, then lets
#                    it go on (SIGCONT): how long do requests stall?
#
# It reports the requests the client saw fail (non-2xx answers and socket
# errors), the 5xx answers in nginx's access log, the requests nginx sent
# to a second replica, and the slowest request.
#
#   tools/check_replicas.sh rolling-update|silent-replica [-conf FILE] [-seconds N]
#       [-drain-delay D] [-ports FROM-TO] [-expect-no-failures] [-expect-slowest S]
#
# -ports takes the replicas' and nginx's ports from that range, by default
# 20000-32767: below the ephemeral ports, so that no client's connection
# takes a replica's port while it restarts.
# -expect-no-failures exits 1 when any request failed, -expect-slowest when
# a request through nginx took more than S seconds. Bounded: wrk runs
# for -seconds (default 12) over 16 connections; everything started here
# is killed on the way out. Expects the test build (build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/lib/nginx.sh
. tools/lib/nginx.sh

mode=${1:-}
case "$mode" in rolling-update | silent-replica) shift ;; *)
  sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
  ;;
esac
conf=deploy/nginx/visagen.conf
seconds=12
drain_delay=1s
expect_no_failures=false
expect_slowest=""
port_range=20000-32767
while [ $# -gt 0 ]; do
  case "$1" in
    -conf) conf=$2; shift 2 ;;
    -seconds) seconds=$2; shift 2 ;;
    -drain-delay) drain_delay=$2; shift 2 ;;
    -ports) port_range=$2; shift 2 ;;
    -expect-no-failures) expect_no_failures=true; shift ;;
    -expect-slowest) expect_slowest=$2; shift 2 ;;
    *) echo "check_replicas: unknown argument $1" >&2; exit 2 ;;
  esac
done

server=${VISAGEN_SERVER:-$PWD/build/dev/bin/visagen-server}
[ -x "$server" ] || { echo "check_replicas: $server is missing; run cmake --workflow --preset test" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_replicas: FAILED: $*" >&2; exit 1; }

# start_replica N PORT: replica N on PORT; sets ports[N]
# and replica_pids[N] and waits until it is ready.
ports=() replica_pids=()
range_from=${port_range%-*}
range_size=$((${port_range#*-} - range_from + 1))
random_port() { echo $((range_from + RANDOM % range_size)); }
start_replica() {
  local n=$1 port=${2:-0} log=$work/replica$1.$RANDOM.err found=""
  "$server" -listen "127.0.0.1:$port" -drain-delay "$drain_delay" -shutdown-timeout 5s 2>"$log" &
  replica_pids[n]=$!
  pids+=("$!")
  for _ in $(seq 200); do
    found=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$found" ] && curl -sf -o /dev/null "http://127.0.0.1:$found/readyz" && break
    kill -0 "${replica_pids[n]}" 2>/dev/null || break
    found=""
    sleep 0.05
  done
  [ -n "$found" ] || { cat "$log" >&2; return 1; }
  ports[n]=$found
}
for n in 1 2 3; do
  # A port of the range that is free; a taken one fails to listen.
  for _ in $(seq 8); do
    if start_replica "$n" "$(random_port)" 2>/dev/null; then break; fi
  done
  [ -n "${ports[n]:-}" ] || fail "no free port for replica $n"
done
echo "replicas on 127.0.0.1:${ports[1]}, :${ports[2]}, :${ports[3]}"

# nginx with the configuration, its replicas' addresses and cache folder
# put in. A configuration with one server line gets the same line for the
# other two replicas.
mkdir -p "$work/nginx/cache"
sed -e "s#/var/cache/nginx/visagen#$work/nginx/cache#" "$conf" >"$work/nginx/visagen.conf"
if [ "$(grep -c '^ *server 127\.0\.0\.[0-9]*:8080' "$work/nginx/visagen.conf")" = 1 ]; then
  sed -i -e 's#^\( *server \)127\.0\.0\.1:8080\(.*\)$#&\n\1127.0.0.2:8080\2\n\1127.0.0.3:8080\2#' "$work/nginx/visagen.conf"
fi
sed -i -e "s#127\.0\.0\.1:8080#127.0.0.1:${ports[1]}#" -e "s#127\.0\.0\.2:8080#127.0.0.1:${ports[2]}#" \
  -e "s#127\.0\.0\.3:8080#127.0.0.1:${ports[3]}#" "$work/nginx/visagen.conf"
site_on_free_port() {
  proxy_port=$(random_port)
  sed "s#listen 8081;#listen 127.0.0.1:$proxy_port;#" "$work/nginx/visagen.conf" >"$work/nginx/site.conf"
}
# nginx's own answer, not another process's on a port that was taken.
nginx_answers() { curl -s -D - -o /dev/null "http://127.0.0.1:$proxy_port/healthz" | grep -qi '^server: nginx'; }
# shellcheck disable=SC2016 # nginx's variables, for nginx to expand
nginx_conf "$work/nginx" 1024 '$status|$upstream_status|$request_time' "include $work/nginx/site.conf;"
nginx_start "$work/nginx" site_on_free_port nginx_answers || { nginx_errors "$work/nginx"; fail "nginx did not start"; }
: >"$work/nginx/access.log"

# Each request a picture not drawn before, so that none is a cache hit.
cat >"$work/new-values.lua" <<'LUA'
local counter = 0
local thread_id = 0
setup = function(thread)
  thread_id = thread_id + 1
  thread:set("id", thread_id)
end
request = function()
  counter = counter + 1
  return wrk.format("GET", "/v1/replica-" .. id .. "-" .. counter .. ".svg")
end
LUA
wrk -t 2 -c 16 -d "${seconds}s" --timeout 10s --latency -s "$work/new-values.lua" "http://127.0.0.1:$proxy_port" \
  >"$work/wrk.txt" 2>&1 &
wrk_pid=$!
pids+=("$wrk_pid")
sleep 2

case "$mode" in
  rolling-update)
    for n in 1 2 3; do
      kill -TERM "${replica_pids[n]}"
      status=0
      wait "${replica_pids[n]}" || status=$?
      [ "$status" = 0 ] || echo "replica $n exited with status $status"
      start_replica "$n" "${ports[n]}" || fail "replica $n did not start again on its port"
      echo "replica $n restarted on 127.0.0.1:${ports[n]} (exit status $status)"
      sleep 1
    done
    ;;
  silent-replica)
    stopped_for=$((seconds - 6))
    kill -STOP "${replica_pids[1]}"
    echo "replica 1 stopped (SIGSTOP) for $stopped_for s"
    sleep "$stopped_for"
    kill -CONT "${replica_pids[1]}"
    ;;
esac
wait "$wrk_pid" || true

requests=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' "$work/wrk.txt")
[ -n "$requests" ] || { cat "$work/wrk.txt" >&2; fail "wrk did not run"; }
non_2xx=$(sed -n 's/^ *Non-2xx or 3xx responses: \([0-9]*\)/\1/p' "$work/wrk.txt")
socket_errors=$(sed -n 's/^ *Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\)/\1 \2 \3 \4/p' \
  "$work/wrk.txt" | awk '{ print $1 + $2 + $3 + $4 }')
failed=$((${non_2xx:-0} + ${socket_errors:-0}))
nginx_5xx=$(awk -F'|' '$1 >= 500' "$work/nginx/access.log" | wc -l)
retried=$(awk -F'|' '$2 ~ /,/' "$work/nginx/access.log" | wc -l)
slowest=$(awk -F'|' '$3 > max { max = $3 } END { print max + 0 }' "$work/nginx/access.log")
over_1s=$(awk -F'|' '$3 >= 1' "$work/nginx/access.log" | wc -l)
echo "$mode with $conf: $requests requests; failed at the client: $failed" \
  "(non-2xx ${non_2xx:-0}, socket errors ${socket_errors:-0}); nginx 5xx: $nginx_5xx;" \
  "sent to a second replica: $retried; slowest ${slowest:-0} s, $over_1s over 1 s"
grep -E 'Latency|Max' "$work/wrk.txt" | head -2 || true
echo "statuses at nginx: $(cut -d'|' -f1 "$work/nginx/access.log" | sort | uniq -c | xargs)"
if [ "$nginx_5xx" -gt 0 ]; then
  echo "nginx's errors by kind:"
  sed -n 's/.*\[error\] [0-9#]*: \*[0-9]* \([^,]*\) while .*/\1/p; s/.*\[error\] [0-9#]*: \*[0-9]* \(no live upstreams\).*/\1/p' \
    "$work/nginx/error.log" | sort | uniq -c | sort -rn | head -5
fi
if $expect_no_failures && { [ "$failed" != 0 ] || [ "$nginx_5xx" != 0 ]; }; then
  fail "requests were lost"
fi
if [ -n "$expect_slowest" ] && awk -v a="$slowest" -v b="$expect_slowest" 'BEGIN { exit !(a > b) }'; then
  fail "a request took $slowest s"
fi
