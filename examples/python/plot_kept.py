"""Traces an edge map and draws the chains it keeps over it.

    python3 plot_kept.py MAP.pgm OUT.png
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

import pixchain

edges = pixchain.read_pgm(sys.argv[1])
job = pixchain.threshold(edges)  # trace, the robust line, keep
plt.imshow(edges, cmap="gray")
for chain in job.kept_chains:
    x, y = chain.points.T
    plt.plot(x, y, linewidth=0.8)
plt.title(f"{len(job.kept_chains)} of {len(job.chains)} chains kept")
plt.savefig(sys.argv[2], dpi=150)
