# The Python peer of bench/side_by_side.sh: pydenticon (Debian's
# python3-pydenticon, with Pillow) making PNG identicons of its own 5 x 5
# grid, timed as that script times visagen: a new value on every call, out
# of 100,000 distinct ones.
#
#   python3 pydenticon_peer.py SIZES MS FIRST
#
# For each size of the comma-separated SIZES: a warm-up, then calls for about
# MS milliseconds, values from number FIRST on; prints "SIZE NS-PER-CALL".
import hashlib
import sys
import time

import pydenticon

sizes = [int(s) for s in sys.argv[1].split(",")]
budget = int(float(sys.argv[2]) * 1e6)
counter = int(sys.argv[3])
generator = pydenticon.Generator(5, 5, digest=hashlib.sha1,
                                 foreground=["rgb(45,79,255)", "rgb(254,180,44)", "rgb(226,121,234)",
                                             "rgb(30,179,253)", "rgb(232,77,65)"],
                                 background="rgb(224,224,224)")


# Made beforehand, as visagen's side does: the timing is of the library alone.
values = ["user-%d@example.com" % i for i in range(100000)]


def make(size):
    global counter
    value = values[counter % 100000]
    counter += 1
    return len(generator.generate(value, size, size, output_format="png"))


sink = 0
for size in sizes:
    warm_up = time.perf_counter_ns() + budget // 4
    while time.perf_counter_ns() < warm_up:
        sink += make(size)
    calls = 0
    start = time.perf_counter_ns()
    now = start
    while now - start < budget:
        for _ in range(4):
            sink += make(size)
        calls += 4
        now = time.perf_counter_ns()
    print("%d %d" % (size, (now - start) // calls))
if sink == 0:
    raise SystemExit("nothing made")
