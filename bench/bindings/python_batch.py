"""A batch of identicons from Python: COUNT ids ("user-0" ...), each drawn
as a SIZE-px FORMAT picture, in one loop or by THREADS threads at once
(drawing releases the GIL), with the rate printed. The pictures are kept in
memory only (their bytes are counted), so that the disk is not measured.

    PYTHONPATH=build/dev/python/site /usr/bin/python3 bench/bindings/python_batch.py \\
        [COUNT (1000000)] [FORMAT (svg)] [SIZE (64)] [THREADS (1)]
"""

import sys
import time
from concurrent.futures import ThreadPoolExecutor

import visagen

count = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
draw = {"svg": visagen.svg, "png": visagen.png}[sys.argv[2] if len(sys.argv) > 2 else "svg"]
size = int(sys.argv[3]) if len(sys.argv) > 3 else 64
threads = int(sys.argv[4]) if len(sys.argv) > 4 else 1


def batch(ids):
    total = 0
    for i in ids:
        total += len(draw(f"user-{i}", size))
    return total


start = time.perf_counter()
if threads == 1:
    total = batch(range(count))
else:
    step = 1000
    with ThreadPoolExecutor(max_workers=threads) as pool:
        total = sum(pool.map(lambda first: batch(range(first, min(first + step, count))), range(0, count, step)))
seconds = time.perf_counter() - start
print(f"{count} {draw.__name__} pictures of {size} px on {threads} thread(s): {seconds:.1f} s, "
      f"{count / seconds:,.0f} a second, {total / count:.0f} bytes each")
