#!/usr/bin/env python3
"""Requests lost while visagen-server drains.

  bench/drain_clients.py [--clients 100] [--drain-delay 1s] [--before 1.0]
                         [--server build/dev/bin/visagen-server]
  bench/drain_clients.py --url http://127.0.0.1:8080 [--clients 100] [--seconds 10]

The first form starts the service on a free loopback port, runs the clients
against it, sends SIGTERM after --before seconds and waits for the service
to exit. The second runs the clients against a running service (or a proxy
in front of several) for --seconds.

Each client keeps one connection alive and sends one request after another
(SVG, a new value each time), as a browser or a proxy does. A response
with "Connection: close" is read to its end and the next request goes on a
new connection. A connection that was reused and closed before any byte of
the response came is the one case HTTP lets a client retry without knowing
whether the request was seen (RFC 9112, 9.3.1): it is retried and counted
as such. Refused connections after the service stopped listening are
counted apart: those requests were never sent. Everything else that ends
without a whole response is lost. Exits 1 if a request was lost or had to
be retried.

Loopback only, bounded: every client stops after --seconds at most, every
socket operation has a 5 s timeout, and the service started here is killed
on the way out. Prints one line of counts.
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.ok = 0
        self.closing = 0  # responses that said Connection: close
        self.retried = 0
        self.refused = 0
        self.lost = 0
        self.errors = {}

    def add(self, **kinds):
        with self.lock:
            for name, n in kinds.items():
                setattr(self, name, getattr(self, name) + n)

    def lose(self, why):
        with self.lock:
            self.lost += 1
            self.errors[why] = self.errors.get(why, 0) + 1


def read_response(sock):
    """Returns (status, closes, received_any) or raises; None status when the
    connection ended first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None, True, bool(data)
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None, True, True
        body += chunk
    return status, fields.get("connection", "").lower() == "close", True


def client(host, port, index, counts, stop):
    sock = None
    reused = False
    n = 0
    retry = False
    while not stop.is_set():
        if not retry:
            n += 1
        retry = False
        if sock is None:
            try:
                sock = socket.create_connection((host, port), timeout=5)
                reused = False
            except ConnectionRefusedError:
                counts.add(refused=1)
                time.sleep(0.01)
                continue
            except OSError as error:
                counts.lose("connect: " + type(error).__name__)
                continue
        request = f"GET /v1/drain{index}-{n}.svg HTTP/1.1\r\nHost: t\r\n\r\n".encode()
        try:
            sock.sendall(request)
            status, closes, any_byte = read_response(sock)
        except (ConnectionResetError, BrokenPipeError) as error:
            status, closes, any_byte = None, True, False
            why = type(error).__name__
        except OSError as error:
            status, closes, any_byte = None, True, True
            why = type(error).__name__
        else:
            why = "closed before the response"
        if status is None:
            sock.close()
            sock = None
            if reused and not any_byte:
                counts.add(retried=1)
                retry = True
            else:
                counts.lose(why + (" (reused)" if reused else " (new connection)"))
            continue
        if status == 200:
            counts.add(ok=1)
        else:
            counts.lose(f"status {status}")
        if closes:
            counts.add(closing=1)
            sock.close()
            sock = None
        else:
            reused = True
    if sock is not None:
        sock.close()


def duration_seconds(text):
    match = re.fullmatch(r"(\d+)(ms|s)", text)
    if not match:
        raise argparse.ArgumentTypeError("a duration like 500ms or 1s")
    value = int(match.group(1))
    return value / 1000 if match.group(2) == "ms" else value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--url", help="a running service or proxy; otherwise one is started")
    parser.add_argument("--seconds", type=float, default=10, help="at most this long")
    parser.add_argument("--server", default="build/dev/bin/visagen-server")
    parser.add_argument("--drain-delay", default="1s", help="the service's -drain-delay")
    parser.add_argument("--before", type=float, default=1.0, help="seconds of load before SIGTERM")
    args = parser.parse_args()

    process = None
    err = None
    if args.url:
        parts = urllib.parse.urlsplit(args.url)
        host, port = parts.hostname, parts.port or 80
    else:
        err = tempfile.TemporaryFile()
        process = subprocess.Popen([args.server, "-listen", "127.0.0.1:0", "-drain-delay", args.drain_delay],
                                   stderr=err, stdout=subprocess.DEVNULL)
        host, port = "127.0.0.1", None
        deadline = time.monotonic() + 10
        while port is None and time.monotonic() < deadline:
            err.seek(0)
            found = re.search(rb"listening on 127\.0\.0\.1:(\d+)\n", err.read())
            port = int(found.group(1)) if found else None
            time.sleep(0.01)
        if port is None:
            process.kill()
            sys.exit("the service did not start")

    counts = Counts()
    stop = threading.Event()
    threads = [threading.Thread(target=client, args=(host, port, i, counts, stop)) for i in range(args.clients)]
    started = time.monotonic()
    status = None
    try:
        for thread in threads:
            thread.start()
        if process is not None:
            time.sleep(args.before)
            process.send_signal(signal.SIGTERM)
            try:
                status = process.wait(timeout=args.seconds)
            except subprocess.TimeoutExpired:
                status = "still running"
            # Long enough for every client to see the listener gone.
            time.sleep(0.2)
        else:
            time.sleep(args.seconds)
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=10)
        if process is not None and process.poll() is None:
            process.kill()
    took = time.monotonic() - started
    print(f"{args.clients} clients, {took:.1f} s: {counts.ok} answered ({counts.closing} with Connection: close), "
          f"{counts.retried} retried on a reused connection closed before the response, "
          f"{counts.refused} connections refused after listening stopped, {counts.lost} lost"
          + (f" {counts.errors}" if counts.errors else "")
          + (f"; the service exited with {status}" if process is not None else ""))
    sys.exit(1 if counts.lost or counts.retried or (process is not None and status != 0) else 0)


if __name__ == "__main__":
    main()
