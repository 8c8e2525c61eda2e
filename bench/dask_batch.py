"""Times pixthresh's whole job over a batch of maps on a Dask LocalCluster.

    dask_batch.py WORKERS OUTDIR MAP...

Prints the milliseconds from the first map handed out to the last result
gathered (the cluster's start, a second or two, is not counted: a real
cluster is started once for many batches), and fails when any map failed.
"""
import sys
import time

import distributed

import pixchain


def main() -> None:
    workers, outdir, maps = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        client.gather(client.map(pixchain.pixthresh, maps[:workers], outdir=outdir, pure=False))  # warm the workers
        start = time.perf_counter()
        results = client.gather(client.map(pixchain.pixthresh, maps, outdir=outdir, pure=False))
        elapsed = time.perf_counter() - start
    failed = [r for r in results if r["failure"]]
    if failed:
        sys.exit(f"{len(failed)} maps failed, the first: {failed[0]}")
    print(f"{elapsed * 1000:.2f}")


if __name__ == "__main__":
    main()
