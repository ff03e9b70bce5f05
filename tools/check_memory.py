#!/usr/bin/env python3
"""The service's memory under a connection flood, with the Deployment's own settings.

Starts visagen-server with the options of the visagen-server container in
deploy/kubernetes/deployment.yaml (its args and its VISAGEN_ variables; only
the address becomes a free loopback port), opens 10,000 connections that each
send an unfinished request header of about 16 KiB, and holds the process's
peak resident memory, plus the room its PNG cache may still take, under the
container's memory limit from the same file. Then it closes them and reports
how much memory was given back.

    tools/check_memory.py [--server build/dev/bin/visagen-server] [--connections 10000]

Everything runs on 127.0.0.1 and ends within about a minute.
"""

import argparse
import os
import re
import resource
import selectors
import signal
import socket
import subprocess
import sys
import threading
import time

import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNITS = {"": 1, "Ki": 1 << 10, "Mi": 1 << 20, "Gi": 1 << 30, "k": 1000, "M": 1000**2, "G": 1000**3}


def fail(message):
    print("check_memory: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def quantity(text):
    match = re.fullmatch(r"([0-9]+)([A-Za-z]*)", str(text))
    if not match or match.group(2) not in UNITS:
        fail("cannot read the memory quantity %r" % text)
    return int(match.group(1)) * UNITS[match.group(2)]


def container_of(path):
    with open(path) as f:
        for document in yaml.safe_load_all(f):
            if document and document.get("kind") == "Deployment":
                for container in document["spec"]["template"]["spec"]["containers"]:
                    if container.get("name") == "visagen-server":
                        return container
    fail("%s has no Deployment with a visagen-server container" % path)


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def metrics(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: m\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    values = {}
    body = data.decode().partition("\r\n\r\n")[2]
    for line in body.split("\n"):
        parts = line.split(" ")
        if len(parts) == 2 and not line.startswith("#"):
            values[parts[0]] = float(parts[1])
    return values


def option(args, env, name, default):
    """The value the service sees for -NAME: the command line, else the environment."""
    for i, arg in enumerate(args):
        for prefix in ("-" + name, "--" + name):
            if arg == prefix and i + 1 < len(args):
                return args[i + 1]
            if arg.startswith(prefix + "="):
                return arg[len(prefix) + 1:]
    return env.get("VISAGEN_" + name.upper().replace("-", "_"), default)


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", default=os.path.join(ROOT, "build/dev/bin/visagen-server"))
    parser.add_argument("--deployment", default=os.path.join(ROOT, "deploy/kubernetes/deployment.yaml"))
    parser.add_argument("--connections", type=int, default=10000)
    parser.add_argument("--header-bytes", type=int, default=16 * 1024 - 100)
    parser.add_argument("--complete", action="store_true",
                        help="end each header, so that the service answers it and keeps the connection")
    options = parser.parse_args()

    container = container_of(options.deployment)
    limit = quantity(container["resources"]["limits"]["memory"])
    env = {k: v for k, v in os.environ.items() if not k.startswith("VISAGEN_")}
    for variable in container.get("env", []):
        env[variable["name"]] = str(variable.get("value", ""))
    args = [str(a) for a in container.get("args", [])]
    # Only the address changes: a free port on loopback (the command line wins).
    args += ["-listen", "127.0.0.1:0"]
    cache = option(args, env, "cache-bytes", "64MiB")
    cache_bytes = quantity(cache.replace("KiB", "Ki").replace("MiB", "Mi").replace("GiB", "Gi"))

    # The clients' descriptors and the service's.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = options.connections + 1000
    if soft < wanted:
        try:
            # Above the hard limit only for root.
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(wanted, hard)))
        except (ValueError, OSError):
            try:
                resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
            except (ValueError, OSError):
                pass
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        fail("%d file descriptors allow fewer than %d connections; raise the hard limit" % (soft, wanted))

    print("check_memory: %s %s (from %s), limit %d MiB" %
          (options.server, " ".join(args), os.path.relpath(options.deployment, ROOT), limit >> 20))
    print("check_memory: environment: " + " ".join("%s=%s" % (k, v) for k, v in sorted(env.items())
                                                    if k.startswith("VISAGEN_")))
    server = subprocess.Popen([options.server] + args, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    clients = []
    try:
        port = None
        deadline = time.monotonic() + 20
        while port is None and time.monotonic() < deadline:
            line = server.stderr.readline()
            if not line:
                fail("the service ended before it listened")
            match = re.search(r"listening on 127\.0\.0\.1:([0-9]+)", line)
            port = int(match.group(1)) if match else None
        if port is None:
            fail("the service did not say where it listens")
        threading.Thread(target=lambda: [None for _ in server.stderr], daemon=True).start()
        metrics(port)
        before = rss_bytes(server.pid)

        # A burst of the largest PNG and WebP pictures on every render
        # thread at once: what drawing takes beyond the connections.
        size = int(option(args, env, "max-png-size", "1024"))
        render_peak = [before]
        rendering = [True]

        def sample_renders():
            while rendering[0]:
                render_peak[0] = max(render_peak[0], rss_bytes(server.pid))
                time.sleep(0.005)

        def draw(client):
            for i in range(6):
                for extension in ("png", "webp"):
                    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                        s.sendall(b"GET /v1/burst-%d-%d.%s?size=%d&background=ff000080 HTTP/1.1\r\n"
                                  b"Host: m\r\nConnection: close\r\n\r\n" % (client, i, extension.encode(), size))
                        while s.recv(65536):
                            pass
        sampler = threading.Thread(target=sample_renders, daemon=True)
        sampler.start()
        drawers = [threading.Thread(target=draw, args=(c,)) for c in range(8)]
        for t in drawers:
            t.start()
        for t in drawers:
            t.join()
        rendering[0] = False
        sampler.join()
        time.sleep(0.5)
        # The cache now holds the burst's pictures; the flood starts from here.
        before = rss_bytes(server.pid)

        peak = [before]
        sampling = [True]

        def sample():
            while sampling[0]:
                peak[0] = max(peak[0], rss_bytes(server.pid))
                time.sleep(0.02)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        # Connect in batches that the listen backlog takes; then every
        # connection sends its unfinished header.
        prefix = b"GET /v1/memory.png HTTP/1.1\r\nHost: m\r\nX-Fill: "
        end = b"\r\n\r\n" if options.complete else b""
        payload = prefix + b"a" * (options.header_bytes - len(prefix) - len(end)) + end
        selector = selectors.DefaultSelector()
        started = time.monotonic()
        pending = {}
        for i in range(options.connections):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            clients.append(s)
            pending[s.fileno()] = [s, memoryview(payload)]
            selector.register(s, selectors.EVENT_WRITE)
            if i % 500 == 499:
                time.sleep(0.02)
        sent_all = time.monotonic() + 30
        while pending and time.monotonic() < sent_all:
            for key, _ in selector.select(timeout=0.5):
                entry = pending.get(key.fd)
                if entry is None:
                    continue
                try:
                    n = entry[0].send(entry[1])
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    n = len(entry[1])  # refused or reset: counted below
                entry[1] = entry[1][n:]
                if not entry[1]:
                    selector.unregister(entry[0])
                    del pending[key.fd]
        flooded = time.monotonic() - started
        time.sleep(1.0)
        held = 0
        for s in clients:
            try:
                # Closed or refused, or with --complete answered and kept.
                data = s.recv(16, socket.MSG_PEEK)
                held += 1 if options.complete and data.startswith(b"HTTP/1.1 200 ") else 0
            except BlockingIOError:
                held += 1
            except OSError:
                pass
        during = rss_bytes(server.pid)
        sampling[0] = False
        sampler.join()
        for s in clients:
            s.close()
        clients = []
        # The service gives back what the connections took once they are gone.
        time.sleep(3.0)
        after = rss_bytes(server.pid)
        values = metrics(port)
        room = max(0, cache_bytes - int(values.get("visagen_cache_bytes", 0)))
    finally:
        for s in clients:
            s.close()
        server.send_signal(signal.SIGKILL)
        server.wait()

    mib = lambda n: "%.1f MiB" % (n / (1 << 20))
    print("check_memory: %d connections opened and sent %d-byte headers in %.1f s; the service held %d of them" %
          (options.connections, options.header_bytes, flooded, held))
    print("check_memory: RSS before %s, peak %s, with them %s, 3 s after they closed %s" %
          (mib(before), mib(peak[0]), mib(during), mib(after)))
    if held:
        print("check_memory: %.1f KiB a held connection" % ((peak[0] - before) / held / 1024))
    drawing = max(0, render_peak[0] - before)
    print("check_memory: drawing %d px PNG and WebP on every render thread at once took up to %s more" %
          (size, mib(drawing)))
    total = peak[0] + room + drawing
    print("check_memory: peak %s + cache room %s + drawing %s = %s of the %s limit" %
          (mib(peak[0]), mib(room), mib(drawing), mib(total), mib(limit)))
    if pending:
        fail("%d connections could not send their header" % len(pending))
    if total >= limit:
        fail("the peak, the cache's room and the drawing exceed the container's memory limit")
    if after > before + (peak[0] - before) // 4:
        fail("less than three quarters of the connections' memory was given back")
    print("check_memory: ok")


if __name__ == "__main__":
    main()
