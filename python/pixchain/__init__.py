"""pixchain: ordered pixel chains of edge maps, and which of them to keep.

Links the edge pixels of a map (a 2-D uint8 array: 0 is no edge, any other
value an edge pixel and its magnitude) into ordered chains, open curves
from an end point and closed curves, and decides with a robust line in the
plane of length against mean magnitude which chains are worth keeping.
Results are byte for byte those of the pixchain programs.

>>> import numpy as np, pixchain
>>> edges = np.zeros((6, 9), np.uint8)
>>> edges[2, 1:8] = 200                        # a strong line
>>> edges[4, 2:5] = 20                         # a weak one
>>> chains = pixchain.trace(edges)
>>> chains.lengths.tolist(), chains.means.tolist()
([7, 3], [200, 20])
>>> pixchain.keep(chains, linear=(0, 100, 10, 100)).tolist()
[True, False]
"""
from ._core import (
    Chain,
    Chains,
    Threshold,
    __version__,
    decision_line,
    detect_edges,
    keep,
    read_image,
    read_pgm,
    threshold,
    trace,
    write_pixel_lists,
    write_stats,
    write_super,
)

__all__ = [
    "Chain",
    "Chains",
    "Threshold",
    "__version__",
    "decision_line",
    "detect_edges",
    "keep",
    "read_image",
    "read_pgm",
    "threshold",
    "trace",
    "write_pixel_lists",
    "write_stats",
    "write_super",
]
