#!/usr/bin/env bash
# The service's checks with real clients, run by CI after the test command:
# Prometheus' promtool on /metrics, nginx caching in front, headless
# chromium from another origin, h2load and wrk under load, slowloris with
# slowhttptest, a PNG flood, SIGTERM with requests in flight and under
# keep-alive load, the static program in an empty root, and the Kubernetes
# manifests' YAML.
#
# Everything runs on loopback ports, bounded in count and time; every
# process started here is killed on the way out, also on failure.
# Expects the test build: cmake --workflow --preset test (build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/lib/nginx.sh
. tools/lib/nginx.sh

server=$PWD/build/dev/bin/visagen-server
[ -x "$server" ] || { echo "check_server: $server is missing; run cmake --workflow --preset test" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# wrk and the service each hold a thousand connections.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || ulimit -n 8192 || true

fail() { echo "check_server: FAILED: $*" >&2; exit 1; }
check() { printf '\n--- %s\n' "$*"; started=$SECONDS; }
took() { echo "($((SECONDS - started)) s)"; }

# Runs a command that starts the service on 127.0.0.1:0 and waits until it
# says where it listens; sets $port and $pid, its output in $work/NAME.err
# and $work/NAME.out.
launch() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.err")
    [ -n "$port" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/$name.err" >&2
  fail "$name: the service did not start"
}

# The service with the given options on a free port, as launch says.
start_server() {
  local name=$1
  shift
  launch "$name" "$server" -listen 127.0.0.1:0 "$@"
}

stop_server() {
  kill -TERM "$1"
  local status=0
  wait "$1" || status=$?
  [ "$status" = 0 ] || fail "the service exited with $status after SIGTERM"
}

# Seconds that one request takes, as curl measures it.
request_time() { curl -s -o /dev/null --max-time 5 -w '%{time_total}' "$1"; }
under_100ms() { awk -v t="$1" 'BEGIN { exit !(t < 0.1) }'; }
# The slowest of COUNT requests to URL, PAUSE seconds apart.
slowest_request() {
  local count=$1 pause=$2 url=$3 slowest=0 t
  for _ in $(seq "$count"); do
    t=$(request_time "$url")
    awk -v a="$t" -v b="$slowest" 'BEGIN { exit !(a > b) }' && slowest=$t
    sleep "$pause"
  done
  echo "$slowest"
}

# A port for nginx to try (nginx_start tries until one binds).
free_port() { echo $((20000 + RANDOM % 40000)); }

check "metrics: promtool check metrics"
# The log's digests under a key of this run's, to find a value in the log.
head -c 32 /dev/urandom >"$work/log.key"
start_server main -access-log json -log-key-file "$work/log.key"
main_pid=$pid main_port=$port
base=http://127.0.0.1:$main_port
curl -sf -o /dev/null "$base/v1/alice.svg"
curl -sf -o /dev/null "$base/v1/alice.png?size=64"
curl -s -o /dev/null "$base/v1/alice.gif"
curl -sf "$base/metrics" >"$work/metrics.txt"
promtool check metrics <"$work/metrics.txt" || fail "promtool found problems in /metrics"
grep -q '^visagen_http_requests_total{status="404",format="none"} 1$' "$work/metrics.txt" || fail "no 404 counted"
took

check "nginx with proxy_cache in front: the second request is a hit that never reaches the service"
mkdir -p "$work/nginx/cache" "$work/page"
cp tests/server/browser/avatars.html "$work/page/"
conf_on_free_ports() {
  proxy_port=$(free_port)
  page_port=$(free_port)
  # Every replica of the configuration is this one service.
  sed -e "s#/var/cache/nginx/visagen#$work/nginx/cache#" -e "s#127\.0\.0\.[0-9]*:8080#127.0.0.1:$main_port#" \
    -e "s#listen 8081;#listen 127.0.0.1:$proxy_port;#" deploy/nginx/visagen.conf >"$work/nginx/visagen.conf"
  # The page of another origin for the browser check.
  nginx_conf "$work/nginx" 256 "" "include $work/nginx/visagen.conf;" \
    "server { listen 127.0.0.1:$page_port; root $work/page; }"
}
page_answers() { curl -sf -o /dev/null "http://127.0.0.1:$page_port/avatars.html"; }
nginx_start "$work/nginx" conf_on_free_ports page_answers || { nginx_errors "$work/nginx"; fail "nginx did not start"; }
proxy=http://127.0.0.1:$proxy_port
picture="/v1/cached%40example.com.png?size=64"
first=$(curl -s -D - -o "$work/first.png" "$proxy$picture" | tr -d '\r' | sed -n 's/^X-Cache-Status: //p')
second=$(curl -s -D - -o "$work/second.png" "$proxy$picture" | tr -d '\r' | sed -n 's/^X-Cache-Status: //p')
echo "first: $first, second: $second"
[ "$first" = MISS ] && [ "$second" = HIT ] || fail "expected MISS then HIT"
cmp "$work/first.png" "$work/second.png"
"$PWD/build/dev/bin/visagen" -value cached@example.com -size 64 -format png | cmp - "$work/second.png"
hash=$(python3 -c 'import hmac, sys; print(hmac.new(open(sys.argv[1], "rb").read(), b"cached@example.com", "sha256").hexdigest()[:12])' "$work/log.key")
sleep 0.2
reached=$(grep -c "\"value_hmac\":\"$hash\"" "$work/main.out" || true)
[ "$reached" = 1 ] || fail "the service saw the picture $reached times, not once"
# An error is never kept.
curl -s -o /dev/null "$proxy/v1/x.png?size=0"
again=$(curl -s -D - -o /dev/null "$proxy/v1/x.png?size=0" | tr -d '\r' | sed -n 's/^X-Cache-Status: //p')
[ "$again" != HIT ] || fail "nginx kept an error"
# Avatars: two spellings of one picture share an entry; another picture does not.
status_of() { curl -s -D - -o "$2" "$proxy$1" | tr -d '\r' | sed -n 's/^X-Cache-Status: //p'; }
md5=$(printf '%s' cached@example.com | md5sum | cut -c1-32)
[ "$(status_of "/avatar/$md5.jpg?s=48&d=identicon&r=g" "$work/a1.png")" = MISS ] || fail "the first avatar was kept"
[ "$(status_of "/avatar/$md5?s=48&d=mp" "$work/a2.png")" = HIT ] || fail "d=mp is not the identicon's entry"
cmp "$work/a1.png" "$work/a2.png"
[ "$(status_of "/avatar/$md5?s=48&d=BLANK" "$work/a3.png")" = MISS ] || fail "d=BLANK took another's entry"
cmp "$work/a1.png" "$work/a3.png"  # the identicon still: only blank is blank
[ "$(status_of "/avatar/$md5?s=48&d=blank" "$work/a4.png")" = MISS ] || fail "d=blank took the identicon's entry"
cmp -s "$work/a1.png" "$work/a4.png" && fail "d=blank got the identicon"
took

check "nginx: /metrics is not served on the public listener, in any spelling; the probes are"
for path in /metrics "/metrics?x=1" //metrics /%6Detrics /%6detrics /v1/../metrics; do
  status=$(curl -s --path-as-is -o /dev/null -w '%{http_code}' "$proxy$path")
  [ "$status" = 403 ] || fail "nginx answered $path with $status"
done
status=$(curl -s -o "$work/not-metrics.txt" -w '%{http_code}' "$proxy/metrics/")
[ "$status" = 404 ] && ! grep -q visagen_ "$work/not-metrics.txt" || fail "/metrics/ answered $status"
for path in /healthz /readyz; do
  status=$(curl -s -o /dev/null -w '%{http_code}' "$proxy$path")
  [ "$status" = 200 ] || fail "nginx answered $path with $status"
done
echo "/metrics: 403 as /metrics, /metrics?x=1, //metrics, /%6Detrics, /v1/../metrics; /healthz and /readyz: 200"
took

check "nginx: the keys zone holds about 8,000 pictures a megabyte, as its sizing says"
# The shipped zone for the pictures its comment states.
zone_mb=$(sed -n 's/.*keys_zone=visagen:\([0-9]*\)m.*/\1/p' deploy/nginx/visagen.conf)
stated=$(grep -o 'Here: [0-9,]* pictures' deploy/nginx/visagen.conf | tr -dc 0-9)
[ -n "$zone_mb" ] && [ -n "$stated" ] || fail "no keys zone size or stated number of pictures in visagen.conf"
[ $((zone_mb * 8000)) -ge "$stated" ] || fail "a ${zone_mb} MB keys zone holds no $stated pictures"
# A 1 MB zone, 9,000 new pictures one after another: all answered, and about
# 8,000 of them kept (nginx drops the least recently used once it is full).
nginx_stop
rm -rf "$work/nginx/cache" && mkdir -p "$work/nginx/cache"
sed -i 's/keys_zone=visagen:[0-9]*m/keys_zone=visagen:1m/' "$work/nginx/visagen.conf"
proxy_answers() { curl -s -o /dev/null "$proxy/healthz"; }
nginx_run "$work/nginx" proxy_answers || { nginx_errors "$work/nginx"; fail "nginx did not start again"; }
for i in $(seq 9000); do echo "$proxy/v1/zone$i.svg?size=16"; done >"$work/zone-uris.txt"
# One client, so that the URIs are asked for once each, in order.
h2load --h1 -n 9000 -c 1 -i "$work/zone-uris.txt" >"$work/zone.txt" 2>&1 || true
grep -q '^status codes: 9000 2xx' "$work/zone.txt" || { cat "$work/zone.txt" >&2; fail "a full keys zone answered errors"; }
kept=$(find "$work/nginx/cache" -type f | wc -l)
echo "the shipped ${zone_mb} MB zone: $((zone_mb * 8000)) pictures for the $stated stated; a 1 MB zone kept $kept of 9,000"
[ "$kept" -ge 7600 ] && [ "$kept" -le 8500 ] || fail "a 1 MB keys zone kept $kept pictures, not about 8,000"
took

check "chromium, headless, from another origin: <img>, a crossorigin canvas read, SVG against PNG"
browser_flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$work/chromium" --virtual-time-budget=10000)
[ "$(id -u)" = 0 ] && browser_flags+=(--no-sandbox)
page="http://127.0.0.1:$page_port/avatars.html?service=$base"
timeout 60 chromium "${browser_flags[@]}" --dump-dom "$page" >"$work/dom.html" 2>"$work/chromium.log" || true
result=$(sed -n 's/.*<pre id="result">\([^<]*\)<\/pre>.*/\1/p' "$work/dom.html")
echo "page: $result"
[[ "$result" == PASS* ]] || { tail -20 "$work/chromium.log" >&2; fail "the browser check did not pass"; }
if [ -n "${VISAGEN_SCREENSHOT:-}" ]; then
  timeout 60 chromium "${browser_flags[@]}" --window-size=480,360 --screenshot="$VISAGEN_SCREENSHOT" "$page" \
    2>>"$work/chromium.log" || true
fi
took

check "h2load: 200,000 requests over 256 connections, new values, none failed"
for i in $(seq 1000); do echo "$base/v1/load$i.svg"; done >"$work/uris.txt"
h2load --h1 -n 200000 -c 256 -t 2 -i "$work/uris.txt" >"$work/h2load.txt" 2>&1 || true
grep -E '^(finished in|requests:|status codes:)' "$work/h2load.txt"
grep -q '^requests: 200000 total, 200000 started, 200000 done, 200000 succeeded, 0 failed, 0 errored, 0 timeout' \
  "$work/h2load.txt" || fail "h2load saw failures"
grep -q '^status codes: 200000 2xx' "$work/h2load.txt" || fail "h2load saw statuses other than 200"
took

check "wrk: 1,000 connections, no socket errors"
wrk -t 2 -c 1000 -d 4s --timeout 5s "$base/v1/wrk.svg" >"$work/wrk.txt" 2>&1 || true
grep -E 'Requests/sec|requests in' "$work/wrk.txt"
grep -q 'requests in' "$work/wrk.txt" || { cat "$work/wrk.txt" >&2; fail "wrk did not run"; }
! grep -qE 'Socket errors|Non-2xx' "$work/wrk.txt" || { cat "$work/wrk.txt" >&2; fail "wrk saw errors"; }
stop_server "$main_pid"
took

check "slowloris: slow headers are cut near the header timeout while probes are answered in under 100 ms"
start_server slow -header-timeout 3s -threads 2
slow_pid=$pid
base=http://127.0.0.1:$port
(cd "$work" && timeout 30 slowhttptest -H -c 400 -r 200 -i 1 -x 10 -p 2 -l 9 -g -o slowloris \
  -u "$base/v1/slow.svg" >slowloris.log 2>&1) &
slow_client=$!
pids+=("$slow_client")
sleep 1
slowest=$(slowest_request 12 0.5 "$base/healthz")
wait "$slow_client" || true
echo "slowest probe during the attack: ${slowest} s"
under_100ms "$slowest" || fail "a probe took ${slowest} s"
# The statistics, a line a second: seconds, closed, pending, connected,
# available. The connections open within the first 2 s; each must be cut
# a little after the 3 s header timeout, none before it.
csv="$work/slowloris.csv"
[ -f "$csv" ] || { cat "$work/slowloris.log" >&2; fail "slowhttptest wrote no statistics"; }
closed_early=$(awk -F, '$1 == 2 { print $2 }' "$csv")
ended=$(tail -1 "$csv" | cut -d, -f1)
echo "closed after 2 s: $closed_early; every slow connection cut by second $ended"
[ "${closed_early:-1}" = 0 ] || fail "connections were closed before the header timeout"
grep -q 'No open connections left' "$work/slowloris.log" && [ "$ended" -le 7 ] ||
  fail "slow connections were not cut near the header timeout"
refused=$(curl -s "$base/metrics" | sed -n 's/^visagen_refusals_total{reason="header_timeout"} //p')
echo "header timeouts counted: $refused"
[ "$refused" -ge 380 ] || fail "the service counted $refused header timeouts"
stop_server "$slow_pid"
took

check "PNG flood: 503 once the render queue is full, /healthz stays fast"
start_server flood -render-threads 1 -render-queue 4 -cache-bytes 0 -threads 2
flood_pid=$pid
base=http://127.0.0.1:$port
cat >"$work/new-values.lua" <<'LUA'
counter = 0
request = function()
  counter = counter + 1
  return wrk.format("GET", "/v1/flood" .. counter .. ".png?size=1024")
end
LUA
wrk -t 2 -c 64 -d 3s --timeout 5s -s "$work/new-values.lua" "$base" >"$work/flood.txt" 2>&1 &
flood_client=$!
pids+=("$flood_client")
sleep 0.5
slowest=$(slowest_request 10 0.2 "$base/healthz")
wait "$flood_client" || true
grep -E 'requests in|Non-2xx' "$work/flood.txt" || true
busy=$(curl -s "$base/metrics" | sed -n 's/^visagen_http_requests_total{status="503",format="png"} //p')
echo "503s: ${busy:-0}; slowest /healthz: ${slowest} s"
[ "${busy:-0}" -gt 0 ] || fail "no 503 under the flood"
under_100ms "$slowest" || fail "/healthz took ${slowest} s under the flood"
stop_server "$flood_pid"
took

check "SIGTERM with requests in flight: they complete, exit status 0"
start_server term -render-threads 1 -cache-bytes 0 -drain-delay 200ms
term_pid=$pid
curls=()
for i in $(seq 8); do
  curl -sf --max-time 20 -o "$work/term$i.png" "http://127.0.0.1:$port/v1/term$i.png?size=1024" &
  curls+=($!)
  pids+=($!)
done
sleep 0.1
kill -TERM "$term_pid"
status=0
wait "$term_pid" || status=$?
for c in "${curls[@]}"; do wait "$c" || fail "a request in flight failed"; done
[ "$status" = 0 ] || fail "exit status $status"
"$PWD/build/dev/bin/visagen" -value term8 -size 1024 -format png | cmp - "$work/term8.png"
grep -q stopped "$work/term.err" || fail "no stop reported"
echo "8 requests completed, exit status 0"
took

check "SIGTERM under keep-alive load: 100 clients, -drain-delay 1s, none lost or retried"
python3 bench/drain_clients.py --server "$server" --clients 100 --drain-delay 1s || fail "requests were lost in the drain"
took

check "the static program in an empty root, as in the container image"
static=$server
if ldd "$server" >/dev/null 2>&1; then
  # A dynamically linked test build: the server preset makes the image's program.
  cmake --workflow --preset server >/dev/null
  static=$PWD/build/server/bin/visagen-server
fi
! ldd "$static" >/dev/null 2>&1 || fail "$static is not static"
mkdir -p "$work/root"
cp "$static" "$work/root/visagen-server"
as_root=(chroot)
[ "$(id -u)" = 0 ] || as_root=(unshare --map-root-user chroot)
launch root "${as_root[@]}" "$work/root" /visagen-server -listen 127.0.0.1:0
root_pid=$pid root_port=$port
"${as_root[@]}" "$work/root" /visagen-server -probe "http://127.0.0.1:$root_port/healthz" || fail "the probe failed"
curl -sf "http://127.0.0.1:$root_port/v1/alice.png?size=64" | cmp - <("$PWD/build/dev/bin/visagen" -value alice -size 64 -format png)
kill -TERM "$root_pid"
wait "$root_pid" || fail "the static program did not stop cleanly"
echo "serves and probes with nothing else in its root"
took

check "deploy/: well-formed YAML, the Kubernetes schemas, what the manifests promise"
yamllint -d '{extends: default, rules: {line-length: {max: 120}, document-start: disable}}' deploy/kubernetes
for kind in Deployment Service HorizontalPodAutoscaler PodDisruptionBudget; do
  grep -q "^kind: $kind$" deploy/kubernetes/*.yaml || fail "no $kind in deploy/kubernetes"
done
tools/check_manifests.sh || fail "the manifests"
took

echo
echo "check_server: all checks passed"
