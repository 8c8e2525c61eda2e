"""The module gives the programs' results, byte for byte, on the real maps."""
import doctest
import os
import subprocess
import sys
import threading
import warnings
from pathlib import Path

import numpy as np
import pytest

import pixchain
import pixchain._core

BUILD = Path(os.environ.get("PIX_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE = Path(os.environ.get("PIX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
MAPS = [SOURCE / "samples/camera.pgm", SOURCE / "tests/data/horse.pgm", SOURCE / "tests/data/brick.pgm"]
MAP_IDS = [m.stem for m in MAPS]


def run(program, *args, cwd=None):
    done = subprocess.run([str(BUILD / program), *map(str, args)], capture_output=True, cwd=cwd, check=False)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode()


@pytest.fixture(scope="module", params=MAPS, ids=MAP_IDS)
def edge_map(request):
    return request.param


# Each row: pixchain's flags, and the module's way to the same file.
MODES = {
    "summary": ([], lambda c: pixchain.write_super(c)),
    "stats": (["-n"], lambda c: pixchain.write_stats(c)),
    "linear": (["-d", 0, 12, 8, 9], lambda c: pixchain.write_pixel_lists(c, linear=(0, 12, 8, 9))),
    "linear real": (["-f", "-a", 1.3, "-d", 5, 10, 105, 60],
                    lambda c: pixchain.write_pixel_lists(c, linear=(5, 10, 105, 60), real_form=True, aspect_ratio=1.3)),
    "significance": (["-D", 40, 6.5], lambda c: pixchain.write_pixel_lists(c, significance=(40, 6.5))),
    "significance factor": (["-F", 0.7, "-D", 40, 6.5], lambda c: pixchain.write_pixel_lists(c, significance=(40, 6.5, 0.7))),
}


@pytest.mark.parametrize("closed_only", [False, True], ids=["all", "closed"])
@pytest.mark.parametrize("mode", list(MODES))
def test_writers_give_pixchains_files(edge_map, mode, closed_only, tmp_path):
    flags, write = MODES[mode]
    out = tmp_path / "out"
    run("pixchain", *(["-c"] if closed_only else []), *flags, "-i", edge_map, "-o", out)
    chains = pixchain.trace(pixchain.read_pgm(str(edge_map)), closed_only=closed_only)
    assert write(chains).encode() == out.read_bytes()


def test_writers_write_to_a_path(tmp_path):
    chains = pixchain.trace(pixchain.read_pgm(str(MAPS[0])))
    for write in (pixchain.write_super, pixchain.write_stats, pixchain.write_pixel_lists):
        path = tmp_path / write.__name__
        assert write(chains, str(path)) is None
        assert path.read_text() == write(chains)


def test_threshold_gives_pixthreshs_files(edge_map, tmp_path):
    printed = run("pixthresh", edge_map, tmp_path)
    stem = tmp_path / edge_map.stem
    job = pixchain.threshold(pixchain.read_pgm(str(edge_map)))

    assert pixchain.write_super(job.chains).encode() == stem.with_suffix(".super").read_bytes()
    lists = pixchain.write_pixel_lists(job.kept_chains).encode()
    assert lists == stem.with_suffix(".lists").read_bytes()
    assert pixchain.write_pixel_lists(job.chains, linear=job.line).encode() == lists
    assert np.array_equal(job.kept_edges, pixchain.read_pgm(str(stem.with_suffix(".kept.pgm"))))
    assert f"decision line: {job.line_text}\n" in printed
    kept = int(job.kept.sum())
    assert f"lists: {job.lists_traced} traced (" in printed
    assert f"), {kept} kept, {job.lists_traced - kept} dropped\n" in printed
    assert job.line == pixchain.decision_line(job.chains)
    assert np.array_equal(job.kept, pixchain.keep(job.chains, linear=job.line))


def test_threshold_reads_any_layout_and_keeps_its_outputs(edge_map):
    edges = pixchain.read_pgm(str(edge_map))
    job = pixchain.threshold(edges)
    # A transposed view (columns not contiguous) is read through a copy.
    transposed = pixchain.threshold(edges.T)
    assert np.array_equal(transposed.kept_edges, pixchain.threshold(np.ascontiguousarray(edges.T)).kept_edges)
    # The kept map and chains, made when asked for, come from the job's own
    # chains, not from the array it was given.
    expected = pixchain.threshold(edges)
    edges[:] = 0
    assert np.array_equal(job.kept_edges, expected.kept_edges)
    assert np.array_equal(job.kept_chains.points, expected.kept_chains.points)
    assert job.kept_edges is job.kept_edges and job.kept_chains is job.kept_chains


def test_decision_line_is_cutlines(edge_map, tmp_path):
    summary = tmp_path / "map.super"
    run("pixchain", "-i", edge_map, "-o", summary)
    chains = pixchain.trace(pixchain.read_pgm(str(edge_map)))
    for factor in (2.0, 2.8, 0.5):
        printed = run("cutline", summary, factor).split()
        assert pixchain.decision_line(chains, median_factor=factor) == tuple(np.float32(n) for n in printed)


def test_any_strides_and_the_input_is_left_as_it_was():
    edges = pixchain.read_pgm(str(MAPS[0]))
    expected = pixchain.write_super(pixchain.trace(edges))
    padded = np.zeros((edges.shape[0] + 3, edges.shape[1] * 2 + 5), np.uint8)
    padded[1:-2, 3:-2:2] = edges
    flipped = np.ascontiguousarray(edges[::-1, ::-1])[::-1, ::-1]
    for view in (padded[1:-2, 3:-2:2], np.asfortranarray(edges), flipped, edges.T.copy().T):
        before = view.copy()
        assert pixchain.write_super(pixchain.trace(view)) == expected
        assert np.array_equal(view, before)


def test_arrays_describe_the_chains_and_outlive_them():
    chains = pixchain.trace(pixchain.read_pgm(str(MAPS[1])))
    lengths, offsets, points, means = chains.lengths, chains.offsets, chains.points, chains.means
    assert points.dtype == np.int32 and points.shape == (offsets[-1], 2)
    assert np.array_equal(np.diff(offsets), lengths)
    assert np.array_equal(means, chains.sums // lengths)
    for i in (0, len(chains) // 2, len(chains) - 1):
        chain = chains[i]
        assert np.array_equal(chain.points, points[offsets[i]:offsets[i + 1]])
        assert (chain.length, chain.mean, chain.number, chain.closed) == (lengths[i], means[i], chains.numbers[i], chains.closed[i])
    steps = np.abs(np.diff(points[offsets[0]:offsets[1]], axis=0)).max(axis=1)
    assert np.all(steps == 1), "consecutive points of a chain are neighbours"
    kept = chains.select(chains.lengths > 10)
    assert np.array_equal(kept.lengths, lengths[lengths > 10])
    first = chains[0].points.copy()
    del chains
    assert np.array_equal(points[offsets[0]:offsets[1]], first)
    assert len(list(kept)) == len(kept)


def test_tracing_in_threads_gives_the_same_chains():
    edges = [pixchain.read_pgm(str(m)) for m in MAPS]
    expected = [pixchain.write_super(pixchain.trace(e)) for e in edges]
    results = [None] * 6

    def work(slot):
        results[slot] = pixchain.write_super(pixchain.trace(edges[slot % 3]))

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected * 2


def test_a_thread_count_gives_the_chains_of_one():
    # Tiles of a real map, large enough (16 Mpixel) to be traced in bands.
    camera = pixchain.read_pgm(str(MAPS[0]))
    edges = np.tile(camera, (-(-4200 // camera.shape[0]), -(-4200 // camera.shape[1])))
    fields = ["points", "offsets", "lengths", "sums", "means", "numbers", "closed"]
    one, four = pixchain.trace(edges), pixchain.trace(edges, threads=4)
    assert len(one) > 10000
    for field in fields:
        assert np.array_equal(getattr(one, field), getattr(four, field)), field
    one, four = pixchain.threshold(edges), pixchain.threshold(edges, threads=4)
    assert one.line_text == four.line_text
    assert np.array_equal(one.kept, four.kept) and np.array_equal(one.kept_edges, four.kept_edges)


@pytest.mark.parametrize("call, error, message", [
    (lambda: pixchain.trace(np.zeros((3, 3), np.uint8), threads=0), ValueError, "threads must be at least 1, not 0"),
    (lambda: pixchain.threshold(np.zeros((3, 3), np.uint8), threads=-2), ValueError, "threads must be at least 1, not -2"),
    (lambda: pixchain.trace(np.zeros((4, 4, 3), np.uint8)), ValueError, "2-D"),
    (lambda: pixchain.trace(np.zeros((4, 4), np.float32)), ValueError, "uint8"),
    (lambda: pixchain.read_pgm("/nonexistent/map.pgm"), FileNotFoundError, r"\[Errno 2\] No such file or directory: '/nonexistent/map.pgm'"),
    (lambda: pixchain.keep(pixchain.trace(np.zeros((3, 3), np.uint8))), ValueError, "linear"),
    (lambda: pixchain.keep(pixchain.trace(np.zeros((3, 3), np.uint8)), significance=(1.0,)), ValueError, "significance"),
    (lambda: pixchain.trace(np.zeros((3, 3), np.uint8)).select(np.ones(2, bool)), ValueError, "one bool per chain"),
    (lambda: pixchain.trace(np.zeros((3, 3), np.uint8))[0], IndexError, "out of range"),
    (lambda: pixchain.write_super(pixchain.trace(np.zeros((3, 3), np.uint8)), "/nonexistent/out"), OSError, "/nonexistent/out"),
])
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("contents, message, words, kind", [
    (b"P2\n3 3\n255\n", "ERROR: image is not correct PGM format", "not a binary PGM image (P5)", "not_pgm"),
    (b"P5\n4 4\n255\n\x01", "ERROR: premature end of file - image too big?", "the file ends before the last pixel", "data_ended"),
])
def test_bad_maps_raise_the_librarys_words(contents, message, words, kind, tmp_path):
    path = tmp_path / "bad.pgm"
    path.write_bytes(contents)
    done = subprocess.run([str(BUILD / "pixchain"), "-i", str(path), "-o", str(tmp_path / "out")], capture_output=True, check=False)
    assert done.returncode == 255 and message.encode() in done.stdout + done.stderr
    with pytest.raises(ValueError) as raised:
        pixchain.read_pgm(str(path))
    # The program keeps its words; the module gives the library's, naming the file.
    assert str(raised.value) == "%s: %s" % (path, words) and raised.value.kind == kind


@pytest.mark.parametrize("module", [pixchain, pixchain._core], ids=["package", "core"])
def test_docstring_examples(module):
    failed, attempted = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert attempted > 0 and failed == 0


def test_the_plotting_example_runs(tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "kept.png"
    for args in ([str(MAPS[0])], ["-e", str(SOURCE / "samples" / "coffee.png")]):
        subprocess.run([sys.executable, str(SOURCE / "examples/python/plot_kept.py"), *args, str(out)], check=True)
        assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        out.unlink()
    # Without its arguments it says how to call it, rather than read itself as a map.
    for args in ([], [str(MAPS[0])]):
        done = subprocess.run([sys.executable, str(SOURCE / "examples/python/plot_kept.py"), *args], capture_output=True, text=True, check=False)
        assert done.returncode == 2 and done.stderr.startswith("usage: "), done.stderr


def photo(tmp_path, name, array, maxval=255):
    """A PGM of `array` (8 or 16 bits), as pixedge reads it."""
    path = tmp_path / name
    data = array.astype(">u2").tobytes() if maxval > 255 else array.astype(np.uint8).tobytes()
    path.write_bytes(b"P5 %d %d %d\n" % (array.shape[1], array.shape[0], maxval) + data)
    return path


def test_detect_edges_is_pixedges(tmp_path):
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:80, 0:90]
    scene = np.where((x - 45) ** 2 + (y - 40) ** 2 < 600, 180.0, 60.0) + rng.normal(0, 6, (80, 90))
    for name, array, maxval in (("eight.pgm", np.clip(scene, 0, 255), 255), ("sixteen.pgm", np.clip(scene * 250, 0, 65535), 65535)):
        for detector in ("learned", "fast"):
            path = photo(tmp_path, name, np.rint(array), maxval)
            run("pixedge", "-E", detector, path, tmp_path / "edges.pgm")
            image = pixchain.read_image(str(path))
            assert image.dtype == (np.uint8 if maxval == 255 else np.uint16) and image.shape == (80, 90)
            assert image.max_value == maxval
            expected = pixchain.read_pgm(str(tmp_path / "edges.pgm"))
            assert np.array_equal(pixchain.detect_edges(image, detector=detector), expected)
            assert np.array_equal(pixchain.detect_edges(image.astype(np.float32), max_value=maxval, detector=detector), expected)
            # Integer arrays need no max_value: the dtype gives it.
            dtype = np.uint8 if maxval == 255 else np.uint16
            assert np.array_equal(pixchain.detect_edges(np.rint(array).astype(dtype), detector=detector), expected)
            assert 100 < (expected > 0).sum() < 400
            assert detector == "learned" or expected.max() > 100
    assert np.array_equal(pixchain.detect_edges(image), pixchain.detect_edges(image, detector="learned"))


def test_image_errors(tmp_path):
    with pytest.raises(OSError):
        pixchain.read_image(str(tmp_path / "absent.png"))
    (tmp_path / "text.png").write_text("no image")
    with pytest.raises(ValueError, match="not an image of a known format"):
        pixchain.read_image(str(tmp_path / "text.png"))
    with pytest.raises(ValueError):
        pixchain.detect_edges(np.zeros((2, 3, 2)))
    with pytest.raises(ValueError):
        pixchain.detect_edges(np.zeros((8, 8)), sigma=0)


def test_detect_edges_reads_colour_as_pixedge(tmp_path):
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:70, 0:60]
    rgb = np.stack([np.where(x < 30, 40, 200), np.where(y < 35, 90, 20), (x + y) % 256], axis=-1) + rng.integers(0, 9, (70, 60, 3))
    path = tmp_path / "colour.ppm"
    path.write_bytes(b"P6 60 70 255\n" + rgb.astype(np.uint8).tobytes())
    run("pixedge", path, tmp_path / "edges.pgm")
    image = pixchain.read_image(str(path))
    assert image.shape == (70, 60, 3) and image.dtype == np.uint8
    expected = pixchain.read_pgm(str(tmp_path / "edges.pgm"))
    assert np.array_equal(pixchain.detect_edges(image), expected)
    # Any strides, and an alpha channel that is dropped.
    rgba = np.concatenate([image, np.full((70, 60, 1), 7, np.uint8)], axis=-1)
    assert np.array_equal(pixchain.detect_edges(rgba), expected)
    assert np.array_equal(pixchain.detect_edges(np.asfortranarray(image)), expected)


def test_detect_edges_is_the_same_on_every_thread_count():
    rng = np.random.default_rng(9)
    y, x = np.mgrid[0:1000, 0:1100]
    scene = np.where((x - 550) ** 2 + (y - 480) ** 2 < 300 ** 2, 170.0, 60.0) + 40 * np.sin(x / 37.0) + rng.normal(0, 4, (1000, 1100))
    grey = np.clip(np.rint(scene), 0, 255).astype(np.uint8)
    colour = np.stack([grey.astype(np.uint16) * 200, np.flipud(grey).astype(np.uint16) * 150, np.roll(grey, 300, axis=1).astype(np.uint16) * 90], axis=-1)
    for image in (grey, colour, grey.astype(np.float32)):
        one = pixchain.detect_edges(image)
        assert (one > 0).sum() > 1000
        assert np.array_equal(pixchain.detect_edges(image, threads=4), one)
    with pytest.raises(ValueError, match="threads"):
        pixchain.detect_edges(grey, threads=0)


def test_arrays_of_the_library_are_read_only():
    chains = pixchain.trace(pixchain.read_pgm(str(MAPS[0])))
    views = {name: getattr(chains, name) for name in ("points", "offsets", "lengths", "sums", "means", "numbers")}
    views["chain points"] = chains[0].points
    for name, view in views.items():
        with pytest.raises(ValueError, match="read-only"):
            view[0] = 10 ** 7
        with pytest.raises(ValueError):
            view.flags.writeable = True
    assert chains[0].points.sum() > 0  # still whole
    copy = chains.points.copy()
    copy[:, 1] *= -1  # a copy is the caller's to change


@pytest.mark.parametrize("call, message", [
    (lambda e: pixchain.threshold(e, median_factor=float("nan")), "median_factor must be a finite number, not nan"),
    (lambda e: pixchain.threshold(e, median_factor=float("inf")), "median_factor must be a finite number, not inf"),
    (lambda e: pixchain.decision_line(pixchain.trace(e), median_factor=float("-inf")), "median_factor must be a finite number"),
    (lambda e: pixchain.write_pixel_lists(pixchain.trace(e), significance=(40, 6, float("nan"))), "fact must be a finite number"),
    (lambda e: pixchain.write_pixel_lists(pixchain.trace(e), aspect_ratio=0), "aspect_ratio must be a positive number"),
    (lambda e: pixchain.write_pixel_lists(pixchain.trace(e), aspect_ratio=float("nan")), "aspect_ratio must be a finite number"),
    (lambda e: pixchain.read_pgm("map\0.pgm"), "path holds a NUL character"),
    (lambda e: pixchain.read_image("photo.png\0.txt"), "path holds a NUL character"),
    (lambda e: pixchain.write_super(pixchain.trace(e), "out\0.super"), "path holds a NUL character"),
    (lambda e: pixchain.detect_edges(np.array([[1.0, 2.0, 3.0], [4.0, np.inf, 5.0], [6.0, 7.0, 8.0]])),
     "image holds inf at row 1, column 1: a sample must be a finite number"),
    (lambda e: pixchain.detect_edges(np.full((4, 4), np.nan, np.float32), max_value=1), "image holds nan at row 0, column 0"),
    (lambda e: pixchain.detect_edges(np.array([[1.0, 2.0], [3.0, 1e308]])),
     r"image holds 1e\+308 at row 1, column 1: beyond float range \(a sample must be within \+-3.4e38\)"),
    (lambda e: pixchain.detect_edges(np.array([[1.0, -1e308], [3.0, 4.0]]), max_value=1), r"image holds -1e\+308 at row 0, column 1: beyond float"),
    (lambda e: pixchain.detect_edges(np.array([[1.0, -np.inf], [3.0, 4.0]]), max_value=1), "image holds -inf at row 0, column 1"),
    (lambda e: pixchain.detect_edges(np.zeros((8, 8)), detector="fast", sigma=1e7), "sigma must be at most 100"),
    (lambda e: pixchain.detect_edges(np.zeros((8, 8)), sigma=2), "sigma and noise_factor are the fast detector's"),
    (lambda e: pixchain.detect_edges(np.zeros((8, 8)), detector="canny"), 'detector must be "learned" or "fast"'),
    (lambda e: pixchain.detect_edges(np.zeros((2, 3, 2))), r"3-D of 3 or 4 channels, not of shape \(2, 3, 2\)$"),
    (lambda e: pixchain.pixthresh("m.pgm", "out", edges_first=True, noise_factor=3), "sigma and noise_factor are the fast detector's"),
])
def test_values_that_would_mislead_are_refused(call, message):
    edges = pixchain.read_pgm(str(MAPS[0]))
    with pytest.raises(ValueError, match=message):
        call(edges)


def test_writers_append_to_standard_output(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text("precious\n")
    script = ("import pixchain, sys\n"
              f"c = pixchain.trace(pixchain.read_pgm({str(MAPS[0])!r}))\n"
              "print('before', flush=False)\n"
              "pixchain.write_super(c, '-')\n"
              "pixchain.write_stats(c, '-')\n")
    with open(log, "a") as out:
        subprocess.run([sys.executable, "-c", script], stdout=out, check=True, env=os.environ)
    chains = pixchain.trace(pixchain.read_pgm(str(MAPS[0])))
    assert log.read_text() == "precious\nbefore\n" + pixchain.write_super(chains) + pixchain.write_stats(chains)


def test_chains_slice_as_numpy_users_expect():
    chains = pixchain.trace(pixchain.read_pgm(str(MAPS[0])))
    part = chains[1:4]
    assert isinstance(part, pixchain.Chains) and len(part) == 3
    assert part.numbers.tolist() == chains.numbers[1:4].tolist()
    assert np.array_equal(part[0].points, chains[1].points)
    assert chains[-3:].numbers.tolist() == chains.numbers[-3:].tolist()
    assert chains[::100].numbers.tolist() == chains.numbers[::100].tolist()
    assert len(chains[5:2]) == 0
    with pytest.raises(IndexError, match="step must be positive"):
        chains[::-1]
    assert [c.number for c in chains[:3]] == [1, 2, 3]


PHOTOS = sorted(SOURCE.glob("samples/*.png")) + sorted((SOURCE.parent / "shared" / "data" / "photos").glob("*"))


@pytest.mark.parametrize("photo", PHOTOS, ids=[p.name for p in PHOTOS])
def test_detect_edges_of_read_image_is_pixedges_map(photo, tmp_path):
    run("pixedge", photo, tmp_path / "edges.pgm")
    expected = pixchain.read_pgm(str(tmp_path / "edges.pgm"))
    assert np.array_equal(pixchain.detect_edges(pixchain.read_image(str(photo))), expected)
    # From the file itself, as pixedge reads it, on one thread and on several.
    assert np.array_equal(pixchain.detect_edges(str(photo)), expected)
    assert np.array_equal(pixchain.detect_edges(photo, threads=3), expected)


def test_detect_edges_of_a_path_refuses_what_read_image_refuses(tmp_path):
    photo = SOURCE / "samples" / "coffee.png"
    cut = tmp_path / "cut.png"
    cut.write_bytes(photo.read_bytes()[:2000])
    with pytest.raises(ValueError):
        pixchain.detect_edges(cut)
    with pytest.raises(OSError):
        pixchain.detect_edges(tmp_path / "none.png")
    with pytest.raises(ValueError, match="max_value is the file's own"):
        pixchain.detect_edges(photo, max_value=255)


def test_pixthresh_job_writes_the_programs_files(tmp_path):
    for options, flags in (({}, []), ({"median_factor": 3.0, "closed_only": True}, ["-m", "3", "-c"]),
                           ({"significance": (30, 10)}, ["-D", "30", "10"])):
        for name in ("job", "program"):
            (tmp_path / name).mkdir(exist_ok=True)
        result = pixchain.pixthresh(str(MAPS[1]), str(tmp_path / "job"), **options)
        printed = run("pixthresh", *flags, MAPS[1], tmp_path / "program")
        assert result["failure"] is None
        assert result["summary"].split("\n")[1:-2] == printed.split("\n")[1:-2]
        for suffix in (".super", ".lists", ".kept.pgm", ".svg", ".csv", ".overlay.png"):
            name = MAPS[1].stem + suffix
            assert (tmp_path / "job" / name).read_bytes() == (tmp_path / "program" / name).read_bytes(), name
    photo = SOURCE / "samples" / "coffee.png"
    result = pixchain.pixthresh(str(photo), str(tmp_path / "job"), edges_first=True)
    run("pixthresh", "-e", photo, tmp_path / "program")
    assert result["outputs"][0].endswith("coffee.edges.pgm")
    for suffix in (".edges.pgm", ".kept.pgm", ".overlay.png"):
        assert (tmp_path / "job" / ("coffee" + suffix)).read_bytes() == (tmp_path / "program" / ("coffee" + suffix)).read_bytes()
    bad = tmp_path / "bad.pgm"
    bad.write_bytes(b"P5 4 4 255\nab")
    failed = pixchain.pixthresh(str(bad), str(tmp_path / "job"))
    assert failed == {"map": str(bad), "failure": "the file ends before the last pixel"}
    assert not (tmp_path / "job" / "bad.super").exists()
    # A map its own outputs would overwrite is refused before anything is written.
    own = tmp_path / "job" / "own.super"
    own.write_bytes((SOURCE / "samples" / "camera.pgm").read_bytes())
    refused = pixchain.pixthresh(str(own), str(tmp_path / "job"))
    assert refused == {"map": str(own), "failure": f"output {tmp_path / 'job' / 'own'}.super would overwrite the input {own}"}
    assert own.read_bytes() == (SOURCE / "samples" / "camera.pgm").read_bytes()
    assert not (tmp_path / "job" / "own.lists").exists()


def test_the_photograph_route_in_python_is_pixthresh_e(tmp_path):
    photo = SOURCE / "samples" / "coffee.png"
    run("pixthresh", "-e", photo, tmp_path)
    edges = pixchain.detect_edges(pixchain.read_image(str(photo)))
    job = pixchain.threshold(edges, significance=pixchain.PHOTOGRAPH_SIGNIFICANCE)
    assert pixchain.PHOTOGRAPH_SIGNIFICANCE == (44.0, 10.0, 1.0)
    assert pixchain.FAST_PHOTOGRAPH_SIGNIFICANCE == (30.0, 75.0, 1.0)
    assert np.array_equal(job.kept_edges, pixchain.read_pgm(str(tmp_path / "coffee.kept.pgm")))
    assert pixchain.write_pixel_lists(job.kept_chains).encode() == (tmp_path / "coffee.lists").read_bytes()
    assert job.line == (0, 0, 0, 0) and job.line_text == ""
    with pytest.raises(ValueError, match="not both"):
        pixchain.threshold(edges, linear=(0, 1, 1, 1), significance=(1, 1))


def test_chains_take_masks_and_indices_as_numpy_users_expect():
    chains = pixchain.trace(pixchain.read_pgm(str(MAPS[0])))
    mask = pixchain.keep(chains, linear=(0, 12, 8, 9))
    for selection, expected in ((mask, chains.numbers[mask]), ([1, 2], chains.numbers[[1, 2]]),
                                (np.array([0, 7, -1], np.int32), chains.numbers[[0, 7, -1]]), ([], [])):
        part = chains[selection]
        assert isinstance(part, pixchain.Chains) and part.numbers.tolist() == list(expected)
    assert np.array_equal(chains[mask].points, chains.select(mask).points)
    n = len(chains)
    for selection, error, message in ((mask[:-1], IndexError, f"a mask of {n - 1} for {n} chains"),
                                      ([3, n], IndexError, f"chain index {n} is out of range for {n} chains"),
                                      ([-n - 1], IndexError, "out of range"),
                                      ([5, 2], IndexError, "must rise"), ([4, 4], IndexError, "must rise"),
                                      (np.ones((2, 2), bool), IndexError, "1-D, not 2-D"),
                                      ([0.5], TypeError, "not list of float64"), ("x", TypeError, "not str")):
        with pytest.raises(error, match=message) as raised:
            chains[selection]
        assert len(str(raised.value)) < 100, "a short message, not the array"


def test_every_path_may_be_a_path_object(tmp_path):
    edges = pixchain.read_pgm(MAPS[0])
    assert np.array_equal(edges, pixchain.read_pgm(str(MAPS[0])))
    photo = SOURCE / "samples" / "coffee.png"
    assert np.array_equal(pixchain.read_image(photo), pixchain.read_image(str(photo)))
    chains = pixchain.trace(edges)
    for write in (pixchain.write_super, pixchain.write_stats, pixchain.write_pixel_lists):
        write(chains, tmp_path / "out")
        assert (tmp_path / "out").read_text() == write(chains)
    result = pixchain.pixthresh(MAPS[0], tmp_path)
    assert result["failure"] is None and (tmp_path / "camera.lists").exists()


@pytest.mark.parametrize("call, error", [
    (lambda d: pixchain.read_pgm(d / "absent.pgm"), FileNotFoundError),
    (lambda d: pixchain.read_image(d / "absent.png"), FileNotFoundError),
    (lambda d: pixchain.detect_edges(d / "absent.png"), FileNotFoundError),
    (lambda d: pixchain.write_super(pixchain.trace(np.zeros((3, 3), np.uint8)), d / "absent" / "out"), FileNotFoundError),
    (lambda d: pixchain.read_pgm(d), IsADirectoryError),
    (lambda d: pixchain.read_image(d), IsADirectoryError),
    (lambda d: pixchain.write_stats(pixchain.trace(np.zeros((3, 3), np.uint8)), d), IsADirectoryError),
], ids=["read_pgm", "read_image", "detect_edges", "write_super", "read_pgm folder", "read_image folder", "write_stats folder"])
def test_file_errors_are_the_systems_and_name_the_file(call, error, tmp_path):
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert raised.value.errno is not None and raised.value.filename.startswith(str(tmp_path))
    assert raised.value.filename in str(raised.value)
    assert raised.value.kind in ("not_found", "cannot_open", "cannot_create")


def test_threshold_warns_of_a_binary_map_as_pixthresh_does(tmp_path):
    edges = pixchain.read_pgm(MAPS[0])
    binary = np.where(edges > 0, 255, 0).astype(np.uint8)
    with pytest.warns(pixchain.BinaryMapWarning, match="every edge pixel has the value 255: this looks like a binary edge map"):
        pixchain.threshold(binary)
    assert issubclass(pixchain.BinaryMapWarning, UserWarning)
    path = tmp_path / "binary.pgm"
    path.write_bytes(b"P5 %d %d 255\n" % (binary.shape[1], binary.shape[0]) + binary.tobytes())
    done = subprocess.run([str(BUILD / "pixthresh"), str(path), str(tmp_path)], capture_output=True, text=True, check=False)
    assert "this looks like a binary edge map" in done.stderr
    # The job reports what the program prints, as data.
    job = pixchain.pixthresh(path, tmp_path / "job")
    assert job["warning"].startswith("every edge pixel has the value 255: ") and job["warning"] in done.stderr
    assert pixchain.pixthresh(MAPS[0], tmp_path / "job")["warning"] is None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pixchain.threshold(edges)


def test_detect_edges_reads_integer_arrays_by_the_range_they_hold():
    grey = np.asarray(pixchain.read_image(SOURCE / "samples" / "camera-photo.png"))
    expected = pixchain.detect_edges(grey)
    assert (expected > 0).sum() > 1000
    for dtype in (np.int64, np.uint16, np.int32, np.int16):
        assert np.array_equal(pixchain.detect_edges(grey.astype(dtype)), expected), dtype
    # Deeper samples keep the 16-bit range; a bool image is 0 or 1.
    deep = grey.astype(np.int64) * 257
    assert np.array_equal(pixchain.detect_edges(deep), pixchain.detect_edges(deep.astype(np.uint16)))
    assert np.array_equal(pixchain.detect_edges(deep), pixchain.detect_edges(deep, max_value=65535))
    shape = grey > 100
    assert np.array_equal(pixchain.detect_edges(shape), pixchain.detect_edges(shape.astype(np.uint8) * 255))
    assert (pixchain.detect_edges(shape) > 0).sum() > 100


def test_the_namespace_and_reprs_say_what_they_hold():
    assert dir(pixchain) == sorted(pixchain.__all__)
    assert not {"np", "os", "Any", "Dict"} & set(dir(pixchain))
    job = pixchain.threshold(pixchain.read_pgm(MAPS[0]))
    assert repr(job.chains) == "<pixchain.Chains: 1191 chains, 12222 points>"
    assert repr(job.chains[0]) == "<pixchain.Chain 1: 14 pixels, mean 56, open>"
    assert repr(job) == "<pixchain.Threshold: 451 of 1191 chains kept by the line 0.000000 12.000000 8.000000 9.000000>"
    given = pixchain.threshold(pixchain.read_pgm(MAPS[0]), significance=(30, 75))
    assert repr(given) == f"<pixchain.Threshold: {int(given.kept.sum())} of 1191 chains kept by the decision given>"


@pytest.mark.parametrize("call", [
    lambda e: pixchain.trace(e, True),
    lambda e: pixchain.threshold(e, 2.0),
    lambda e: pixchain.decision_line(pixchain.trace(e), 2.0),
    lambda e: pixchain.detect_edges(e, 2.0),
])
def test_options_after_the_map_are_keywords(call):
    with pytest.raises(TypeError):
        call(np.zeros((4, 4), np.uint8))
