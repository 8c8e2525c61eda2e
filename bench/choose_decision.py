"""Chooses pixthresh -e's decision for one detector's maps, on a split of
the boundary data set, by the benchmark's score (bench/boundaries.py).

    bench/choose_decision.py [--split train] [--detector learned|fast]
                             [--med 10,20,...] [--dev 25,50,...] [--median-factors 1,2]
                             [--floors 0,26,...] [--gammas 1,0.5,...]
                             [--data DIR] [--build DIR] [--jobs N] [--limit N]

Each photograph's map is made once (pixedge -E DETECTOR); then for each
point of the grid pixthresh keeps its lists of all the maps in one batch
(-D MED DEV -F 1, or the robust line of -m FACTOR), and the kept maps are
scored as the benchmark scores them, counts summed over the split. Prints
precision, recall and F for each point, the best last.

--floors and --gammas try other maps made from the same ones before the
decision (each pair a map of its own): pixels of a value below the floor
dropped, and the values v kept mapped to 1 + round(254 ((v - 1) / 254)^gamma).
The learned detector's floor (learned_edges.hpp, kLeastValue 46) was chosen
so, on maps made before it, whose values started at 1:
    --med 38,40,42,44,46,48,50 --dev 0,10 --floors 0,38,40,42,44,46,48,50
"""
import argparse
import os
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from boundaries import ROOT, f_measure, humans_of, score, write_pgm


def remapped(maps, folder, floor, gamma):
    import numpy as np
    from PIL import Image
    folder.mkdir()
    out = []
    for m in maps:
        v = np.asarray(Image.open(m)).astype(np.float64)
        kept = v >= max(floor, 1)
        v = np.where(kept, 1 + np.round(254 * (np.maximum(v - 1, 0) / 254) ** gamma), 0)
        out.append(folder / m.name)
        write_pgm(out[-1], v)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--split", default="train", choices=["train", "val"])
    parser.add_argument("--detector", default="learned", choices=["learned", "fast"])
    parser.add_argument("--med", default="10,20,30,40,50,60")
    parser.add_argument("--dev", default="0,25,50,75,100,150")
    parser.add_argument("--median-factors", default="")
    parser.add_argument("--floors", default="0")
    parser.add_argument("--gammas", default="1")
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
        for floor, gamma in [(int(f), float(g)) for f in args.floors.split(",") for g in args.gammas.split(",")]:
            plain = (floor, gamma) == (0, 1.0)
            variant = maps if plain else remapped(maps, scratch / f"maps-{floor}-{gamma}", floor, gamma)
            label = "" if plain else f"floor {floor} gamma {gamma:g} "
            for point in grid:
                outdir = scratch / "out"
                subprocess.run([str(build / "pixthresh"), "-q", "-j", str(args.jobs), "-t", "1", *point, *map(str, variant), str(outdir)],
                               check=True)
                counts = pool.map(lambda p: score(build, [1], outdir / (p.stem + ".kept.pgm"), humans_of(p))[1], photos)
                totals = [sum(c) for c in zip(*counts)]
                p, r, f = f_measure(*totals)
                rows.append((f, p, r, label + " ".join(point)))
                print(f"{label + ' '.join(point):44s} P {p:.3f} R {r:.3f} F {f:.4f}", flush=True)
                subprocess.run(["rm", "-rf", str(outdir)], check=True)
    f, p, r, point = max(rows)
    print(f"best on {args.split} ({len(photos)} photographs, {args.detector}): {point}: P {p:.3f} R {r:.3f} F {f:.4f}")


if __name__ == "__main__":
    main()
