#!/usr/bin/env bash
# What a PNG cache miss costs visagen-server in instructions, counted by
# valgrind's callgrind, which repeats exactly where timings on a shared
# machine do not:
#
#   bench/server_instructions.sh [REQUESTS] [CONNECTIONS]   (defaults: 3000 and 16)
#
# starts the service (2 I/O and 2 render threads) under callgrind on a
# loopback port, sends REQUESTS keep-alive GETs of 64-px PNGs, each of a new
# value, over CONNECTIONS connections, stops it with SIGTERM and prints the
# instructions per request: all of them, those of drawing the pictures
# (DrawPicture: Generate + ToPNG), and those of the I/O threads (reading,
# routing, the cache, the response). The kernel's part (the socket calls,
# the threads' wake-ups) is not counted by callgrind; see
# VISAGEN_COMPARE=png64 bench/server_load.sh for the CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."

requests=${1:-3000}
connections=${2:-16}
server=${VISAGEN_SERVER:-$PWD/build/dev/bin/visagen-server}
[ -x "$server" ] || { echo "$server is missing: cmake --workflow --preset test" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "server_instructions: needs valgrind" >&2; exit 1; }
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

valgrind --tool=callgrind --callgrind-out-file="$work/out" "$server" -listen 127.0.0.1:0 -threads 2 \
  -render-threads 2 -render-queue 2048 2>"$work/err" &
pid=$!
port=
for _ in $(seq 400); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/err")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the service did not start:" >&2; cat "$work/err" >&2; exit 1; }

python3 - "$port" "$requests" "$connections" <<'PY'
import asyncio, os, sys

port, total, connections = (int(a) for a in sys.argv[1:])
prefix = "i" + os.urandom(8).hex()  # values no earlier run asked for
sent = 0

async def client():
    global sent
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    while sent < total:
        sent += 1
        writer.write(f"GET /v1/{prefix}-{sent}.png?size=64 HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        head = await reader.readuntil(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200 "):
            sys.exit("not 200: " + head.split(b"\r\n")[0].decode())
        length = next(int(line.split(b":")[1]) for line in head.lower().split(b"\r\n")
                      if line.startswith(b"content-length:"))
        await reader.readexactly(length)
    writer.close()

async def main():
    await asyncio.gather(*(client() for _ in range(connections)))

asyncio.run(main())
PY
kill -TERM "$pid"
wait "$pid" || true
pid=

callgrind_annotate --inclusive=yes --threshold=100 "$work/out" 2>/dev/null |
  awk -v n="$requests" '
    function count(line) { gsub(",", "", line); return line + 0 }
    /PROGRAM TOTALS/ { total = count($1) }
    /:visagen::server::DrawPicture\(/ && !draw { draw = count($1) }
    /:boost::asio::detail::scheduler::run\(/ && !io { io = count($1) }
    END {
      printf "instructions per request over %d PNG 64-px misses (callgrind)\n", n
      printf "  all                   %9.0f\n", total / n
      printf "  drawing (DrawPicture) %9.0f\n", draw / n
      printf "  the I/O threads       %9.0f\n", io / n
      printf "  the rest              %9.0f  (the render threads around the drawing, the start and the stop)\n", (total - draw - io) / n
    }'
