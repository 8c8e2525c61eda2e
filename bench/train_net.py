"""Trains the learned boundary detector (a small fully convolutional net)
from scratch on the train split of the Berkeley boundary data set, and
exports it as the model file the C++ engine reads.

    bench/train_net.py [--fit train|train,val] [--augment scale|none] [--epochs N] [--resume] [--threads 7] [--data DIR]
    bench/train_net.py --export [--fit train,val] [--scales 0.5,1]
    bench/train_net.py --choose-scales      (val: ODS of each set of scales)
    bench/train_net.py --time               (one 481 x 321 photograph, one thread)

The data: BSDS500, the Berkeley Segmentation Data Set of the Berkeley
computer vision group (Arbelaez, Maire, Fowlkes and Malik, "Contour
Detection and Hierarchical Image Segmentation", IEEE TPAMI 2011), in the
layout bench/prepare_bsds.py makes from the data set's own files:
SPLIT/NAME.jpg and SPLIT/NAME.humanK.png, one 1-bit boundary map per person.

Training: random 256 x 256 crops of the train photographs, flipped and
turned by quarter turns, half of them (--augment scale, the default) of the
photograph reduced by a factor between 1/2 and 1, as the engine reduces it
to run its half scale (--augment none: the recipe before, every crop at full
size); the target is the mean of the people's drawings (the share of people
who drew a boundary there); pixels next to a drawn boundary but not on it
are ignored (the people disagree by a pixel or two, and the benchmark
forgives that); class-balanced cross-entropy on every side output and the
fused one; Adam with a cosine schedule over --epochs.
A checkpoint (model, optimiser, epoch, every random state) is written to
bench/models/boundary_net.pt after each epoch; --resume carries on from it
exactly. Every few epochs the net is scored on 30 val photographs (its map
thinned by non-maximum suppression, bench/boundary_score) and the
learning curve goes to bench/models/boundary_net.log. (The committed
models: 175 epochs, --augment scale, 6 threads.)

On a shared machine at low priority, bind the threads to their cores
(OMP_PROC_BIND=true OMP_PLACES=cores, with taskset): unbound, the
scheduler stacked the five on one core, among the other jobs.

--fit train,val: the final fit, once the settings are chosen on val: the
same recipe from scratch on the train and val photographs together (the
channel normalisation too). Its checkpoint and log are
bench/models/boundary_net_trainval.pt and .log; the train-only model stays
in bench/models/boundary_net.pt and .log (--fit train, the default), the
one whose val figures are a measure. The val scores in the final fit's log
are not: those photographs were trained on. Every option that reads a
checkpoint (--export, --choose-scales, --time, --resume) takes the same
--fit to say which.

--export folds batch normalisation into the convolutions, writes
src/detect/boundary_net.bin (the format of the engine) and the C++ test's
fixture tests/fixtures/net/, and checks bench/net_reference.py (which runs
the file itself) against this model.

PyTorch (Debian python3-torch) is needed to train only; the engine does not
use it.
"""
import argparse
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from bsds_layout import humans_of  # noqa: E402

MODELS = ROOT / "bench" / "models"
CHECKPOINT = MODELS / "boundary_net.pt"
LOG = MODELS / "boundary_net.log"
BINARY = ROOT / "src" / "detect" / "boundary_net.bin"
FIXTURE = ROOT / "tests" / "fixtures" / "net"
ENCODER = [16, 32, 64, 128]         # channels per level (full, 1/2, 1/4, 1/8)
ENCODER_CONVS = [2, 2, 3, 3]        # 3x3 convolutions per level
ENCODER_DILATION = [1, 1, 1, 2]     # the last of a level's convolutions (context at low cost)
DECODER = [16, 24, 32]              # levels 1-3, each fed by the coarser one
PAD_MULTIPLE = 8
WORKING_SIDE = 481
CROP = 256
SCALE_JITTER = (0.5, 1.0)           # --augment scale: the range of a reduced crop's factor
BATCH = 8
RATE = 2e-3
WARMUP = 100
THRESHOLDS = list(range(1, 256, 5))


# ---------------------------------------------------------------- the net

def build_net():
    import torch
    from torch import nn
    import torch.nn.functional as F

    def up(x, times):
        for _ in range(times):
            x = F.interpolate(x, scale_factor=2, mode="bilinear", align_corners=False)
        return x

    class ConvBN(nn.Sequential):
        def __init__(self, cin, cout, dilation=1):
            super().__init__(nn.Conv2d(cin, cout, 3, padding=dilation, dilation=dilation, bias=False), nn.BatchNorm2d(cout),
                             nn.ReLU(inplace=True))

    class BoundaryNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.encoder = nn.ModuleList()
            cin = 3
            for level, (c, n) in enumerate(zip(ENCODER, ENCODER_CONVS)):
                convs = []
                for i in range(n):
                    convs.append(ConvBN(cin, c, ENCODER_DILATION[level] if i == n - 1 else 1))
                    cin = c
                self.encoder.append(nn.Sequential(*convs))
            # Decoder level l: upsample(1x1 of the coarser) + 1x1 of encoder l, then a 3x3.
            self.top = nn.ModuleList()
            self.lateral = nn.ModuleList()
            self.decoder = nn.ModuleList()
            coarser = ENCODER[3]
            for level in (2, 1, 0):
                d = DECODER[level]
                self.top.append(nn.Conv2d(coarser, d, 1))
                self.lateral.append(nn.Conv2d(ENCODER[level], d, 1))
                self.decoder.append(ConvBN(d, d))
                coarser = d
            self.side = nn.ModuleList([nn.Conv2d(c, 1, 1) for c in (DECODER[0], DECODER[1], DECODER[2], ENCODER[3])])
            self.fuse = nn.Conv2d(4, 1, 1)
            with torch.no_grad():
                self.fuse.weight.fill_(0.25)
                self.fuse.bias.zero_()

        def forward(self, x, sides=False):
            skips = []
            for level, block in enumerate(self.encoder):
                if level:
                    x = F.max_pool2d(x, 2)
                x = block(x)
                skips.append(x)
            t = skips[3]
            decoded = []
            for i, level in enumerate((2, 1, 0)):
                t = up(self.top[i](t), 1) + self.lateral[i](skips[level])
                t = self.decoder[i](t)
                decoded.append(t)
            outs = [self.side[0](decoded[2]), up(self.side[1](decoded[1]), 1), up(self.side[2](decoded[0]), 2),
                    up(self.side[3](skips[3]), 3)]
            fused = self.fuse(torch.cat(outs, 1))
            return (fused, outs) if sides else fused

    return BoundaryNet()


def macs_at(net, height, width):
    """Multiply-adds of the convolutions for one image."""
    from torch import nn
    total = 0
    import torch
    hooks = []

    def hook(module, inputs, output):
        nonlocal total
        w = module.weight
        total += output.numel() * w.shape[1] * w.shape[2] * w.shape[3]
    for m in net.modules():
        if isinstance(m, nn.Conv2d):
            hooks.append(m.register_forward_hook(hook))
    with torch.no_grad():
        net.eval()
        net(torch.zeros(1, 3, height, width))
    for h in hooks:
        h.remove()
    return total


# ---------------------------------------------------------------- data

def load_split(data, split):
    """[(name, image uint8 HxWx3, target float32 HxW = mean of the people's drawings)]."""
    out = []
    for photo in sorted((Path(data) / split).glob("*.jpg")):
        image = np.asarray(Image.open(photo).convert("RGB"))
        humans = [np.asarray(Image.open(h).convert("L")) > 0 for h in humans_of(photo)]
        target = np.mean(humans, axis=0).astype(np.float32)
        out.append((photo.stem, image, target, photo, [np.nonzero(m) for m in humans]))
    return out


def reduced(image, humans, s):
    """The photograph reduced by s (area average, as the engine reduces) and
    the mean of the people's drawings on the reduced grid: each drawn pixel
    moves to the reduced pixel that covers its top left corner (at most half
    a reduced pixel from its centre's), so a line stays one pixel wide and
    unbroken."""
    h, w = image.shape[:2]
    rh, rw = scaled_size(h, w, s)
    small = np.asarray(Image.fromarray(image).resize((rw, rh), Image.BOX))
    target = np.zeros((rh, rw), np.float32)
    for ys, xs in humans:
        drawn = np.zeros((rh, rw), bool)
        drawn[np.minimum((ys * rh) // h, rh - 1), np.minimum((xs * rw) // w, rw - 1)] = True
        target += drawn
    return small, target / len(humans)


def channel_norm(photos):
    pixels = np.concatenate([p[1].reshape(-1, 3) for p in photos]).astype(np.float64) / 255
    mean, std = pixels.mean(0), pixels.std(0)
    return (-mean / std).astype(np.float32), (1 / std).astype(np.float32)


def batch_of(photos, rng, offset, scale, crop=CROP, batch=BATCH, order=None, augment="none"):
    images, targets = [], []
    for k in range(batch):
        _, image, target, _, humans = photos[order[k]]
        if augment == "scale" and rng.random() < 0.5:
            # The engine runs the net at half size too: half the crops are of
            # the photograph reduced by a factor between 1/2 and 1.
            image, target = reduced(image, humans, rng.uniform(*SCALE_JITTER))
            short_y, short_x = max(0, crop - target.shape[0]), max(0, crop - target.shape[1])
            if short_y or short_x:
                # Mirrored to the crop's size; the mirror's pixels are not scored (target -1).
                image = np.pad(image, ((0, short_y), (0, short_x), (0, 0)), mode="reflect")
                target = np.pad(target, ((0, short_y), (0, short_x)), constant_values=-1)
        h, w = target.shape
        y, x = rng.integers(0, h - crop + 1), rng.integers(0, w - crop + 1)
        im, t = image[y:y + crop, x:x + crop], target[y:y + crop, x:x + crop]
        turns = int(rng.integers(0, 4))
        im, t = np.rot90(im, turns), np.rot90(t, turns)
        if rng.integers(0, 2):
            im, t = im[:, ::-1], t[:, ::-1]
        images.append((im.astype(np.float32) / 255 * scale + offset).transpose(2, 0, 1))
        targets.append(t)
    return np.ascontiguousarray(images), np.ascontiguousarray(targets)[:, None]


def balanced_loss(logits, target):
    """Class-balanced cross-entropy; pixels beside a drawn boundary (not on
    it) are left out, and those whose target is negative (padding)."""
    import torch
    import torch.nn.functional as F
    counted = (target >= 0).float()
    target = target.clamp(min=0)
    on = (target > 0).float()
    near = F.max_pool2d(on, 3, 1, 1)
    negative = (near == 0).float() * counted
    n_on, n_neg = on.sum(), negative.sum()
    beta = n_neg / (n_on + n_neg)
    weight = on * beta * 1.1 + negative * (1 - beta)
    return F.binary_cross_entropy_with_logits(logits, target, weight, reduction="sum") / (n_on + n_neg)


# ---------------------------------------------------------------- inference (the model file's semantics)

def scaled_size(height, width, s):
    return max(1, int(math.floor(height * s + 0.5))), max(1, int(math.floor(width * s + 0.5)))


def resize(x, size):
    """Area average to reduce, bilinear (align_corners=False) to enlarge."""
    import torch.nn.functional as F
    h, w = x.shape[-2:]
    if (h, w) == tuple(size):
        return x
    if size[0] <= h and size[1] <= w:
        return F.adaptive_avg_pool2d(x, size)
    return F.interpolate(x, size=size, mode="bilinear", align_corners=False)


def probability(net, image, offset, scale, scales, forward=None):
    """The probability map of an HxWx3 uint8 image as the model file says:
    each scale run on the replicate-padded image, bilinear back, averaged."""
    import torch
    import torch.nn.functional as F
    forward = forward or net
    x = torch.from_numpy((image.astype(np.float32) / 255 * scale + offset).transpose(2, 0, 1).copy())[None]
    h, w = image.shape[:2]
    total = torch.zeros(1, 1, h, w)
    with torch.no_grad():
        for s in scales:
            xs = resize(x, scaled_size(h, w, s))
            sh, sw = xs.shape[-2:]
            ph, pw = -sh % PAD_MULTIPLE, -sw % PAD_MULTIPLE
            xp = F.pad(xs, (0, pw, 0, ph), mode="replicate")
            p = torch.sigmoid(forward(xp))[..., :sh, :sw]
            if (sh, sw) != (h, w):
                p = F.interpolate(p, size=(h, w), mode="bilinear", align_corners=False)
            total += p
    return (total / len(scales))[0, 0].numpy()


# ---------------------------------------------------------------- scoring on val

def triangle_smooth(e, r):
    k = np.concatenate([np.arange(1, r + 2), np.arange(r, 0, -1)]).astype(np.float64)
    k /= k.sum()
    p = np.pad(e, r, mode="edge")
    p = np.apply_along_axis(lambda v: np.convolve(v, k, "valid"), 0, p)
    return np.apply_along_axis(lambda v: np.convolve(v, k, "valid"), 1, p)


def bilinear_at(e, y, x):
    h, w = e.shape
    y, x = np.clip(y, 0, h - 1.001), np.clip(x, 0, w - 1.001)
    y0, x0 = np.floor(y).astype(int), np.floor(x).astype(int)
    fy, fx = y - y0, x - x0
    return (e[y0, x0] * (1 - fy) * (1 - fx) + e[y0 + 1, x0] * fy * (1 - fx) + e[y0, x0 + 1] * (1 - fy) * fx
            + e[y0 + 1, x0 + 1] * fy * fx)


def thin_map(e):
    """Non-maximum suppression across the boundary: the normal is the
    direction of most negative curvature of the smoothed map."""
    s = triangle_smooth(e.astype(np.float64), 4)
    gy, gx = np.gradient(s)
    hyy, hyx = np.gradient(gy)
    hxy, hxx = np.gradient(gx)
    normal = 0.5 * np.arctan2(hxy + hyx, hxx - hyy) + np.pi / 2
    ny, nx = np.sin(normal), np.cos(normal)
    yy, xx = np.mgrid[0:e.shape[0], 0:e.shape[1]].astype(np.float64)
    keep = e * 1.01 >= np.maximum(bilinear_at(e, yy + ny, xx + nx), bilinear_at(e, yy - ny, xx - nx))
    return np.where(keep, e, 0)


def score_map(build, prob, humans, scratch):
    path = Path(scratch) / "map.pgm"
    value = np.clip(np.round(thin_map(prob) * 255), 0, 255).astype(np.uint8)
    h, w = value.shape
    path.write_bytes(b"P5 %d %d 255\n" % (w, h) + value.tobytes())
    done = subprocess.run([str(build / "bench" / "boundary_score"), ",".join(map(str, THRESHOLDS)), str(path), *map(str, humans)],
                          capture_output=True, text=True, check=True)
    return np.array([list(map(int, line.split()[1:])) for line in done.stdout.split("\n") if line], np.int64)


def ods(counts):
    """Best F over thresholds of the summed counts; (F, threshold)."""
    total = np.sum(counts, axis=0)
    p = total[:, 0] / np.maximum(total[:, 1], 1)
    r = total[:, 2] / np.maximum(total[:, 3], 1)
    f = np.where(p + r > 0, 2 * p * r / np.maximum(p + r, 1e-12), 0)
    best = int(np.argmax(f))
    return float(f[best]), THRESHOLDS[best]


def evaluate(net, photos, offset, scale, scales_sets, build, jobs=4):
    """{scales: (ODS, threshold)} on the photos."""
    net.eval()
    probs = {tuple(s): [probability(net, p[1], offset, scale, s) for p in photos] for s in scales_sets}
    out = {}
    with tempfile.TemporaryDirectory() as work, ThreadPoolExecutor(jobs) as pool:
        for s, maps in probs.items():
            def one(i):
                d = Path(work) / f"{i}"
                d.mkdir(exist_ok=True)
                return score_map(build, maps[i], humans_of(photos[i][3]), d)
            out[s] = ods(list(pool.map(one, range(len(photos)))))
    return out


# ---------------------------------------------------------------- training

def save_checkpoint(state):
    import torch
    MODELS.mkdir(parents=True, exist_ok=True)
    tmp = CHECKPOINT.with_suffix(".tmp")
    torch.save(state, tmp)
    os.replace(tmp, CHECKPOINT)


def log_line(text):
    with open(LOG, "a") as f:
        f.write(text + "\n")
    print(text, flush=True)


def train(args):
    import torch
    torch.set_num_threads(args.threads)
    photos = [p for split in args.fit.split(",") for p in load_split(args.data, split)]
    val = load_split(args.data, "val")[::3][:args.val_count]
    steps_per_epoch = len(photos) // BATCH
    torch.manual_seed(38)  # the initial weights
    net = build_net()
    optimiser = torch.optim.Adam(net.parameters(), lr=RATE, weight_decay=1e-4)
    if args.resume:
        state = torch.load(CHECKPOINT)
        if state.get("fit", "train") != args.fit:
            sys.exit(f"train_net: {CHECKPOINT} was fitted on {state.get('fit', 'train')}, not {args.fit}")
        net.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
        epoch, epochs, offset, scale = state["epoch"], state["epochs"], state["offset"], state["scale"]
        elapsed = state["elapsed"]
        augment = state.get("augment", "none")
        rng = np.random.Generator(np.random.PCG64())
        rng.bit_generator.state = state["numpy"]
        torch.set_rng_state(state["torch"])
        random.setstate(state["python"])
        log_line(f"# resumed after epoch {epoch}")
        if args.epochs and args.epochs != epochs:
            # A shared machine may run slower than planned: the cosine is re-planned from here.
            log_line(f"# from epoch {epoch}: the schedule is {args.epochs} epochs, not {epochs}")
            epochs = args.epochs
    else:
        torch.manual_seed(38)
        random.seed(38)
        rng = np.random.default_rng(38)
        epoch, epochs, elapsed = 0, args.epochs or 180, 0.0
        augment = args.augment
        offset, scale = channel_norm(photos)
        LOG.parent.mkdir(parents=True, exist_ok=True)
        LOG.write_text("")
        log_line(f"# {sum(p.numel() for p in net.parameters())} parameters, "
                 f"{macs_at(net, 328, 488) / 1e9:.2f} GMAC at 481 x 321 (padded to 488 x 328), {epochs} epochs of "
                 f"{steps_per_epoch} batches of {BATCH} crops {CROP} x {CROP}, {args.threads} threads, "
                 f"fitted on {args.fit} ({len(photos)} photographs), augmented by {augment}")
        if "val" in args.fit.split(","):
            log_line("# val is in the fit: the val scores below are not a measure (the train-only model's are)")
        log_line("# epoch  loss  val_ods(30 photographs, scale 1)  threshold  minutes")
    total_steps = epochs * steps_per_epoch
    build = Path(args.build).resolve()
    stop = min(epochs, epoch + args.stop_after) if args.stop_after else epochs
    while epoch < stop:
        start = time.time()
        net.train()
        order = rng.permutation(len(photos))
        losses = []
        for k in range(steps_per_epoch):
            step = epoch * steps_per_epoch + k
            rate = RATE * min(1.0, (step + 1) / WARMUP) * 0.5 * (1 + math.cos(math.pi * step / total_steps))
            for g in optimiser.param_groups:
                g["lr"] = rate
            images, targets = batch_of(photos, rng, offset, scale, order=order[k * BATCH:(k + 1) * BATCH], augment=augment)
            images, targets = torch.from_numpy(images), torch.from_numpy(targets)
            fused, sides = net(images, sides=True)
            loss = balanced_loss(fused, targets) + sum(balanced_loss(s, targets) for s in sides)
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            losses.append(loss.item())
        epoch += 1
        elapsed += time.time() - start
        line = f"{epoch:4d}  {np.mean(losses):.4f}"
        if epoch % args.eval_every == 0 or epoch == epochs or epoch == 1:
            f, t = evaluate(net, val, offset, scale, [[1.0]], build, args.jobs)[(1.0,)]
            line += f"  {f:.4f}  {t:3d}"
        else:
            line += "       -    -"
        log_line(line + f"  {elapsed / 60:.1f}")
        save_checkpoint({"model": net.state_dict(), "optimiser": optimiser.state_dict(), "epoch": epoch, "epochs": epochs,
                         "offset": offset, "scale": scale, "elapsed": elapsed, "fit": args.fit, "augment": augment, "numpy": rng.bit_generator.state,
                         "torch": torch.get_rng_state(), "python": random.getstate()})


def load_trained():
    import torch
    state = torch.load(CHECKPOINT)
    net = build_net()
    net.load_state_dict(state["model"])
    net.eval()
    return net, state


def choose_scales(args):
    import torch
    torch.set_num_threads(args.threads)
    net, state = load_trained()
    val = load_split(args.data, "val")
    sets = [[1.0], [0.5, 1.0], [1.0, 2.0], [0.5, 1.0, 2.0], [0.75, 1.0, 1.5]]
    result = evaluate(net, val, state["offset"], state["scale"], sets, Path(args.build).resolve(), jobs=args.jobs)
    log_line(f"# val, 100 photographs, after epoch {state['epoch']}: ODS per set of scales")
    for s, (f, t) in result.items():
        log_line(f"#   scales {','.join(f'{v:g}' for v in s):12s}  ODS {f:.4f}  threshold {t}")


# ---------------------------------------------------------------- export

def folded_ops(net):
    """The net as the model file's list of operations: [(type, inputs, out_channels, dilation, weights, bias)]."""
    from torch import nn
    ops = []

    def add(kind, inputs, channels, dilation=1, weights=None, bias=None):
        ops.append((kind, list(inputs), channels, dilation, weights, bias))
        return len(ops)  # the tensor it makes

    def conv(module, x):
        w = module.weight.detach().double().numpy()
        b = module.bias.detach().double().numpy() if module.bias is not None else np.zeros(w.shape[0])
        return add(1 if w.shape[2] == 3 else 2, [x], w.shape[0], module.dilation[0], w, b)

    def conv_bn_relu(block, x):
        c, bn = block[0], block[1]
        w = c.weight.detach().double().numpy()
        g = (bn.weight / (bn.running_var + bn.eps).sqrt()).detach().double().numpy()
        b = bn.bias.detach().double().numpy() - bn.running_mean.detach().double().numpy() * g
        y = add(1, [x], w.shape[0], c.dilation[0], w * g[:, None, None, None], b)
        return add(4, [y], w.shape[0])

    def up(x, channels, times):
        for _ in range(times):
            x = add(6, [x], channels)
        return x

    x = 0
    skips = []
    for level, block in enumerate(net.encoder):
        if level:
            x = add(5, [x], ENCODER[level - 1])
        for unit in block:
            x = conv_bn_relu(unit, x)
        skips.append(x)
    t = skips[3]
    decoded = []
    for i, level in enumerate((2, 1, 0)):
        d = DECODER[level]
        top = up(conv(net.top[i], t), d, 1)
        t = add(7, [top, conv(net.lateral[i], skips[level])], d)
        t = conv_bn_relu(net.decoder[i], t)
        decoded.append(t)
    outs = [conv(net.side[0], decoded[2]), up(conv(net.side[1], decoded[1]), 1, 1), up(conv(net.side[2], decoded[0]), 1, 2),
            up(conv(net.side[3], skips[3]), 1, 3)]
    cat = add(8, outs, 4)
    conv(net.fuse, cat)
    return ops


def write_model(path, ops, offset, scale, scales):
    out = bytearray(b"PIXNET01")
    out += struct.pack("<III", 1, PAD_MULTIPLE, WORKING_SIDE)
    out += struct.pack("<3f", *offset) + struct.pack("<3f", *scale)
    out += struct.pack("<I", len(scales)) + struct.pack(f"<{len(scales)}f", *scales)
    out += struct.pack("<I", len(ops))
    for kind, inputs, channels, dilation, weights, bias in ops:
        out += struct.pack(f"<II{len(inputs)}III", kind, len(inputs), *inputs, channels, dilation)
        if kind in (1, 2, 3):
            out += np.asarray(weights, "<f4").tobytes() + np.asarray(bias, "<f4").tobytes()
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(bytes(out))


def export(args):
    import torch
    torch.set_num_threads(args.threads)
    import net_reference
    net, state = load_trained()
    scales = [float(s) for s in args.scales.split(",")]
    write_model(BINARY, folded_ops(net), state["offset"], state["scale"], scales)
    # The fixture: a crop of the coffee sample, run as the model file says.
    coffee = np.asarray(Image.open(ROOT / "samples" / "coffee.png").convert("RGB"))
    h, w = coffee.shape[:2]
    y, x = (h - 54) // 2, (w - 76) // 2
    crop = np.ascontiguousarray(coffee[y:y + 54, x:x + 76])
    prob = probability(net, crop, state["offset"], state["scale"], scales).astype(np.float32)
    FIXTURE.mkdir(parents=True, exist_ok=True)
    (FIXTURE / "input.ppm").write_bytes(b"P6\n76 54\n255\n" + crop.tobytes())
    (FIXTURE / "probability.f32").write_bytes(prob.astype("<f4").tobytes())
    (FIXTURE / "README").write_text(
        f"Made by bench/train_net.py --export (fitted on {state.get('fit', 'train')}, epoch {state['epoch']} of "
        f"{state['epochs']}, scales {args.scales}).\n"
        "input.ppm: the 76 x 54 crop at the centre of samples/coffee.png (rows from (height - 54) / 2,\n"
        "columns from (width - 76) / 2, integer division); at every scale the padding is needed.\n"
        "probability.f32: src/detect/boundary_net.bin's probabilities for it, 54 rows of 76 float32\n"
        "(little-endian), from PyTorch in float32: for each scale s of the header the image is resized\n"
        "to floor(side * s + 0.5) (at least 1) per side, by area average when smaller (torch\n"
        "adaptive_avg_pool2d: output i averages input [floor(i * in / out), ceil((i + 1) * in / out))),\n"
        "bilinearly (align_corners=False) when larger, padded at bottom/right by edge replication to\n"
        "a multiple of pad_multiple, run, the sigmoid taken, cropped, brought back to 76 x 54\n"
        "bilinearly (align_corners=False), and the scales averaged in order. (An image whose longer\n"
        "side exceeds working_side by more than a quarter is first reduced by area average: longer\n"
        "side = working_side, the other floor(side * working_side / longer + 0.5); not needed here.)\n"
        "bench/net_reference.py runs the .bin file itself in numpy and agrees with it.\n")
    # The file, run by the reference, against the torch model.
    model = net_reference.read_model(BINARY)
    ref = net_reference.probability(model, crop)
    err = float(np.abs(ref - prob).max())
    print(f"export: {BINARY.relative_to(ROOT)} ({BINARY.stat().st_size} bytes), epoch {state['epoch']}, "
          f"scales {scales}; reference vs torch max |diff| {err:.2e}")
    if err > 1e-4:
        sys.exit("train_net: the reference disagrees with the torch model")


def time_one(args):
    import torch
    torch.set_num_threads(1)
    net, state = load_trained() if CHECKPOINT.exists() else (build_net().eval(), None)
    x = torch.zeros(1, 3, 328, 488)
    with torch.no_grad():
        net(x)
        runs = []
        for _ in range(5):
            t = time.perf_counter()
            net(x)
            runs.append(time.perf_counter() - t)
    log_line(f"# PyTorch {torch.__version__}, one thread, 481 x 321 (padded to 488 x 328), one scale: "
             f"median of 5 {sorted(runs)[2] * 1000:.0f} ms, {macs_at(net, 328, 488) / 1e9:.2f} GMAC")


def main():
    global MODELS, CHECKPOINT, LOG
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", default=str(ROOT.parent / "shared" / "data" / "bsds"))
    parser.add_argument("--build", default=str(ROOT / "build-bench"))
    parser.add_argument("--threads", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=4, help="boundary_score processes at once")
    parser.add_argument("--epochs", type=int, default=0, help="length of the cosine schedule (new run: default 180)")
    parser.add_argument("--eval-every", type=int, default=10)
    parser.add_argument("--val-count", type=int, default=30)
    parser.add_argument("--fit", default="train", choices=["train", "train,val"],
                        help="the splits trained on; train,val: the final fit (its own checkpoint and log)")
    parser.add_argument("--augment", default="scale", choices=["none", "scale"],
                        help="new run: beside flips and quarter turns, scale: half the crops of the photograph reduced")
    parser.add_argument("--resume", action="store_true")
    parser.add_argument("--stop-after", type=int, default=0, help="epochs to run this time (then --resume goes on)")
    parser.add_argument("--models", default=str(MODELS), help="where the checkpoint and the log are")
    parser.add_argument("--export", action="store_true")
    parser.add_argument("--scales", default="1", help="for --export: the scales written in the header")
    parser.add_argument("--choose-scales", action="store_true")
    parser.add_argument("--time", action="store_true")
    args = parser.parse_args()
    MODELS = Path(args.models)
    suffix = "" if args.fit == "train" else "_" + args.fit.replace(",", "")
    CHECKPOINT, LOG = MODELS / f"boundary_net{suffix}.pt", MODELS / f"boundary_net{suffix}.log"
    if args.export:
        export(args)
    elif args.choose_scales:
        choose_scales(args)
    elif args.time:
        time_one(args)
    else:
        train(args)


if __name__ == "__main__":
    main()
