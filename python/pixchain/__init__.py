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
import os
from typing import Any, Dict, Optional, Sequence, Tuple, Union

import numpy as np

from ._core import (
    FAST_PHOTOGRAPH_SIGNIFICANCE,
    PHOTOGRAPH_SIGNIFICANCE,
    BinaryMapWarning,
    Chain,
    Chains,
    Error,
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
from ._core import _detect_edges, _detect_edges_in_file, _pixthresh, _read_image

# The four numbers of a decision line: (xx1, yy1, xx2, yy2), as pixchain -d takes them.
DecisionLine = Tuple[float, float, float, float]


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


def read_image(path: Union[str, "os.PathLike[str]"]) -> Image:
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
        When the file cannot be opened: the system's own kind of it
        (FileNotFoundError, PermissionError...), with its errno and the path.
    ValueError
        When it is no such image, is cut short or lies about its size.
    MemoryError
        When the image needs more memory than the process may have.
    """
    samples, max_value = _read_image(path)
    return Image(samples, max_value)


def detect_edges(
    image: Any,
    *,
    detector: str = "learned",
    sigma: Optional[float] = None,
    noise_factor: Optional[float] = None,
    max_value: Optional[float] = None,
    threads: Optional[int] = None,
) -> Any:
    """A boundary map of an image, as pixedge makes it: uint8, 0 = no edge.

    Each value, 1 to 255, is 1 + floor(254 x the probability that a person
    would draw a boundary there), thinned to curves by non-maximum
    suppression. `detector` is pixedge -E: "learned" (a convolutional
    network learned on natural photographs, run at a working size of about
    481 pixels and its map brought back to the image's pixels) or "fast"
    (a small model of oriented brightness, colour and texture contrast at
    several scales; pixels that the image's own noise would give, below
    `noise_factor` noise strengths (default 2), are dropped, and `sigma`
    (above 0, at most 100, default 2) is the scale of the orientation's
    smoothing; they are the fast detector's only). `image` is
    any 2-D array of numbers, or 3-D of 3 or 4 channels (R, G, B; alpha is
    dropped), of any strides; it is read a row at a time, never copied.
    `max_value` is its largest possible sample: by default an Image's own
    (read_image's), else 255 for uint8, 1 for bool, and for other integers
    the range their samples hold: 255 when every sample is at most 255
    (an int64 array of 8-bit samples, say), else 65535 when at most 65535,
    else their largest; for floats the array's maximum (at least 1).
    Negative samples count as 0. The map is byte for byte pixedge's on the
    same file: ``detect_edges(read_image(p))``. `image` may also be the
    path of an image file (as read_image reads it, with the file's own
    largest sample): its rows are then detected as they are decoded, on
    `threads` as pixedge reads them, the same map without the whole image
    in memory first. `threads` is by default the processors the process
    may use (its affinity mask and cgroup CPU quota). With `threads` above
    1, an image of a megapixel or
    more of 8 or 16-bit unsigned samples is detected in strips of columns
    at once: the same map for every count.

    Raises
    ------
    ValueError
        For an unknown detector, sigma or noise_factor with the learned
        one, a sigma or factor that is not a positive number, an array that
        is no image, a sample that is not finite (the message says
        where), a max_value beside a path, or a file as read_image refuses.
    OSError
        When the file of a path cannot be opened.

    >>> import numpy as np, pixchain
    >>> step = np.zeros((16, 16), np.uint8); step[:, 8:] = 200
    >>> sorted(set(np.nonzero(pixchain.detect_edges(step, detector="fast"))[1].tolist()))
    [8]
    """
    if isinstance(image, (str, os.PathLike)):
        if max_value is not None:
            raise ValueError("max_value is the file's own: give it with an array, not with a path")
        return _detect_edges_in_file(os.fspath(image), detector, sigma, noise_factor, threads)
    if max_value is None:
        max_value = getattr(image, "max_value", None)
    array = np.asarray(image)
    if max_value is None:
        max_value = _integer_range(array)
    return _detect_edges(array, detector, sigma, noise_factor, max_value, threads)


def _integer_range(array: Any) -> Optional[float]:
    """The largest sample an integer array's values say it may hold, as detect_edges documents."""
    if array.dtype == np.bool_:
        return 1.0
    if array.dtype.kind not in "iu" or array.dtype == np.uint8 or array.size == 0:
        return None
    largest = int(array.max())
    return 255.0 if largest <= 255 else 65535.0 if largest <= 65535 else float(largest)


# Long for its docstring: the call is the extension's, keyword for keyword.
def pixthresh(
    map: Union[str, "os.PathLike[str]"],
    outdir: Union[str, "os.PathLike[str]"],
    *,
    edges_first: bool = False,
    median_factor: Optional[float] = None,
    significance: Optional[Sequence[float]] = None,
    aspect_ratio: float = 1.0,
    closed_only: bool = False,
    floating_point: bool = False,
    threads: Optional[int] = None,
    detector: str = "learned",
    sigma: Optional[float] = None,
    noise_factor: Optional[float] = None,
) -> Dict[str, Any]:
    """One map's whole job, as the program pixthresh does it: its files and its summary.

    Reads the edge map at `map` (or, with edges_first, the photograph, as
    pixthresh -e) and writes NAME.super, .lists, .kept.pgm, .svg, .csv and
    .overlay.png into `outdir` (and NAME.edges.pgm with edges_first), byte
    for byte the files of pixthresh with the same options. Made to be handed
    to a cluster a map at a time: the function is a plain Python function
    (it pickles by name), holds nothing between calls, and releases the GIL
    while it works.

    Parameters
    ----------
    map, outdir : str or os.PathLike
    edges_first : bool
        As pixthresh -e.
    median_factor : float, optional
        As pixthresh -m (the robust line's factor, default 2).
    significance : tuple of 2 or 3 float, optional
        (med_mag, dev[, fact]), as pixthresh -D and -F. With edges_first and
        neither this nor median_factor, PHOTOGRAPH_SIGNIFICANCE (the fast
        detector: FAST_PHOTOGRAPH_SIGNIFICANCE), as pixthresh -e.
    aspect_ratio, closed_only, floating_point, threads, detector, sigma, noise_factor
        As pixthresh -a, -c, -f, -t, -E, -s and -k; threads by default as -t
        for one map, the processors the process may use, at most 8 (a
        cluster that runs a task a core wants threads=1).

    Returns
    -------
    dict
        Plain values: "map"; "failure", None or the message pixthresh gives
        after "pixthresh: MAP: " (the files of a failed map are not written,
        and no exception is raised, so that one bad map among thousands is
        that map's failure); on success also "summary" (pixthresh's text),
        "warning", "decision_line", "outputs" (the paths written), and the
        counts "pixels_read", "pixels_traced", "open_lists", "closed_lists",
        "lists_kept", "lists_dropped", "pixels_kept", "pixels_counted".

    Raises
    ------
    ValueError
        For options pixthresh would refuse (a thread count below 1, a ratio
        that is no positive number, both median_factor and significance).
    """
    return _pixthresh(
        map,
        outdir,
        edges_first=edges_first,
        median_factor=median_factor,
        significance=significance,
        aspect_ratio=aspect_ratio,
        closed_only=closed_only,
        floating_point=floating_point,
        threads=threads,
        detector=detector,
        sigma=sigma,
        noise_factor=noise_factor,
    )


__all__ = [
    "FAST_PHOTOGRAPH_SIGNIFICANCE",
    "PHOTOGRAPH_SIGNIFICANCE",
    "BinaryMapWarning",
    "Chain",
    "Chains",
    "DecisionLine",
    "Error",
    "Image",
    "Threshold",
    "__version__",
    "decision_line",
    "detect_edges",
    "keep",
    "pixthresh",
    "read_image",
    "read_pgm",
    "threshold",
    "trace",
    "write_pixel_lists",
    "write_stats",
    "write_super",
]


def __dir__() -> Sequence[str]:
    # The API, not the names the module itself imports (np, os, typing's).
    return sorted(__all__)
