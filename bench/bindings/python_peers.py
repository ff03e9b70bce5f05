"""Python's visagen.png(value, 64) per call, side by side with pydenticon
(Debian's python3-pydenticon) and with the C++ library doing the same work
(Generate + ToPNG at 64 px, BM_GenerateToPNG/64 of visagen_bench): ROUNDS
rounds in turns on one core, the median of each reported, and the package's
overhead per call over the library. Then the same calls from 1 and from
THREADS threads, which draw in parallel because drawing releases the GIL.

    bench/bindings/python_peers.sh [ROUNDS] [THREADS]

Arguments: ROUNDS THREADS VISAGEN_BENCH; it runs on the last THREADS cores.
"""

import hashlib
import json
import os
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import pydenticon

import visagen

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
THREADS = int(sys.argv[2]) if len(sys.argv) > 2 else 4
BENCH = sys.argv[3]
CORES = sorted(os.sched_getaffinity(0))[-THREADS:]
os.sched_setaffinity(0, {CORES[-1]})  # the rounds in turns, and the C++ benchmark they start: one core
VALUES = [f"user-{i}@example.com" for i in range(1024)]  # the values of visagen_bench


def per_call(function, calls):
    start = time.perf_counter()
    for i in range(calls):
        function(VALUES[i & 1023])
    return (time.perf_counter() - start) / calls * 1e6


def library_times():
    """Microseconds per call of the C++ library: 64-px PNG, 200-px SVG."""
    out = subprocess.run([BENCH, "--benchmark_filter=^BM_GenerateTo(PNG/64|SVG/200)$", "--benchmark_min_time=0.3",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    runs = {b["name"]: b for b in json.loads(out)["benchmarks"] if b["run_type"] == "iteration"}
    scale = {"us": 1.0, "ns": 1e-3, "ms": 1e3}
    return [runs[name]["real_time"] * scale[runs[name]["time_unit"]]
            for name in ("BM_GenerateToPNG/64", "BM_GenerateToSVG/200")]


peer = pydenticon.Generator(5, 5, digest=hashlib.sha1,
                            foreground=["rgb(45,79,255)", "rgb(254,180,44)", "rgb(226,121,234)",
                                        "rgb(30,179,253)", "rgb(232,77,65)"],
                            background="rgb(224,224,224)")


def ours(value):
    return visagen.png(value, 64)


def ours_svg(value):
    return visagen.svg(value, 200)


def theirs(value):
    return peer.generate(value, 64, 64, output_format="png")


per_call(ours, 1000)  # warm-up
per_call(theirs, 200)
results = {"library": [], "ours": [], "pydenticon": [], "library svg": [], "ours svg": []}
for _ in range(ROUNDS):
    png_time, svg_time = library_times()
    results["library"].append(png_time)
    results["library svg"].append(svg_time)
    results["ours"].append(per_call(ours, 4000))
    results["pydenticon"].append(per_call(theirs, 2000))
    results["ours svg"].append(per_call(ours_svg, 200000))
m = {name: statistics.median(times) for name, times in results.items()}


def overhead(name):
    return f"the package adds {m[name] - m['library' + name[4:]]:+.2f} us a call"


print(f"Per call, median of {ROUNDS} rounds in turns on one core, values user-N@example.com:")
print(f"  64-px PNG:  C++ library {m['library']:7.1f} us   visagen.png {m['ours']:7.1f} us ({overhead('ours')})"
      f"   pydenticon {m['pydenticon']:7.1f} us (pydenticon / visagen = {m['pydenticon'] / m['ours']:.2f})")
print(f"  200-px SVG: C++ library {m['library svg']:7.2f} us   visagen.svg {m['ours svg']:7.2f} us "
      f"({overhead('ours svg')})")

os.sched_setaffinity(0, set(CORES))
calls = 20000
for threads in (1, THREADS):
    rates = []
    for _ in range(3):
        start = time.perf_counter()
        with ThreadPoolExecutor(max_workers=threads) as pool:
            list(pool.map(lambda i: visagen.png(VALUES[i & 1023], 64), range(calls), chunksize=256))
        rates.append(calls / (time.perf_counter() - start))
    print(f"  64-px PNG from {threads} thread(s) on {threads} core(s): {statistics.median(rates):6.0f} a second "
          "(median of 3)")
