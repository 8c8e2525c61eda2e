"""The boundary benchmark: how well the curves kept on natural photographs
match the boundaries people drew (the Berkeley protocol).

    bench/boundaries.py [--split val] [--data DIR] [--build DIR] [--jobs N]
                        [--limit N] [--detectors NAME,...] [--pixthresh ARGS]
                        [--enlarge K]

Each photograph of the split is given to every detector; the machine's map
is thinned and its pixels paired one to one with each person's, within
0.0075 x the image's diagonal (bench/boundary_score, built with
PIXCHAIN_BENCH). Precision is the machine pixels paired with someone over
all machine pixels, recall the people's pixels paired over all of theirs,
both from counts summed over the split; F = 2PR / (P + R). A detector with a
threshold (pixedge's map) gives ODS (one threshold for the whole split) and
OIS (each image at its best). Prints a table; the counts go to
bench/work/boundaries-SPLIT.json.

Detectors: pixthresh-e (pixthresh -e with its defaults, or --pixthresh
ARGS), pixedge (its map, swept), the same with the fast detector
(pixthresh-e-fast, pixedge-fast: -E fast), and the peers where they are installed:
canny-median and canny-otsu (OpenCV's Canny with the two automatic recipes,
thresholds at 0.67 and 1.33 x the median grey level, or at 0.5 and 1 x
Otsu's threshold, after a Gaussian of sigma 1.5),
canny-best (OpenCV's Canny at each of a grid of fixed settings, the best for
the split: optimistic), skimage-canny (scikit-image's canny, defaults).

--enlarge K gives our detectors each photograph enlarged K times (Lanczos,
PIL), as a camera's photograph of the same scene would be, and brings
their maps back to the photograph's grid before scoring: a pixel is on
when any pixel of its K x K block is (pixedge's map: the block's largest
value). The peers are left out.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from bsds_layout import humans_of

ROOT = Path(__file__).resolve().parents[1]
THRESHOLDS = list(range(1, 256, 6))
CANNY_GRID = [(sigma, high) for sigma in (1.0, 2.0, 3.0) for high in (20, 30, 40, 55, 70, 90, 110, 140, 180, 230)]


def score(build, thresholds, machine_map, humans):
    """Counts per threshold: {t: (machine_paired, machine, human_paired, human)}."""
    done = subprocess.run([str(build / "bench" / "boundary_score"), ",".join(map(str, thresholds)), str(machine_map), *map(str, humans)],
                          capture_output=True, text=True, check=True)
    counts = {}
    for line in done.stdout.split("\n"):
        if line:
            t, *numbers = map(int, line.split())
            counts[t] = numbers
    return counts


def write_pgm(path, array):
    height, width = array.shape
    Path(path).write_bytes(b"P5 %d %d 255\n" % (width, height) + array.astype("uint8").tobytes())


def block_max(path, k):
    """The map at `path` brought back by K: each pixel the largest of its K x K block."""
    if k == 1:
        return path
    import numpy as np
    from PIL import Image
    with Image.open(path) as image:
        m = np.asarray(image)
    h, w = m.shape[0] // k, m.shape[1] // k
    reduced = m[: h * k, : w * k].reshape(h, k, w, k).max(axis=(1, 3))
    write_pgm(path, reduced)
    return path


def run_photo(detectors, photo, build, work, pixthresh_args, enlarge=1):
    """Every detector's counts on one photograph: {detector: {setting: {t: counts}}}."""
    humans = humans_of(photo)
    out = {}
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        scratch = Path(scratch)
        given = photo
        if enlarge > 1:
            from PIL import Image
            with Image.open(photo) as image:
                given = scratch / (photo.stem + ".png")
                image.resize((image.width * enlarge, image.height * enlarge), Image.LANCZOS).save(given, compress_level=1)
        for name, flags in (("pixthresh-e", []), ("pixthresh-e-fast", ["-E", "fast"])):
            if name in detectors:
                outdir = scratch / name
                subprocess.run([str(build / "pixthresh"), "-e", "-q", *flags, *pixthresh_args, str(given), str(outdir)], check=True)
                out[name] = {"": score(build, [1], block_max(outdir / (photo.stem + ".kept.pgm"), enlarge), humans)}
        for name, flags in (("pixedge", []), ("pixedge-fast", ["-E", "fast"])):
            if name in detectors:
                subprocess.run([str(build / "pixedge"), *flags, str(given), str(scratch / "edges.pgm")], check=True)
                out[name] = {"": score(build, THRESHOLDS, block_max(scratch / "edges.pgm", enlarge), humans)}
        if enlarge > 1:
            return out
        canny = [d for d in detectors if d.startswith("canny")]
        if canny:
            import cv2
            import numpy as np
            grey = cv2.imread(str(photo), cv2.IMREAD_GRAYSCALE)
            settings = {}
            # The recipes smooth first, as their users do (sigma 1.5).
            if "canny-median" in canny:
                blurred = cv2.GaussianBlur(grey, (0, 0), 1.5)
                v = float(np.median(blurred))
                settings[("canny-median", "")] = cv2.Canny(blurred, int(max(0, 0.67 * v)), int(min(255, 1.33 * v)))
            if "canny-otsu" in canny:
                blurred = cv2.GaussianBlur(grey, (0, 0), 1.5)
                high, _ = cv2.threshold(blurred, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
                settings[("canny-otsu", "")] = cv2.Canny(blurred, 0.5 * high, high)
            if "canny-best" in canny:
                for sigma, high in CANNY_GRID:
                    blurred = cv2.GaussianBlur(grey, (0, 0), sigma)
                    settings[("canny-best", f"{sigma:g}/{high}")] = cv2.Canny(blurred, 0.4 * high, high)
            for (name, setting), edges in settings.items():
                path = scratch / "canny.pgm"
                write_pgm(path, (edges > 0) * 255)
                out.setdefault(name, {})[setting] = score(build, [1], path, humans)
        if "skimage-canny" in detectors:
            import numpy as np
            import skimage.color
            import skimage.feature
            import skimage.io
            image = skimage.io.imread(str(photo))
            grey = skimage.color.rgb2gray(image) if image.ndim == 3 else image
            path = scratch / "skimage.pgm"
            write_pgm(path, skimage.feature.canny(grey) * 255)
            out["skimage-canny"] = {"": score(build, [1], path, humans)}
    return out


def f_measure(paired_machine, machine, paired_human, human):
    p = paired_machine / machine if machine else 0.0
    r = paired_human / human if human else 0.0
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def summarise(results, detector):
    """(P, R, F, setting) at the best single setting and threshold for the
    split (ODS), and F with each image at its best (OIS)."""
    photos = [r[detector] for r in results.values() if detector in r]
    keys = {(s, t) for r in photos for s, ts in r.items() for t in ts}
    best = None
    for key in sorted(keys, key=str):
        totals = [0, 0, 0, 0]
        for r in photos:
            for i, v in enumerate(r[key[0]][key[1]]):
                totals[i] += v
        p, rec, f = f_measure(*totals)
        if best is None or f > best[2]:
            best = (p, rec, f, key)
    totals = [0, 0, 0, 0]
    for r in photos:
        image_best = max(((s, t) for s, ts in r.items() for t in ts), key=lambda k: f_measure(*r[k[0]][k[1]])[2])
        for i, v in enumerate(r[image_best[0]][image_best[1]]):
            totals[i] += v
    return best, f_measure(*totals)[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--split", default="val", choices=["train", "val"])
    parser.add_argument("--data", default=str(ROOT.parent / "shared" / "data" / "bsds"))
    parser.add_argument("--build", default=str(ROOT / "build-bench"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--limit", type=int, default=0, help="the first N photographs only")
    parser.add_argument("--detectors", default="pixthresh-e,pixedge,pixthresh-e-fast,pixedge-fast,canny-median,canny-otsu,canny-best,skimage-canny")
    parser.add_argument("--pixthresh", default="", help="options for pixthresh -e, as one string")
    parser.add_argument("--enlarge", type=int, default=1, help="give our detectors each photograph enlarged K times")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    photos = sorted((Path(args.data) / args.split).glob("*.jpg"))
    if args.limit:
        photos = photos[: args.limit]
    detectors = args.detectors.split(",")
    if args.enlarge > 1:
        detectors = [d for d in detectors if d.startswith("pix")]
    for peer, module in (("canny", "cv2"), ("skimage-canny", "skimage")):
        try:
            __import__(module)
        except ImportError:
            print(f"{module} not installed: no {peer}", file=sys.stderr)
            detectors = [d for d in detectors if not d.startswith(peer)]
    work = ROOT / "bench" / "work"
    work.mkdir(parents=True, exist_ok=True)
    with ThreadPoolExecutor(args.jobs) as pool:
        done = pool.map(lambda p: (p.stem, run_photo(detectors, p, build, work, args.pixthresh.split(), args.enlarge)), photos)
        results = dict(done)
    enlarged = f"-x{args.enlarge}" if args.enlarge > 1 else ""
    (work / f"boundaries-{args.split}{enlarged}.json").write_text(json.dumps(results))
    times = f", enlarged {args.enlarge} x" if args.enlarge > 1 else ""
    print(f"| {len(photos)} photographs of {args.split}{times} | precision | recall | F (ODS) | OIS F | best setting |")
    print("|---|---:|---:|---:|---:|---|")
    for detector in detectors:
        (p, r, f, (setting, t)), ois = summarise(results, detector)
        where = ", ".join(x for x in (setting, f"t {t}" if len(THRESHOLDS) > 1 and detector.startswith("pixedge") else "") if x)
        print(f"| {detector} | {p:.3f} | {r:.3f} | {f:.4f} | {ois:.4f} | {where} |")


if __name__ == "__main__":
    main()
