"""The Python route from a photograph to its edge map, for its time and
peak memory: read_image, then detect_edges, as a user would write them, or
detect_edges of the file's path (--path), on as many threads as pixedge
takes by default (the processors).

    image_memory.py [--path] IMAGE
"""
import os
import sys

import numpy as np
import pixchain

threads = os.cpu_count() or 1
if sys.argv[1] == "--path":
    edges = pixchain.detect_edges(sys.argv[2], threads=threads)
else:
    edges = pixchain.detect_edges(pixchain.read_image(sys.argv[1]), threads=threads)
print(int(np.count_nonzero(edges)))
