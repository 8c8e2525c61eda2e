"""Draws the curves worth keeping over an edge map, or over a photograph.

    python3 plot_kept.py MAP.pgm OUT.png          # pixthresh's job
    python3 plot_kept.py -e PHOTO OUT.png         # pixthresh -e's job
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

import pixchain

photograph = sys.argv[1] == "-e"
path, out = sys.argv[-2], sys.argv[-1]
if photograph:
    background = pixchain.read_image(path)
    job = pixchain.threshold(pixchain.detect_edges(background), significance=pixchain.PHOTOGRAPH_SIGNIFICANCE)
else:
    background = pixchain.read_pgm(path)
    job = pixchain.threshold(background)  # trace, the robust line, keep
plt.imshow(background, cmap="gray")
for chain in job.kept_chains:
    x, y = chain.points.T  # column, row from the top
    plt.plot(x, y, linewidth=0.8)
plt.title(f"{len(job.kept_chains)} of {len(job.chains)} chains kept")
plt.savefig(out, dpi=150)
