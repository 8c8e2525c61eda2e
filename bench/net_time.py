"""The boundary net's inference in PyTorch, from the model file itself, for
bench/run's row beside the C++ engine's (bench/net_time.cpp).

    bench/net_time.py MODEL HEIGHT WIDTH RUNS [THREADS]

Runs the model file's operations with torch.nn.functional (the batch
normalisation already folded in, as the engine runs them) on a HEIGHT x
WIDTH input, on THREADS threads (default 1), and prints the median
milliseconds of a run (the logits only, as net_time). PyTorch is Debian's
python3-torch.
"""
import struct
import sys
import time

import torch
import torch.nn.functional as F


def read_model(path):
    data = open(path, "rb").read()
    assert data[:8] == b"PIXNET01", "not a model file"
    at = 8

    def words(fmt):
        nonlocal at
        values = struct.unpack_from("<" + fmt, data, at)
        at += struct.calcsize("<" + fmt)
        return values

    _version, _pad, _side = words("III")
    words("6f")
    (count,) = words("I")
    words(f"{count}f")
    (op_count,) = words("I")
    ops, channels = [], [3]
    for _ in range(op_count):
        kind, n = words("II")
        inputs = words(f"{n}I")
        out, dilation = words("II")
        weight = bias = None
        cin = channels[inputs[0]]
        shape = {1: (out, cin, 3, 3), 2: (out, cin, 1, 1), 3: (out, 1, 3, 3)}.get(kind)
        if shape:
            size = shape[0] * shape[1] * shape[2] * shape[3]
            weight = torch.tensor(words(f"{size}f")).reshape(shape)
            bias = torch.tensor(words(f"{out}f"))
        ops.append((kind, inputs, out, dilation, weight, bias))
        channels.append(out)
    return ops


def run(ops, x):
    t = [x]
    for kind, inputs, out, dilation, weight, bias in ops:
        a = t[inputs[0]]
        if kind == 1:
            y = F.conv2d(a, weight, bias, padding=dilation, dilation=dilation)
        elif kind == 2:
            y = F.conv2d(a, weight, bias)
        elif kind == 3:
            y = F.conv2d(a, weight, bias, padding=dilation, dilation=dilation, groups=out)
        elif kind == 4:
            y = F.relu(a)
        elif kind == 5:
            y = F.max_pool2d(a, 2)
        elif kind == 6:
            y = F.interpolate(a, scale_factor=2, mode="bilinear", align_corners=False)
        elif kind == 7:
            y = a + t[inputs[1]]
        else:
            y = torch.cat([t[i] for i in inputs], 1)
        t.append(y)
    return t[-1]


def main():
    path, height, width, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), max(1, int(sys.argv[4]))
    torch.set_num_threads(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    ops = read_model(path)
    x = torch.rand(1, 3, height, width) * 2 - 1
    times = []
    with torch.no_grad():
        run(ops, x)
        for _ in range(runs):
            start = time.perf_counter()
            run(ops, x)
            times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(f"{times[len(times) // 2]:.2f}")


if __name__ == "__main__":
    main()
