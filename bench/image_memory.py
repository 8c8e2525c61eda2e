"""The Python route from a photograph to its edge map, for its peak memory:
read_image, then detect_edges, as a user would write them, on as many
threads as pixedge takes by default (the processors).

    image_memory.py IMAGE
"""
import os
import sys

import pixchain

image = pixchain.read_image(sys.argv[1])
edges = pixchain.detect_edges(image, threads=os.cpu_count() or 1)
print(int((edges > 0).sum()))
