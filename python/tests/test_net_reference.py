"""The committed boundary model file and the C++ test's fixture agree: the
numpy reference, which reads the file itself, gives the probabilities
PyTorch gave when the model was exported."""
import os
import sys
from pathlib import Path

import numpy as np
import pytest

SOURCE = Path(os.environ.get("PIX_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def test_reference_run_of_the_model_file_gives_the_fixture():
    image = pytest.importorskip("PIL.Image")
    sys.path.insert(0, str(SOURCE / "bench"))
    import net_reference
    model = net_reference.read_model(SOURCE / "src" / "detect" / "boundary_net.bin")
    with image.open(SOURCE / "tests" / "fixtures" / "net" / "input.ppm") as f:
        pixels = np.asarray(f.convert("RGB"))
    expected = np.fromfile(SOURCE / "tests" / "fixtures" / "net" / "probability.f32", "<f4").reshape(pixels.shape[:2])
    got = net_reference.probability(model, pixels)
    assert np.abs(got - expected).max() < 1e-5
    assert expected.max() - expected.min() > 0.2  # a map with boundaries in it, not a constant

