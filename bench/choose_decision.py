"""Chooses pixthresh -e's decision for one detector's maps, on a split of
the boundary data set, by the benchmark's score (bench/boundaries.py).

    bench/choose_decision.py [--split train] [--detector learned|fast]
                             [--med 10,20,...] [--dev 25,50,...] [--median-factors 1,2]
                             [--data DIR] [--build DIR] [--jobs N] [--limit N]

Each photograph's map is made once (pixedge -E DETECTOR); then for each
point of the grid pixthresh keeps its lists of all the maps in one batch
(-D MED DEV -F 1, or the robust line of -m FACTOR), and the kept maps are
scored as the benchmark scores them, counts summed over the split. Prints
precision, recall and F for each point, the best last.
"""
import argparse
import os
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from boundaries import ROOT, f_measure, humans_of, score


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--split", default="train", choices=["train", "val"])
    parser.add_argument("--detector", default="learned", choices=["learned", "fast"])
    parser.add_argument("--med", default="10,20,30,40,50,60")
    parser.add_argument("--dev", default="0,25,50,75,100,150")
    parser.add_argument("--median-factors", default="")
    parser.add_argument("--data", default=str(ROOT.parent / "shared" / "data" / "bsds"))
    parser.add_argument("--build", default=str(ROOT / "build-bench"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--limit", type=int, default=0)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    photos = sorted((Path(args.data) / args.split).glob("*.jpg"))
    if args.limit:
        photos = photos[: args.limit]
    work = ROOT / "bench" / "work"
    work.mkdir(parents=True, exist_ok=True)
    grid = [("-D", med, dev, "-F", "1") for med in args.med.split(",") for dev in args.dev.split(",")]
    grid += [("-m", m) for m in args.median_factors.split(",") if m]
    with tempfile.TemporaryDirectory(dir=work) as scratch, ThreadPoolExecutor(args.jobs) as pool:
        scratch = Path(scratch)
        maps = [scratch / "maps" / (p.stem + ".pgm") for p in photos]
        maps[0].parent.mkdir()
        list(pool.map(lambda pm: subprocess.run([str(build / "pixedge"), "-E", args.detector, "-t", "1", str(pm[0]), str(pm[1])], check=True),
                      zip(photos, maps)))
        rows = []
        for point in grid:
            outdir = scratch / "out"
            subprocess.run([str(build / "pixthresh"), "-q", "-j", str(args.jobs), "-t", "1", *point, *map(str, maps), str(outdir)], check=True)
            counts = pool.map(lambda p: score(build, [1], outdir / (p.stem + ".kept.pgm"), humans_of(p))[1], photos)
            totals = [sum(c) for c in zip(*counts)]
            p, r, f = f_measure(*totals)
            rows.append((f, p, r, " ".join(point)))
            print(f"{' '.join(point):24s} P {p:.3f} R {r:.3f} F {f:.4f}", flush=True)
            subprocess.run(["rm", "-rf", str(outdir)], check=True)
    f, p, r, point = max(rows)
    print(f"best on {args.split} ({len(photos)} photographs, {args.detector}): {point}: P {p:.3f} R {r:.3f} F {f:.4f}")


if __name__ == "__main__":
    main()
