"""One map's job, handed to a Dask cluster a map at a time: the files are
pixthresh -j's, and a bad map is that map's failure only."""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import pixchain

distributed = pytest.importorskip("distributed")

BUILD = Path(os.environ.get("PIX_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))


def curves(seed, side=300):
    """An edge map of random short curves, as a photograph's edges look."""
    rng = np.random.default_rng(seed)
    edges = np.zeros((side, side), np.uint8)
    for _ in range(120):
        y, x = rng.integers(2, side - 2, 2)
        for _ in range(rng.integers(3, 40)):
            edges[y, x] = rng.integers(1, 256)
            y = int(np.clip(y + rng.integers(-1, 2), 1, side - 2))
            x = int(np.clip(x + rng.integers(-1, 2), 1, side - 2))
    return b"P5 %d %d 255\n" % (side, side) + edges.tobytes()


def test_a_local_cluster_does_what_pixthresh_j_does(tmp_path):
    maps = []
    for i in range(30):
        path = tmp_path / f"m{i:02d}.pgm"
        path.write_bytes(curves(i))
        maps.append(str(path))
    bad = tmp_path / "m99.pgm"
    bad.write_bytes(b"P7 4 4 255\n")
    maps.insert(7, str(bad))
    (tmp_path / "dask").mkdir()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        futures = client.map(pixchain.pixthresh, maps, outdir=str(tmp_path / "dask"), pure=False)
        results = client.gather(futures)
    done = subprocess.run([str(BUILD / "pixthresh"), "-q", "-j", "4", *maps, str(tmp_path / "program")], capture_output=True, text=True)
    assert done.returncode == 1
    assert done.stderr == "pixthresh: %s: ERROR: image is not correct PGM format\n31 maps: 30 written, 1 failed\n" % bad
    failures = [r for r in results if r["failure"]]
    assert failures == [{"map": str(bad), "failure": "not a binary PGM image (P5)"}]
    assert [r["map"] for r in results] == maps
    written = sorted(p.name for p in (tmp_path / "program").iterdir())
    assert len(written) == 30 * 6
    assert sorted(p.name for p in (tmp_path / "dask").iterdir()) == written
    for name in written:
        assert (tmp_path / "dask" / name).read_bytes() == (tmp_path / "program" / name).read_bytes(), name
