"""The Python route from a photograph to its edge map, for its peak memory:
read_image, then detect_edges, as a user would write them.

    image_memory.py IMAGE
"""
import sys

import pixchain

image = pixchain.read_image(sys.argv[1])
edges = pixchain.detect_edges(image)
print(int((edges > 0).sum()))
