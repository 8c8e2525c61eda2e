"""In-process time of pixchain.trace() or pixchain.threshold() on a map,
the Python side of the comparison with bench/trace_time.cpp (same call,
same warm-up, same median).

    trace_time.py MAP RUNS [trace|threshold]   prints the median milliseconds of RUNS calls
"""
import statistics
import sys
import time

import pixchain


def main():
    edges = pixchain.read_pgm(sys.argv[1])
    runs = max(1, int(sys.argv[2]))
    call = (lambda: pixchain.threshold(edges).chains) if sys.argv[3:] == ["threshold"] else (lambda: pixchain.trace(edges))
    chains = len(call())
    ms = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        ms.append((time.perf_counter() - start) * 1000)
    print(f"{statistics.median_low(ms):.2f} {chains}")


main()
