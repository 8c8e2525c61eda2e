"""The module's thread counts: by default the processors the process may
use, as the programs'; the results are the same for every count."""
import os

import numpy as np
import pytest

import pixchain


def test_the_default_count_gives_what_one_thread_gives():
    edges = np.zeros((64, 64), np.uint8)
    edges[10, 5:60] = 120
    edges[30:50, 20] = 40
    one = pixchain.trace(edges, threads=1)
    for chains in (pixchain.trace(edges), pixchain.trace(edges, threads=None)):
        assert chains.points.tolist() == one.points.tolist()
    assert pixchain.threshold(edges).kept.tolist() == pixchain.threshold(edges, threads=1).kept.tolist()
    assert (pixchain.detect_edges(edges) == pixchain.detect_edges(edges, threads=1)).all()
    with pytest.raises(ValueError, match="threads must be at least 1, not 0"):
        pixchain.threshold(edges, threads=0)


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no affinity masks here")
def test_one_processor_is_enough():
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(before)})
    try:
        edges = np.zeros((16, 16), np.uint8)
        edges[3, 2:12] = 90
        assert len(pixchain.trace(edges)) == 1
    finally:
        os.sched_setaffinity(0, before)
