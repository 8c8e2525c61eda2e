"""The layout the bench scripts read the Berkeley boundary data set in
(bench/prepare_bsds.py makes it from the data set's own files):

    SPLIT/NAME.jpg            the photograph
    SPLIT/NAME.humanK.png     the boundaries the K-th person drew (1-bit PNG)
"""
from pathlib import Path

HUMAN_SUFFIX = ".human{}.png"


def humans_of(photo):
    """The people's boundary files of a photograph, in order."""
    photo = Path(photo)
    found = photo.parent.glob(photo.stem + HUMAN_SUFFIX.format("*"))
    return sorted(found, key=lambda p: int(p.name[len(photo.stem) + len(".human"):-len(".png")]))
