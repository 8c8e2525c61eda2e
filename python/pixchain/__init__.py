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
from typing import Any, Optional

import numpy as np

from ._core import (
    Chain,
    Chains,
    Threshold,
    __version__,
    decision_line,
    keep,
    read_pgm,
    threshold,
    trace,
    write_pixel_lists,
    write_stats,
    write_super,
)
from ._core import _detect_edges, _read_image


class Image(np.ndarray):
    """The samples of an image file, as read_image gives them.

    A numpy array (rows x columns for grey, rows x columns x 3 for colour,
    uint8 or uint16) that also carries `max_value`, the largest sample of
    its format (255, 65535, or a PGM's own maximum), so that detect_edges
    scales it as pixedge does.
    """

    max_value: Optional[float]

    def __new__(cls, samples: Any, max_value: Optional[float] = None) -> "Image":
        image = np.asarray(samples).view(cls)
        image.max_value = max_value
        return image

    def __array_finalize__(self, obj: Any) -> None:
        self.max_value = getattr(obj, "max_value", None)


def read_image(path: str) -> Image:
    """Reads a photograph: its samples as the file holds them.

    PGM and PPM (P2, P3, P5, P6, maximum value up to 65535), PNG (grey,
    grey with alpha, RGB, RGBA, palette; 1 to 16 bits; interlaced or not),
    JPEG (baseline and progressive, grey and colour) and TIFF (one page of
    8 or 16-bit grey or RGB, strips or tiles), told by the first bytes. Grey gives rows x columns, colour rows x
    columns x 3 (R, G, B); alpha is dropped, a palette expanded, samples of
    1 to 8 bits are uint8, deeper ones uint16. The result is an Image: an
    array that also carries the format's largest sample.

    Raises
    ------
    OSError
        When the file cannot be opened.
    ValueError
        When it is no such image, is cut short or lies about its size.
    MemoryError
        When the image needs more memory than the process may have.
    """
    samples, max_value = _read_image(path)
    return Image(samples, max_value)


def detect_edges(
    image: Any, *, sigma: float = 2.0, noise_factor: float = 2.0, max_value: Optional[float] = None
) -> Any:
    """A boundary map of an image, as pixedge makes it: uint8, 0 = no edge.

    Each value, 1 to 255, is 1 + 255 x the probability that a person would
    draw a boundary there, by a small model learned on natural photographs
    from oriented brightness, colour and texture contrast at several scales,
    after non-maximum suppression; pixels that the image's own noise would
    give (below `noise_factor` noise strengths) are dropped. `sigma` (above
    0, at most 100) is the scale of the orientation's smoothing. `image` is
    any 2-D array of numbers, or 3-D of 3 or 4 channels (R, G, B; alpha is
    dropped), of any strides; it is read a row at a time, never copied.
    `max_value` is its largest possible sample: by default an Image's own
    (read_image's), else 255 for uint8, 65535 for other integers, and the
    array's maximum for floats. The map is byte for byte pixedge's on the
    same file: ``detect_edges(read_image(p))``.

    Raises
    ------
    ValueError
        For a sigma or factor that is not a positive number, an array that
        is no image, or a sample that is not finite (the message says
        where).

    >>> import numpy as np, pixchain
    >>> step = np.zeros((16, 16), np.uint8); step[:, 8:] = 200
    >>> sorted(set(np.nonzero(pixchain.detect_edges(step))[1].tolist()))
    [8]
    """
    if max_value is None:
        max_value = getattr(image, "max_value", None)
    return _detect_edges(np.asarray(image), sigma, noise_factor, max_value)


__all__ = [
    "Chain",
    "Chains",
    "Image",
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
