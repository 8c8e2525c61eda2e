"""The curves for other programs: pixthresh's NAME.geojson and NAME.curves.svg
hold the lists' own points (or, simplified, points within the tolerance of
every one), in the structures other programs read."""
import base64
import json
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import numpy as np
import pytest

import pixchain

BUILD = Path(os.environ.get("PIX_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE = Path(os.environ.get("PIX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
RUNS = [("samples/camera.pgm", []), ("tests/data/horse.pgm", []), ("tests/data/brick.pgm", ["-c"])]
SVG = "{http://www.w3.org/2000/svg}"


def pixthresh(tmp_path, map_path, *flags):
    out = tmp_path / "out"
    done = subprocess.run([str(BUILD / "pixthresh"), "-O", "lists,curves.svg,geojson", *flags, str(SOURCE / map_path), str(out)],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return out / Path(map_path).stem


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def features_of(text):
    """The features, once RFC 7946's structure is checked."""
    collection = json.loads(text)
    assert collection["type"] == "FeatureCollection"
    assert "crs" not in collection
    assert isinstance(collection["features"], list)
    for feature in collection["features"]:
        assert feature["type"] == "Feature"
        properties, geometry = feature["properties"], feature["geometry"]
        assert all(isinstance(properties[k], int) and not isinstance(properties[k], bool) for k in ("number", "length", "mean"))
        assert isinstance(properties["kept"], bool) and isinstance(properties["closed"], bool)
        assert geometry["type"] == "LineString"
        line = geometry["coordinates"]
        assert isinstance(line, list) and len(line) >= 2
        assert all(isinstance(p, list) and len(p) == 2 and all(is_number(v) for v in p) for p in line)
        if properties["closed"]:
            assert line[0] == line[-1]
    return collection["features"]


def pixel_lists(path):
    """The kept lists of a pixel list file: number -> [[x, y], ...]."""
    lists, number = {}, None
    for line in path.read_text().splitlines()[1:]:
        words = line.split()
        if words[0] == "list:":
            number = int(words[1])
            lists[number] = []
        elif words[0] == "-1":
            number = None
        else:
            lists[number].append([int(float(words[0])), int(float(words[1]))])
    return lists


def as_line(points, closed):
    """A list's points as the line of its feature: a ring closed, one pixel twice."""
    return points + [points[0]] if closed or len(points) == 1 else points


def distance(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length2 = dx * dx + dy * dy
    t = 0 if length2 == 0 else min(1, max(0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2))
    return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)


def path_points(d):
    """The points of an SVG path of M, L and Z, with whether it closes."""
    assert re.fullmatch(r"M-?\d+ -?\d+(L-?\d+ -?\d+)*Z?", d), d
    return [[int(x), int(y)] for x, y in re.findall(r"(-?\d+) (-?\d+)", d)], d.endswith("Z")


@pytest.mark.parametrize("map_path,flags", RUNS, ids=[Path(m).stem for m, _ in RUNS])
def test_every_list_and_the_kept_ones_drawn(tmp_path, map_path, flags):
    stem = pixthresh(tmp_path, map_path, *flags)
    features = features_of(stem.with_suffix(".geojson").read_text())
    edges = pixchain.read_pgm(str(SOURCE / map_path))
    job = pixchain.threshold(edges, closed_only="-c" in flags)
    # Every list, in order, with its own points: kept and dropped.
    assert len(features) == len(job.chains)
    for feature, chain, kept in zip(features, job.chains, job.kept):
        assert feature["properties"] == {"number": chain.number, "length": chain.length, "mean": chain.mean,
                                         "closed": chain.closed, "kept": bool(kept)}
        assert feature["geometry"]["coordinates"] == as_line(chain.points.tolist(), chain.closed)
    # The kept ones are the pixel list file's.
    kept = {f["properties"]["number"]: f for f in features if f["properties"]["kept"]}
    lists = pixel_lists(stem.with_suffix(".lists"))
    assert sorted(kept) == sorted(lists)
    for number, points in lists.items():
        assert kept[number]["geometry"]["coordinates"] == as_line(points, kept[number]["properties"]["closed"])
    # The module writes the same bytes.
    assert job.chains.to_geojson(kept=job.kept) == stem.with_suffix(".geojson").read_text()

    svg = stem.with_suffix(".curves.svg")
    subprocess.run(["xmllint", "--noout", str(svg)], check=True)
    root = ElementTree.parse(svg).getroot()
    assert root.tag == SVG + "svg"
    assert root.get("viewBox") == "-0.5 -0.5 %d %d" % (edges.shape[1], edges.shape[0])
    paths = root.findall(".//" + SVG + "path")
    assert [int(p.get("data-number")) for p in paths] == [f["properties"]["number"] for f in features if f["properties"]["kept"]]
    for path in paths:
        feature = kept[int(path.get("data-number"))]
        assert (int(path.get("data-length")), int(path.get("data-mean"))) == (feature["properties"]["length"], feature["properties"]["mean"])
        points, closes = path_points(path.get("d"))
        assert closes == (feature["properties"]["closed"] and len(lists[feature["properties"]["number"]]) > 1)
        assert (points + [points[0]] if closes else points) == feature["geometry"]["coordinates"]


@pytest.mark.parametrize("tolerance", [0.5, 1.5, 4])
def test_simplified_lines_stay_within_the_tolerance(tmp_path, tolerance):
    stem = pixthresh(tmp_path, "samples/camera.pgm", "-S", str(tolerance))
    job = pixchain.threshold(pixchain.read_pgm(str(SOURCE / "samples/camera.pgm")))
    features = features_of(stem.with_suffix(".geojson").read_text())
    fewer = 0
    for feature, chain in zip(features, job.chains):
        original = as_line(chain.points.tolist(), chain.closed)
        line = feature["geometry"]["coordinates"]
        assert line[0] == original[0] and line[-1] == original[-1]
        at = iter(original)  # the line's points are the list's, in order
        assert all(any(p == q for q in at) for p in line)
        for p in original:
            assert min(distance(p, a, b) for a, b in zip(line, line[1:])) <= tolerance + 1e-9
        fewer += len(line) < len(original)
    assert fewer > 0
    # Simplification is for these two only.
    assert pixel_lists(stem.with_suffix(".lists")) == pixel_lists(pixthresh(tmp_path / "plain", "samples/camera.pgm").with_suffix(".lists"))
    assert job.chains.to_geojson(kept=job.kept, tolerance=tolerance) == stem.with_suffix(".geojson").read_text()
    drawn = {int(p.get("data-number")): p.get("d") for p in ElementTree.parse(stem.with_suffix(".curves.svg")).getroot().iter(SVG + "path")}
    for feature in features:
        if feature["properties"]["kept"]:
            points, closes = path_points(drawn[feature["properties"]["number"]])
            assert (points + [points[0]] if closes else points) == feature["geometry"]["coordinates"]


def test_to_geojson_writes_a_path_and_refuses_bad_arguments(tmp_path):
    edges = np.zeros((5, 9), np.uint8)
    edges[2, 1:8] = 90
    chains = pixchain.trace(edges)
    assert chains.to_geojson(str(tmp_path / "c.geojson")) is None
    assert (tmp_path / "c.geojson").read_text() == chains.to_geojson()
    assert features_of(chains.to_geojson(tolerance=1))[0]["geometry"]["coordinates"] == [[1, 2], [7, 2]]
    script = ("import numpy as np, pixchain\n"
              "e = np.zeros((5, 9), np.uint8); e[2, 1:8] = 90\n"
              "print('before', flush=False)\n"
              "pixchain.trace(e).to_geojson('-')\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True, env=os.environ)
    assert done.stdout == "before\n" + chains.to_geojson()
    with pytest.raises(ValueError, match="one bool per chain"):
        chains.to_geojson(kept=[True, False])
    with pytest.raises(ValueError, match="tolerance"):
        chains.to_geojson(tolerance=-1)


def test_a_photograph_given_as_a_map_says_so(tmp_path):
    photo = tmp_path / "photo.png"
    photo.write_bytes((SOURCE / "samples/coffee.png").read_bytes())
    result = pixchain.pixthresh(str(photo), str(tmp_path / "out"))
    assert result["failure"] == "a PNG image, not a PGM edge map (use edges_first=True to detect its edges first)"


def test_the_curves_over_the_overlay_embed_its_very_file(tmp_path):
    plain = pixthresh(tmp_path / "plain", "samples/camera.pgm")
    done = subprocess.run([str(BUILD / "pixthresh"), "-q", "--embed-overlay", "-O", "curves.svg", str(SOURCE / "samples/camera.pgm"),
                           str(tmp_path / "over")], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    svg = tmp_path / "over/camera.curves.svg"
    assert sorted(p.name for p in svg.parent.iterdir()) == ["camera.curves.svg"]
    subprocess.run(["xmllint", "--noout", str(svg)], check=True)
    root = ElementTree.parse(svg).getroot()
    image = root.find(SVG + "image")
    assert (image.get("x"), image.get("y"), image.get("width"), image.get("height")) == ("-0.5", "-0.5", "512", "512")
    href = image.get("{http://www.w3.org/1999/xlink}href")
    assert href.startswith("data:image/png;base64,")
    subprocess.run([str(BUILD / "pixthresh"), "-q", str(SOURCE / "samples/camera.pgm"), str(tmp_path / "all")], check=True)
    assert base64.b64decode(href.split(",", 1)[1], validate=True) == (tmp_path / "all/camera.overlay.png").read_bytes()
    # The same curves as without the image.
    assert [p.get("d") for p in root.iter(SVG + "path")] == \
        [p.get("d") for p in ElementTree.parse(plain.with_suffix(".curves.svg")).getroot().iter(SVG + "path")]


def test_the_sample_photograph_simplified(tmp_path):
    # pixthresh -e on a photograph, its curves simplified: the files pass
    # xmllint and RFC 7946's structure, and every kept list's points lie
    # within the tolerance of its line, which keeps the list's ends.
    stem = pixthresh(tmp_path, "samples/coffee.png", "-e", "-S", "0.5")
    features = features_of(stem.with_suffix(".geojson").read_text())
    subprocess.run(["xmllint", "--noout", str(stem.with_suffix(".curves.svg"))], check=True)
    lists = pixel_lists(stem.with_suffix(".lists"))
    kept = {f["properties"]["number"]: f for f in features if f["properties"]["kept"]}
    assert lists and sorted(kept) == sorted(lists)
    for number, points in lists.items():
        line = kept[number]["geometry"]["coordinates"]
        original = as_line(points, kept[number]["properties"]["closed"])
        assert line[0] == original[0] and line[-1] == original[-1]
        for p in original:
            assert min(distance(p, a, b) for a, b in zip(line, line[1:])) <= 0.5 + 1e-9
