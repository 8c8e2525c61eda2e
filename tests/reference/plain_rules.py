#!/usr/bin/env python3
"""The linker and the decision line written as plainly as their rules read,
pixel by pixel and step by step, with nothing shared with the C++ code.

It made the pinned digests of the real maps in tests/e2e_pinned_test.cpp:
run it on a map, compare its files with the programs', and only then pin
the programs' digests.

    plain_rules.py MAP.pgm OUTDIR [-a ratio] [-c] [-f] [-m factor] [-F fact] [-D med dev]

writes OUTDIR/summary.super, stats.txt, line.txt (the decision line for the
factor), linear.lists (that line applied), kept.pgm (the edge map holding
only the kept lists' pixels, as pixthresh writes it) and, with -D,
significance.lists.
"""
import math
import os
import struct
import sys


def f32(v):
    # Rounding a double result of one operation on floats gives the float
    # result of that operation: float32 arithmetic, one step at a time.
    return struct.unpack("f", struct.pack("f", v))[0]


def read_pgm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P5" and fields[3] == b"255"
    width, height = int(fields[1]), int(fields[2])
    raster = data[pos + 1:]
    assert len(raster) == width * height
    return width, height, [list(raster[y * width:(y + 1) * width]) for y in range(height)]


def clean(m, w, h):
    for y in range(h):
        m[y][0] = m[y][w - 1] = 0
    for x in range(w):
        m[0][x] = m[h - 1][x] = 0
    for y in range(1, h - 1):
        for x in range(1, w - 1):
            if m[y][x]:
                n, s, we, e = m[y - 1][x], m[y + 1][x], m[y][x - 1], m[y][x + 1]
                if (n and we) or (we and s) or (s and e) or (e and n):
                    m[y][x] = 0


NEIGHBOURS = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]  # (dx, dy)


def set_neighbours(m, x, y):
    return sum(1 for dx, dy in NEIGHBOURS if m[y + dy][x + dx])


def remove_isolated(m, w, h):
    for y in range(1, h - 1):
        for x in range(1, w - 1):
            if m[y][x] and set_neighbours(m, x, y) == 0:
                m[y][x] = 0


def trace(m, w, h):
    """All lists as (list_no, pass, [(x, row)], weight)."""
    lists = []

    def walk(x, y, which):
        points, weight = [], 0
        while True:
            points.append((x, y))
            weight += m[y][x]
            m[y][x] = 0
            for dx, dy in NEIGHBOURS:
                if m[y + dy][x + dx]:
                    x, y = x + dx, y + dy
                    break
            else:
                break
        lists.append((len(lists) + 1, which, points, weight))

    for y in range(h):
        for x in range(w):
            if m[y][x] and set_neighbours(m, x, y) == 1:
                walk(x, y, "open")
    remove_isolated(m, w, h)
    for y in range(h):
        for x in range(w):
            if m[y][x]:
                walk(x, y, "closed")
    return lists


def round2(v):
    return math.floor(v + 0.5)


def divide(a, b):
    # IEEE division, which Python refuses for a zero divisor.
    if b == 0:
        return math.nan if a == 0 or math.isnan(a) else math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def passes_linear(n, weight, slope, intercept):
    nf = f32(n)
    m = f32(f32(weight) / nf)
    s = f32(f32(m - f32(slope * nf)) - intercept)
    return s > 0


def passes_significance(n, weight, med_mag, dev, fact):
    m = f32(f32(weight) / f32(n))
    a = f32(dev * fact)
    threshold = f32(a / math.sqrt(n) + med_mag)
    return m > threshold


def heapsort(n, ra):
    def stored(t):
        return 2147483647 if t >= 2147483648.0 else int(t)
    if n < 2:
        return
    l, r = n // 2 + 1, n
    while True:
        if l > 1:
            l -= 1
            t = f32(ra[l])
        else:
            t = f32(ra[r])
            ra[r] = ra[1]
            r -= 1
            if r == 1:
                ra[1] = stored(t)
                return
        i, j = l, 2 * l
        while j <= r:
            if j < r and ra[j] < ra[j + 1]:
                j += 1
            if t < f32(ra[j]):
                ra[i] = ra[j]
                i, j = j, j + j
            else:
                break
        ra[i] = stored(t)


def decision_line(records, factor):
    n = len(records)
    mid = n // 2
    xs = [0] + [r[0] for r in records]
    ys = [0] + [r[1] for r in records]
    heapsort(n, xs)
    heapsort(n, ys)
    mx, my = xs[mid], ys[mid]
    dxs = [0] + [abs(mx - v) for v in xs[1:]]
    dys = [0] + [abs(my - v) for v in ys[1:]]
    heapsort(n, dxs)
    heapsort(n, dys)
    devx, devy = dxs[mid], dys[mid]
    f = f32(factor)
    margin_y, margin_x = f32(f * devy), f32(f * devx)
    return "%f %f %f %f\n" % (0.0, f32(my + margin_y), f32(mx + margin_x), f32(my + f32(margin_y / 2)))


def main(argv):
    path, outdir = argv[0], argv[1]
    opts = argv[2:]
    aspect, closed_only, real_form, factor, fact, significance = 1.0, False, False, 2.0, 2.0, None
    i = 0
    while i < len(opts):
        o = opts[i]
        if o == "-a": aspect = f32(float(opts[i + 1])); i += 1
        elif o == "-c": closed_only = True
        elif o == "-f": real_form = True
        elif o == "-m": factor = float(opts[i + 1]); i += 1
        elif o == "-F": fact = f32(float(opts[i + 1])); i += 1
        elif o == "-D": significance = (f32(float(opts[i + 1])), f32(float(opts[i + 2]))); i += 2
        else: raise SystemExit("unknown option " + o)
        i += 1
    w, h, original = read_pgm(path)
    m = [row[:] for row in original]
    clean(m, w, h)
    remove_isolated(m, w, h)
    lists = trace(m, w, h)
    written = [l for l in lists if not (closed_only and l[1] == "open")]

    os.makedirs(outdir, exist_ok=True)
    records = [(len(p), weight // len(p)) for _, _, p, weight in written]
    with open(os.path.join(outdir, "summary.super"), "w") as out:
        out.write("super\nlist:\n" + "".join("line: 0.0 %d %d %d %d\n" % (n, mean, n, mean) for n, mean in records) + "endl:\nendf:\n")
    with open(os.path.join(outdir, "stats.txt"), "w") as out:
        out.write("".join("%03d %03d\n" % r for r in records))
    line = decision_line(records, factor)
    with open(os.path.join(outdir, "line.txt"), "w") as out:
        out.write(line)

    def y_of(row, which):
        q = f32(f32(row) / aspect)
        return q if which == "open" else f32(round2(q))

    def pixel_lists(keep):
        text, first, kept = ("pixel_float\n" if real_form else "pixel\n"), True, []
        for list_no, which, points, weight in written:
            if not keep(len(points), weight):
                continue
            if not first:
                text += "-1 0\n"
            first = False
            kept.append(points)
            text += "list:  %d\n" % list_no
            form = "%f %f\n" if real_form and which == "open" else "%4.0f %4.0f\n"
            text += "".join(form % (x, y_of(row, which)) for x, row in points)
        return text + "-1 -1\n", kept

    xx1, yy1, xx2, yy2 = (f32(float(v)) for v in line.split())
    slope = f32(divide(f32(yy2 - yy1), f32(xx2 - xx1)))
    text, kept = pixel_lists(lambda n, weight: passes_linear(n, weight, slope, yy1))
    with open(os.path.join(outdir, "linear.lists"), "w") as out:
        out.write(text)
    picture = [[0] * w for _ in range(h)]
    for points in kept:
        for x, row in points:
            picture[row][x] = original[row][x]
    with open(os.path.join(outdir, "kept.pgm"), "wb") as out:
        out.write(b"P5\n#created by Orlimax\n%d %d\n255\n" % (w, h) + bytes(v for row in picture for v in row))
    if significance:
        text, _ = pixel_lists(lambda n, weight: passes_significance(n, weight, significance[0], significance[1], fact))
        with open(os.path.join(outdir, "significance.lists"), "w") as out:
            out.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
