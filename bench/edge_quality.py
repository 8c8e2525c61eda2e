#!/usr/bin/env python3
"""The quality of the curves kept from a photograph, against known boundaries.

Synthetic scenes: discs, ellipses and polygons of random grey levels on a
shaded background, slightly blurred, with Gaussian noise of sigma 5, 10 and
20 on 8 bits. Each method's edge pixels are scored against the true
boundary within 1.5 pixels (the 3 x 3 neighbourhood): precision, recall, F.

  bench/edge_quality.py BUILD [SCENES_PER_LEVEL]

Methods: pixthresh -e with its defaults and with the fast detector; OpenCV's Canny after Gaussian
smoothing with the two common automatic recipes (from the median, and from
Otsu's threshold); scikit-image's canny with its defaults; and OpenCV's
Canny at the fixed thresholds that score best on these same scenes (an
optimistic bound no automatic method is promised). The peers run where
python3-opencv and python3-skimage are installed.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

try:
    import cv2
except ImportError:
    cv2 = None
try:
    import skimage.feature
except ImportError:
    skimage = None

SIZE = 384
LEVELS = (5, 10, 20)


def scene(rng):
    """A grey image in float and its label image (0 the background)."""
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64)
    angle = rng.uniform(0, 2 * np.pi)
    image = 110 + 40 * ((x * np.cos(angle) + y * np.sin(angle)) / SIZE - 0.5)
    labels = np.zeros((SIZE, SIZE), np.int32)
    for k in range(1, rng.integers(6, 10) + 1):
        cx, cy = rng.uniform(40, SIZE - 40, 2)
        kind = rng.integers(3)
        if kind == 0:
            r = rng.uniform(15, 60)
            inside = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        elif kind == 1:
            a, b, t = rng.uniform(15, 70), rng.uniform(10, 40), rng.uniform(0, np.pi)
            u, v = (x - cx) * np.cos(t) + (y - cy) * np.sin(t), -(x - cx) * np.sin(t) + (y - cy) * np.cos(t)
            inside = (u / a) ** 2 + (v / b) ** 2 <= 1
        else:
            n, r = rng.integers(3, 7), rng.uniform(20, 60)
            corners = [(cx + r * np.cos(2 * np.pi * i / n + angle), cy + r * np.sin(2 * np.pi * i / n + angle)) for i in range(n)]
            inside = np.ones((SIZE, SIZE), bool)
            for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
                inside &= (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0) >= 0
        grey = rng.uniform(20, 235)
        image[inside] = grey
        labels[inside] = k
    return image, labels


def blur(image, sigma=1.0):
    radius = int(np.ceil(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    k /= k.sum()
    padded = np.pad(image, radius, mode="edge")
    rows = sum(k[i] * padded[:, i:i + image.shape[1]] for i in range(len(k)))
    return sum(k[i] * rows[i:i + image.shape[0], :] for i in range(len(k)))


def near(mask):
    """Pixels within the 3 x 3 neighbourhood of a set pixel."""
    p = np.pad(mask, 1)
    out = np.zeros_like(mask)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            out |= p[dy:dy + mask.shape[0], dx:dx + mask.shape[1]]
    return out


def truth(labels):
    edge = np.zeros(labels.shape, bool)
    dx = labels[:, 1:] != labels[:, :-1]
    dy = labels[1:, :] != labels[:-1, :]
    edge[:, 1:] |= dx
    edge[:, :-1] |= dx
    edge[1:, :] |= dy
    edge[:-1, :] |= dy
    edge[0, :] = edge[-1, :] = edge[:, 0] = edge[:, -1] = False
    return edge


def score(found, true):
    if found.sum() == 0:
        return 0.0, 0.0, 0.0
    precision = (found & near(true)).sum() / found.sum()
    recall = (true & near(found)).sum() / max(true.sum(), 1)
    f = 0 if precision + recall == 0 else 2 * precision * recall / (precision + recall)
    return precision, recall, f


def pixthresh(build, image8, work, flags=()):
    photo = os.path.join(work, "scene.pgm")
    with open(photo, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (image8.shape[1], image8.shape[0]) + image8.tobytes())
    subprocess.run([os.path.join(build, "pixthresh"), "-q", "-e", *flags, photo, work], check=True)
    with open(os.path.join(work, "scene.kept.pgm"), "rb") as f:
        data = f.read()
    return np.frombuffer(data[-image8.size:], np.uint8).reshape(image8.shape) > 0


def canny_median(image8):
    smooth = cv2.GaussianBlur(image8, (0, 0), 1.4)
    v = float(np.median(smooth))
    return cv2.Canny(smooth, max(0, 0.67 * v), min(255, 1.33 * v), L2gradient=True) > 0


def canny_otsu(image8):
    smooth = cv2.GaussianBlur(image8, (0, 0), 1.4)
    high, _ = cv2.threshold(smooth, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    return cv2.Canny(smooth, 0.5 * high, high, L2gradient=True) > 0


def canny_fixed(image8, low, high):
    return cv2.Canny(cv2.GaussianBlur(image8, (0, 0), 1.4), low, high, L2gradient=True) > 0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    per_level = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    rng = np.random.default_rng(2026)
    cases = []
    for sigma in LEVELS:
        for _ in range(per_level):
            image, labels = scene(rng)
            noisy = blur(image) + rng.normal(0, sigma, image.shape)
            cases.append((sigma, np.clip(np.rint(noisy), 0, 255).astype(np.uint8), truth(labels)))

    methods = {}
    with tempfile.TemporaryDirectory() as work:
        methods["pixthresh -e (defaults)"] = [score(pixthresh(build, im, work), t) for _, im, t in cases]
        methods["pixthresh -e -E fast"] = [score(pixthresh(build, im, work, ("-E", "fast")), t) for _, im, t in cases]
    missing = []
    if cv2 is not None:
        methods["Canny, median recipe"] = [score(canny_median(im), t) for _, im, t in cases]
        methods["Canny, Otsu recipe"] = [score(canny_otsu(im), t) for _, im, t in cases]
    else:
        missing.append("OpenCV (python3-opencv)")
    if skimage is not None:
        methods["scikit-image canny (defaults)"] = [score(skimage.feature.canny(im.astype(float) / 255), t) for _, im, t in cases]
    else:
        missing.append("scikit-image (python3-skimage)")
    if cv2 is not None:
        best, best_f = None, -1
        for high in range(20, 260, 10):
            for ratio in (0.3, 0.4, 0.5, 0.6, 0.8):
                f = np.mean([score(canny_fixed(im, ratio * high, high), t)[2] for _, im, t in cases])
                if f > best_f:
                    best, best_f = (ratio * high, high), f
        methods["Canny, best fixed thresholds %g/%g (bound)" % best] = [score(canny_fixed(im, *best), t) for _, im, t in cases]

    print("| method | " + " | ".join("F at sigma %d" % s for s in LEVELS) + " | precision | recall | mean F |")
    print("|---|" + "---:|" * (len(LEVELS) + 3))
    for name, scores in methods.items():
        by_level = [np.mean([s[2] for (level, _, _), s in zip(cases, scores) if level == sigma]) for sigma in LEVELS]
        p, r, f = np.mean(scores, axis=0)
        print("| %s | %s | %.3f | %.3f | %.3f |" % (name, " | ".join("%.3f" % v for v in by_level), p, r, f))
    if missing:
        print("\nnot run, not installed: " + ", ".join(missing))


if __name__ == "__main__":
    main()
