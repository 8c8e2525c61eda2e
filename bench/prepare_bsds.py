"""Converts the Berkeley Segmentation Data Set 500 (BSDS500, the Berkeley
computer vision group; Arbelaez, Maire, Fowlkes and Malik, "Contour
Detection and Hierarchical Image Segmentation", IEEE TPAMI 2011) from the
layout it is published in to the one the bench scripts read.

    bench/prepare_bsds.py SOURCE DEST [--splits train,val]

SOURCE is the folder holding BSDS500/data/ (images/SPLIT/NAME.jpg and
groundTruth/SPLIT/NAME.mat, a MATLAB cell array `groundTruth` with one struct
per person, its `Boundaries` a 0/1 map). DEST gets SPLIT/NAME.jpg (the same
bytes) and SPLIT/NAME.humanK.png, the K-th person's boundaries as a 1-bit PNG,
K from 1 in the file's order (bench/bsds_layout.py). The test split is left
out by default: the project is scored on it and never tunes on it.
Needs scipy (Debian python3-scipy) and PIL.
"""
import argparse
import shutil
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bsds_layout import HUMAN_SUFFIX  # noqa: E402


def boundaries_of(mat_path):
    """Each person's boundary map (bool, H x W), in the file's order."""
    import scipy.io
    cells = scipy.io.loadmat(str(mat_path))["groundTruth"]
    return [np.asarray(cells[0, k]["Boundaries"][0, 0]) != 0 for k in range(cells.shape[1])]


def convert_split(source, dest, split):
    data = Path(source) / "BSDS500" / "data"
    images = sorted((data / "images" / split).glob("*.jpg"))
    if not images:
        sys.exit(f"prepare_bsds: no photographs in {data / 'images' / split}")
    out = Path(dest) / split
    out.mkdir(parents=True, exist_ok=True)
    for image in images:
        shutil.copyfile(image, out / image.name)
        for k, drawn in enumerate(boundaries_of(data / "groundTruth" / split / (image.stem + ".mat")), 1):
            Image.fromarray(drawn).convert("1").save(out / (image.stem + HUMAN_SUFFIX.format(k)))
    return len(images)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source")
    parser.add_argument("dest")
    parser.add_argument("--splits", default="train,val")
    args = parser.parse_args()
    for split in args.splits.split(","):
        print(f"{split}: {convert_split(args.source, args.dest, split)} photographs")


if __name__ == "__main__":
    main()
