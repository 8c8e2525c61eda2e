"""bench/prepare_bsds.py turns the data set's published layout into the one
the bench scripts read: checked on the two photographs kept in both."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

SOURCE = Path(os.environ.get("PIX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
DATA = Path(os.environ.get("PIX_BSDS_DIR", SOURCE.parent / "shared" / "data" / "bsds"))


def test_converted_sample_matches_the_converted_set(tmp_path):
    pytest.importorskip("scipy")
    image = pytest.importorskip("PIL.Image")
    if not (DATA / "original-sample").is_dir():
        pytest.skip(f"no data set at {DATA}")
    subprocess.run([sys.executable, str(SOURCE / "bench" / "prepare_bsds.py"), str(DATA / "original-sample"), str(tmp_path),
                    "--splits", "train"], check=True, capture_output=True)
    sys.path.insert(0, str(SOURCE / "bench"))
    from bsds_layout import humans_of
    photos = sorted((tmp_path / "train").glob("*.jpg"))
    assert [p.name for p in photos] == ["100075.jpg", "100080.jpg"]
    for photo in photos:
        assert photo.read_bytes() == (DATA / "train" / photo.name).read_bytes()
        made, known = humans_of(photo), humans_of(DATA / "train" / photo.name)
        assert [p.name for p in made] == [p.name for p in known] and len(made) >= 5
        for a, b in zip(made, known):
            with image.open(a) as x, image.open(b) as y:
                assert x.mode == "1" and x.size == y.size
                assert np.array_equal(np.asarray(x), np.asarray(y)), a.name
