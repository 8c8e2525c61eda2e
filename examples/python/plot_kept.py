"""Draws the curves worth keeping over an edge map, or over a photograph.

    python3 plot_kept.py MAP.pgm OUT.png          # pixthresh's job
    python3 plot_kept.py -e PHOTO OUT.png         # pixthresh -e's job
"""
import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

import pixchain

parser = argparse.ArgumentParser(description="Draws the curves worth keeping over an edge map, or over a photograph.")
parser.add_argument("-e", dest="photograph", action="store_true", help="INPUT is a photograph: its edge map first, as pixthresh -e")
parser.add_argument("input", metavar="INPUT", help="the edge map (binary PGM), or the photograph with -e")
parser.add_argument("out", metavar="OUT.png", help="the picture to write")
args = parser.parse_args()  # a usage line and status 2 when they are wrong

if args.photograph:
    background = pixchain.read_image(args.input)
    job = pixchain.threshold(pixchain.detect_edges(background), significance=pixchain.PHOTOGRAPH_SIGNIFICANCE)
else:
    background = pixchain.read_pgm(args.input)
    job = pixchain.threshold(background)  # trace, the robust line, keep
plt.imshow(background, cmap="gray")
for chain in job.kept_chains:
    x, y = chain.points.T  # column, row from the top
    plt.plot(x, y, linewidth=0.8)
plt.title(f"{len(job.kept_chains)} of {len(job.chains)} chains kept")
plt.savefig(args.out, dpi=150)
