"""A reference run of the boundary model file (src/detect/boundary_net.bin),
in numpy from the file alone, for checking the file against the net that
wrote it and the C++ engine against this.

    bench/net_reference.py MODEL IMAGE OUT.pgm     probabilities x 255

The semantics (the engine's too): the image reduced by area average when its
longer side exceeds working_side by more than a quarter; for each scale s the
image resized to floor(side * s + 0.5) per side (area average when smaller,
bilinear with align_corners=False when larger), padded at bottom/right by edge
replication to a multiple of pad_multiple, run, the sigmoid taken, cropped,
brought back bilinearly, and the scales averaged in order.
"""
import math
import struct
import sys
from pathlib import Path

import numpy as np

CONV3, CONV1, DEPTHWISE, RELU, MAXPOOL, UPSAMPLE, ADD, CONCAT = range(1, 9)


def read_model(path):
    raw = Path(path).read_bytes()
    if raw[:8] != b"PIXNET01":
        raise ValueError(f"{path}: not a model file")
    at = 8

    def take(fmt):
        nonlocal at
        values = struct.unpack_from("<" + fmt, raw, at)
        at += struct.calcsize("<" + fmt)
        return values

    version, pad_multiple, working_side = take("III")
    if version != 1:
        raise ValueError(f"{path}: version {version}")
    offset, scale = np.array(take("3f"), np.float32), np.array(take("3f"), np.float32)
    (n,) = take("I")
    scales = list(take(f"{n}f"))
    (op_count,) = take("I")
    channels = [3]
    ops = []
    for k in range(op_count):
        kind, count = take("II")
        inputs = list(take(f"{count}I"))
        out, dilation = take("II")
        weights = bias = None
        if kind in (CONV3, CONV1, DEPTHWISE):
            c = channels[inputs[0]]
            shape = {CONV3: (out, c, 3, 3), CONV1: (out, c), DEPTHWISE: (out, 3, 3)}[kind]
            size = int(np.prod(shape))
            weights = np.frombuffer(raw, "<f4", size, at).reshape(shape)
            at += 4 * size
            bias = np.frombuffer(raw, "<f4", out, at)
            at += 4 * out
        ops.append((kind, inputs, out, dilation, weights, bias))
        channels.append(out)
    if at != len(raw):
        raise ValueError(f"{path}: {len(raw) - at} bytes after the last operation")
    return {"pad_multiple": pad_multiple, "working_side": working_side, "offset": offset, "scale": scale,
            "scales": scales, "ops": ops}


def conv(x, weights, bias, dilation, depthwise=False):
    """x [C][H][W]; zero padding = dilation for 3x3."""
    c, h, w = x.shape
    if weights.ndim == 2:
        return np.tensordot(weights, x, axes=(1, 0)) + bias[:, None, None]
    d = dilation
    p = np.pad(x, ((0, 0), (d, d), (d, d)))
    out = np.repeat(bias[:, None, None], h, 1).repeat(w, 2).astype(np.float32)
    for i in range(3):
        for j in range(3):
            window = p[:, i * d:i * d + h, j * d:j * d + w]
            if depthwise:
                out = out + weights[:, i, j][:, None, None] * window
            else:
                out = out + np.tensordot(weights[:, :, i, j], window, axes=(1, 0))
    return out.astype(np.float32)


def bilinear_axis(x, size, axis):
    n = x.shape[axis]
    d = np.arange(size)
    src = np.maximum((d + 0.5) * (n / size) - 0.5, 0)
    i0 = np.minimum(np.floor(src).astype(int), n - 1)
    i1 = np.minimum(i0 + 1, n - 1)
    f = (src - i0).astype(np.float32)
    shape = [1] * x.ndim
    shape[axis] = size
    f = f.reshape(shape)
    return np.take(x, i0, axis) * (1 - f) + np.take(x, i1, axis) * f


def area_axis(x, size, axis):
    n = x.shape[axis]
    parts = []
    for i in range(size):
        a, b = (i * n) // size, -((-(i + 1) * n) // size)
        parts.append(np.take(x, range(a, b), axis).mean(axis=axis, keepdims=True))
    return np.concatenate(parts, axis)


def resize(x, h, w):
    """x [C][H][W] to h x w: area average to reduce, bilinear to enlarge (each side)."""
    if (h, w) == x.shape[1:]:
        return x
    smaller = h <= x.shape[1] and w <= x.shape[2]
    step = area_axis if smaller else bilinear_axis
    return step(step(x, h, 1), w, 2).astype(np.float32)


def run_net(model, x):
    """Logits [H][W] of the padded input x [3][H][W]."""
    tensors = [x]
    for kind, inputs, out, dilation, weights, bias in model["ops"]:
        a = tensors[inputs[0]]
        if kind in (CONV3, CONV1, DEPTHWISE):
            y = conv(a, weights, bias, dilation, kind == DEPTHWISE)
        elif kind == RELU:
            y = np.maximum(a, 0)
        elif kind == MAXPOOL:
            c, h, w = a.shape
            y = a.reshape(c, h // 2, 2, w // 2, 2).max(axis=(2, 4))
        elif kind == UPSAMPLE:
            y = bilinear_axis(bilinear_axis(a, a.shape[1] * 2, 1), a.shape[2] * 2, 2).astype(np.float32)
        elif kind == ADD:
            y = a + tensors[inputs[1]]
        elif kind == CONCAT:
            y = np.concatenate([tensors[i] for i in inputs], 0)
        else:
            raise ValueError(f"operation type {kind}")
        tensors.append(y)
    return tensors[-1][0]


def scaled(side, s):
    return max(1, int(math.floor(side * s + 0.5)))


def probability(model, image):
    """The probability map of an 8-bit H x W x 3 image, at the working size."""
    x = (image.astype(np.float32) / 255 * model["scale"] + model["offset"]).transpose(2, 0, 1).astype(np.float32)
    h, w = x.shape[1:]
    longer = max(h, w)
    if longer > model["working_side"] * 1.25:
        s = model["working_side"] / longer
        h, w = (model["working_side"], scaled(w, s)) if h == longer else (scaled(h, s), model["working_side"])
        x = resize(x, h, w)
    total = np.zeros((h, w), np.float32)
    m = model["pad_multiple"]
    for s in model["scales"]:
        xs = resize(x, scaled(h, s), scaled(w, s))
        sh, sw = xs.shape[1:]
        xp = np.pad(xs, ((0, 0), (0, -sh % m), (0, -sw % m)), mode="edge")
        logit = run_net(model, xp)[:sh, :sw]
        p = (1 / (1 + np.exp(-logit.astype(np.float64)))).astype(np.float32)
        if (sh, sw) != (h, w):
            p = bilinear_axis(bilinear_axis(p[None], h, 1), w, 2)[0]
        total += p
    return total / len(model["scales"])


def main():
    from PIL import Image
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    model = read_model(sys.argv[1])
    prob = probability(model, np.asarray(Image.open(sys.argv[2]).convert("RGB")))
    Image.fromarray(np.clip(np.round(prob * 255), 0, 255).astype(np.uint8)).save(sys.argv[3])


if __name__ == "__main__":
    main()
