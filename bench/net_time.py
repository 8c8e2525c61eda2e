"""The boundary net's inference in PyTorch, from the model file itself, for
bench/run's row beside the C++ engine's (bench/net_time.cpp).

    bench/net_time.py MODEL HEIGHT WIDTH RUNS [THREADS]

Runs the model file's operations with torch.nn.functional (the batch
normalisation already folded in, as the engine runs them) on a HEIGHT x
WIDTH input, on THREADS threads (default 1), and prints the median
milliseconds of a run (the logits only, as net_time). PyTorch is Debian's
python3-torch.
"""
import sys
import time
from pathlib import Path

import torch
import torch.nn.functional as F

sys.path.insert(0, str(Path(__file__).resolve().parent))
from net_reference import CONV1, CONV3, DEPTHWISE, read_model  # noqa: E402


def torch_ops(path):
    """The model file's operations (bench/net_reference.py reads it), their
    weights as torch's conv2d takes them."""
    ops = []
    for kind, inputs, out, dilation, weights, bias in read_model(path)["ops"]:
        weight = None
        if weights is not None:
            shape = {CONV3: weights.shape, CONV1: weights.shape + (1, 1), DEPTHWISE: (out, 1, 3, 3)}[kind]
            weight, bias = torch.tensor(weights.reshape(shape)), torch.tensor(bias)
        ops.append((kind, inputs, out, dilation, weight, bias))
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
    ops = torch_ops(path)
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
