"""Learns pixedge's boundary model from the train split of the boundary data
set, from scratch, and writes it as a table in the source.

    bench/train_boundaries.py [--build DIR] [--data DIR] [--out FILE] [--check]
                              [--photos N] [--synthetic N]

DIR is a build with -DPIXCHAIN_BENCH=ON; the data is the Berkeley data set
in the layout of bench/bsds_layout.py (bench/prepare_bsds.py makes it).

For every photograph of the train split, bench/boundary_features gives the
pixels that survive the detector's suppression with their 34 features and
a label: the share of the people who drew a boundary within 2 pixels of the
pixel. Every pixel above the detector's noise floor (the default factor)
is taken (4.2 million; a sample of 4000 a photograph fitted val 0.008
worse), and a small network is fitted to them: the
features standardised, 16 rectified hidden units, one logistic output,
trained on the labels' cross-entropy by Adam (10 epochs, minibatches of
2048, a seeded generator, one BLAS thread, so that the same run gives the
same table). The model goes to src/detect/boundary_model.hpp; rebuild,
then check it on val with bench/boundaries.py.

--check writes nothing: it trains the same way and fails unless the result
is FILE byte for byte (with no other option, the committed model: about two
minutes). --photos N takes the first N photographs of train by name.
"""
import argparse
import difflib
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # sums in one order: the same table every run
import subprocess  # noqa: E402
import tempfile  # noqa: E402
from concurrent.futures import ThreadPoolExecutor  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

from bsds_layout import HUMAN_SUFFIX, humans_of  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
FEATURES = 34
NOISE_FACTOR = 2.0  # EdgeOptions::noise_factor
HIDDEN = 16
EPOCHS = 10
BATCH = 2048
RATE = 3e-3
L2 = 1e-5
SYNTHETIC = 100


def candidates(build, photo):
    """(strengths, labels, features, noise strength) of one photograph."""
    humans = humans_of(photo)
    with tempfile.NamedTemporaryFile(suffix=".bin") as out:
        subprocess.run([str(build / "bench" / "boundary_features"), str(photo), out.name, *map(str, humans)], check=True)
        raw = Path(out.name).read_bytes()
    noise = float(np.frombuffer(raw[-8:], "<f8")[0])
    records = np.frombuffer(raw[:-8], np.dtype([("x", "<i4"), ("y", "<i4"), ("strength", "<f4"), ("label", "<f4"),
                                                 ("features", "<f4", FEATURES)]))
    return records["strength"], records["label"], records["features"], noise


def synthetic_scene(random, size=320):
    """A grey image of shapes on a smooth ground (8 bits) and its outlines."""
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    angle = random.uniform(0, 2 * np.pi)
    image = random.uniform(40, 200) + random.uniform(0, 60) * ((x * np.cos(angle) + y * np.sin(angle)) / size - 0.5)
    labels = np.zeros((size, size), np.int32)
    for k in range(1, random.integers(3, 10) + 1):
        cx, cy = random.uniform(30, size - 30, 2)
        a, b, t = random.uniform(10, 80), random.uniform(8, 60), random.uniform(0, np.pi)
        u, v = (x - cx) * np.cos(t) + (y - cy) * np.sin(t), -(x - cx) * np.sin(t) + (y - cy) * np.cos(t)
        power = random.choice([2.0, 1.0, 8.0])  # ellipses, diamonds, rounded boxes
        inside = np.abs(u / a) ** power + np.abs(v / b) ** power <= 1
        image[inside] = random.uniform(10, 245)
        labels[inside] = k
    sigma = random.uniform(0.7, 1.5)
    radius = int(np.ceil(3 * sigma))
    kernel = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    kernel /= kernel.sum()
    padded = np.pad(image, radius, mode="edge")
    rows = sum(kernel[i] * padded[:, i:i + size] for i in range(len(kernel)))
    image = sum(kernel[i] * rows[i:i + size, :] for i in range(len(kernel)))
    image = np.clip(np.rint(image + random.normal(0, random.uniform(0, 25), image.shape)), 0, 255).astype(np.uint8)
    edge = np.zeros((size, size), bool)
    edge[:, 1:] |= labels[:, 1:] != labels[:, :-1]
    edge[1:, :] |= labels[1:, :] != labels[:-1, :]
    return image, edge


def write_pgm(path, array):
    Path(path).write_bytes(b"P5 %d %d 255\n" % (array.shape[1], array.shape[0]) + array.astype(np.uint8).tobytes())


def synthetic_photos(folder, count):
    random = np.random.default_rng(20261224)
    photos = []
    for i in range(count):
        image, edge = synthetic_scene(random)
        photo = Path(folder) / f"{900000 + i}.pgm"
        write_pgm(photo, image)
        Image.fromarray((edge * 255).astype(np.uint8)).save(Path(folder) / f"{900000 + i}{HUMAN_SUFFIX.format(1)}")
        photos.append(photo)
    return photos


def training_pixels(build, photo):
    strength, label, features, noise = candidates(build, photo)
    kept = strength > np.float32(NOISE_FACTOR * noise)
    return features[kept], label[kept]


def fit(features, labels):
    """Standardisation, and the network's weights by Adam on the labels'
    cross-entropy."""
    mean = features.mean(0, dtype=np.float64)
    scale = 1 / (features.std(0, dtype=np.float64) + 1e-6)
    z = ((features - mean) * scale).astype(np.float32)
    y = labels.astype(np.float32)
    random = np.random.default_rng(1)
    params = [random.normal(0, 1 / np.sqrt(FEATURES), (FEATURES, HIDDEN)).astype(np.float32), np.zeros(HIDDEN, np.float32),
              random.normal(0, 1 / np.sqrt(HIDDEN), HIDDEN).astype(np.float32), np.zeros(1, np.float32)]
    first = [np.zeros_like(p) for p in params]
    second = [np.zeros_like(p) for p in params]
    rate, step = RATE, 0
    for _ in range(EPOCHS):
        order = random.permutation(len(z))
        for start in range(0, len(z), BATCH):
            batch = order[start:start + BATCH]
            zb, yb = z[batch], y[batch]
            hidden_w, hidden_b, out_w, out_b = params
            hidden = np.maximum(zb @ hidden_w + hidden_b, 0)
            p = 1 / (1 + np.exp(-(hidden @ out_w + out_b[0])))
            d_out = (p - yb) / len(batch)
            d_hidden = np.outer(d_out, out_w) * (hidden > 0)
            grads = [zb.T @ d_hidden + L2 * hidden_w, d_hidden.sum(0), hidden.T @ d_out + L2 * out_w, np.array([d_out.sum()], np.float32)]
            step += 1
            for k, (param, grad) in enumerate(zip(params, grads)):
                first[k] = 0.9 * first[k] + 0.1 * grad
                second[k] = 0.999 * second[k] + 0.001 * grad * grad
                param -= rate * (first[k] / (1 - 0.9 ** step)) / (np.sqrt(second[k] / (1 - 0.999 ** step)) + 1e-8)
        rate *= 0.7
    return mean, scale, params


def table(values, per_line=6):
    rows = []
    for i in range(0, len(values), per_line):
        rows.append("    " + ", ".join(repr(float(np.float32(v))) + "f" for v in values[i:i + per_line]) + ",")
    return "\n".join(rows)


def header(mean, scale, params, photos, samples):
    hidden_w, hidden_b, out_w, out_b = params
    steps = [np.float32(np.log(t / 255 / (1 - t / 255))) for t in range(1, 255)]
    return f"""// The boundary model: what bench/train_boundaries.py learned on the train
// split of the boundary data set ({photos} photographs, {samples} pixels). Generated
// by it; do not edit.
#pragma once

#include "detect/edges.hpp"

namespace pixchain::boundary_model {{

inline constexpr int kHidden = {HIDDEN};

// Each feature (a square root) becomes (feature - kMean) x kScale; hidden
// unit j is max(0, kHiddenBias[j] + the sum over features i of
// kHiddenWeight[j][i] x feature i), and the logit kOutputBias + the sum of
// kOutputWeight[j] x unit j.
inline constexpr float kMean[kBoundaryFeatures] = {{
{table(mean)}
}};
inline constexpr float kScale[kBoundaryFeatures] = {{
{table(scale)}
}};
inline constexpr float kHiddenWeight[kHidden][kBoundaryFeatures] = {{
{chr(10).join("  {" + chr(10) + table(hidden_w[:, j]) + chr(10) + "  }," for j in range(HIDDEN))}
}};
inline constexpr float kHiddenBias[kHidden] = {{
{table(hidden_b)}
}};
inline constexpr float kOutputWeight[kHidden] = {{
{table(out_w)}
}};
inline constexpr float kOutputBias = {float(np.float32(out_b[0]))!r}f;

// The logits where the map's value 1 + floor(255 p) steps up: logit(t / 255)
// for t = 1 .. 254, so that the value is 1 + the count of steps at or below
// the logit, without an exponential.
inline constexpr float kSteps[254] = {{
{table(steps)}
}};

}}  // namespace pixchain::boundary_model
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build-bench"))
    parser.add_argument("--data", default=str(ROOT.parent / "shared" / "data" / "bsds"))
    parser.add_argument("--out", default=str(ROOT / "src" / "detect" / "boundary_model.hpp"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--synthetic", type=int, default=SYNTHETIC, help="synthetic scenes beside the photographs")
    parser.add_argument("--photos", type=int, help="only the first N photographs of train, by name")
    parser.add_argument("--check", action="store_true", help="fail unless the training gives --out byte for byte")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    photos = sorted((Path(args.data) / "train").glob("*.jpg"))[:args.photos]
    if not photos:
        sys.exit(f"no photographs in {Path(args.data) / 'train'}: see bench/prepare_bsds.py")
    with tempfile.TemporaryDirectory() as scenes, ThreadPoolExecutor(args.jobs) as pool:
        photos += synthetic_photos(scenes, args.synthetic)
        samples = list(pool.map(lambda p: training_pixels(build, p), photos))
    features = np.concatenate([s[0] for s in samples])
    labels = np.concatenate([s[1] for s in samples])
    mean, scale, params = fit(features, labels)
    model = header(mean, scale, params, len(photos), len(labels))
    summary = f"{len(photos)} photographs, {len(labels)} pixels, {labels.mean():.3f} on a boundary"
    if args.check:
        return check(model, Path(args.out), summary)
    Path(args.out).write_text(model)
    print(f"{summary}; wrote {args.out}")
    return 0


def check(model, committed, summary):
    """0 when the model is the committed file's bytes; else the first lines
    that differ, and 1."""
    old = committed.read_text() if committed.exists() else ""
    if model == old:
        print(f"{summary}; the same bytes as {committed}")
        return 0
    diff = difflib.unified_diff(old.splitlines(), model.splitlines(), str(committed), "this run", lineterm="", n=0)
    print(f"{summary}; differs from {committed}:", *list(diff)[:12], sep="\n", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
