"""Images in memory through the package: the bytes of an encoded file
(bytes, bytearray, memoryview) and NumPy arrays of pixels give the answers
and the messages of the files they stand for."""

import dataclasses
import os
import subprocess
import sys

import pytest

import imagefiles
import ranvique
from imagefiles import read

# The forms an encoded image may take, made from a file's path.
ENCODED = {
    "bytes": read,
    "bytearray": lambda p: bytearray(read(p)),
    "memoryview": lambda p: memoryview(read(p)),
    # A view into the middle of a larger buffer: read where it lies.
    "memoryview slice": lambda p: memoryview(bytearray(b"head" + read(p) + b"tail"))[4:-4],
}
FORMS = dict(ENCODED, path=lambda p: p)

PAIRS = [("base", "spots"), ("base", "copy"), ("png", "png_alpha"), ("base", "big"), ("big", "base"),
         ("png", "png_dim")]


def fields(r):
    return dataclasses.asdict(r)


@pytest.mark.parametrize("form", sorted(ENCODED))
@pytest.mark.parametrize("a,b", PAIRS)
@pytest.mark.parametrize("side", ["primary", "secondary", "both"])
def test_encoded_bytes_answer_as_the_files(images, tmp_path, form, a, b, side):
    """Every field of the result, the similarity bit for bit, and the
    difference image's bytes, as the comparison of the two files."""
    make = ENCODED[form]
    first = make(images[a]) if side in ("primary", "both") else images[a]
    second = make(images[b]) if side in ("secondary", "both") else images[b]
    options = dict(ignore=[(1, 1, 3, 2)], min_similarity=99.0, max_different_pixels=3)
    for kwargs in ({}, options):
        want = ranvique.compare(images[a], images[b], diff=str(tmp_path / "want.png"), **kwargs)
        got = ranvique.compare(first, second, diff=str(tmp_path / "got.png"), **kwargs)
        assert fields(got) == dict(fields(want), diff=str(tmp_path / "got.png") if want.diff else None)
        if want.diff:
            assert read(tmp_path / "got.png") == read(tmp_path / "want.png")
        assert ranvique.phash(first) == ranvique.phash(images[a])


def test_the_similarity_is_pinned_bit_for_bit(images):
    for form in sorted(FORMS):
        make = FORMS[form]
        r = ranvique.compare(make(images["base"]), make(images["spots"]))
        assert (r.similarity, r.different_pixels, r.perceptual) == (98.72319030761719, 5, 98.4375), form
        assert ranvique.compare(make(images["base"]), make(images["big"])).similarity == 91.20940399169922


def test_the_same_bytes_in_memory_answer_from_the_header(images):
    """As two files of the same bytes: decoded False, unless asked."""
    data = read(images["png"])
    for first, second in [(data, bytearray(data)), (memoryview(data), data), (data, images["png"])]:
        assert ranvique.compare(first, second).decoded is False
        assert ranvique.compare(first, second, decode_identical=True).decoded is True


def damaged(images, tmp_path):
    """Damaged files: the unsupported PNG, an empty file, a PNG cut short."""
    cut = tmp_path / "cut.png"
    cut.write_bytes(read(images["png"])[:-20])
    empty = tmp_path / "empty.png"
    empty.write_bytes(b"")
    return [images["broken"], str(empty), str(cut)]


@pytest.mark.parametrize("form", sorted(ENCODED))
def test_damaged_bytes_give_the_files_message_with_the_memory_name(images, tmp_path, form):
    for path in damaged(images, tmp_path):
        for call in (lambda x: ranvique.compare(x, images["base"]), lambda x: ranvique.compare(images["base"], x),
                     lambda x: ranvique.phash(x)):
            with pytest.raises(ranvique.RanviqueError) as from_file:
                call(path)
            with pytest.raises(ranvique.RanviqueError) as from_memory:
                call(ENCODED[form](path))
            assert from_file.value.message.startswith("Failed to load '%s': " % path)
            assert from_memory.value.message == from_file.value.message.replace(path, "<memory>", 1)
            assert from_memory.value.function == from_file.value.function


def test_a_damaged_primary_in_memory_is_named_before_a_missing_secondary(images, tmp_path):
    """As with two files: the primary's failure comes first."""
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(read(images["broken"]), images["missing"])
    assert e.value.message == "Failed to load '<memory>': PNG not supported: 1/2/4/8/16-bit only"
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(read(images["base"]), images["missing"])
    assert e.value.message == "Failed to load '%s': Unable to open file" % images["missing"]


def test_the_pixel_budget_reads_as_for_the_file(images):
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(read(images["big"]), images["base"], max_pixels=511)
    assert e.value.message == "Failed to load '<memory>': Image too large: 32 x 16 exceeds the limit of 511 pixels"


def test_a_diff_path_named_like_the_memory_is_not_an_input(images, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    r = ranvique.compare(read(images["base"]), read(images["spots"]), diff="<memory>")
    assert r.diff == "<memory>" and read(tmp_path / "<memory>")[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("bad,error,text", [
    (memoryview(b"abcdef")[::2], ValueError, "primary: a memoryview of image file bytes must be contiguous"),
    (None, TypeError, "primary must be a path (str or os.PathLike), image file bytes (bytes, bytearray, "
                      "memoryview) or an array of pixels, not NoneType"),
    (3, TypeError, "not int"),
    ([1, 2, 3], TypeError, "not list"),
])
def test_other_objects_are_refused(images, bad, error, text):
    with pytest.raises(error) as e:
        ranvique.compare(bad, images["base"])
    assert text in str(e.value)


def test_a_bytearray_cannot_be_resized_while_it_is_compared_and_the_lock_is_released(tmp_path):
    """The comparison runs without the interpreter's lock (a Python thread
    keeps running, with a switch interval far longer than the test), and the
    bytearray it reads stays exported meanwhile: resizing it fails."""
    w, h = 1600, 1200
    data = bytearray(b"P6\n%d %d\n255\n" % (w, h) + bytes(range(48, 96)) * (w * h * 3 // 48))
    other = bytearray(data)
    other[-1] ^= 0xFF
    refused = []

    def resize():
        try:
            data.append(0)
            data.pop()
        except BufferError as e:
            refused.append(str(e))

    progress, r = imagefiles.progress_during(lambda: ranvique.compare(data, other, perceptual=False), tick=resize,
                                             enough=lambda: bool(refused))
    assert progress[-1] > 0, progress
    assert refused and "Existing exports" in refused[0]
    assert r.different_pixels == 1 and len(data) == len(other)


def test_numpy_is_not_imported_for_paths_and_bytes(images):
    code = ("import sys, ranvique; p = sys.argv[1]; data = open(p, 'rb').read(); "
            "ranvique.compare(data, p); ranvique.phash(memoryview(data)); "
            "import ranvique.pytest_plugin; print('numpy' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code, images["base"]], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


# ---- arrays of pixels ----

def picture(w=7, h=5):
    """(r, g, b, a) pixels with every channel varying, alpha below 255 in a column."""
    return [((31 * x + 7 * y) % 256, (200 - 23 * y + x) % 256, (x * y * 37) % 256, 90 if x == 3 else 255)
            for y in range(h) for x in range(w)]


def as_array(np, pixels, channels, w=7, h=5):
    a = np.array(pixels, dtype=np.uint8).reshape(h, w, 4)
    return a[:, :, 0] if channels == 1 else a[:, :, :channels].copy()


def png_of(folder, pixels, channels, w=7, h=5):
    """The same pixels as a PNG file of the matching colour type."""
    kind = {4: 6, 3: 2, 1: 0}[channels]
    return imagefiles.write_png(os.path.join(folder, "pixels-%d.png" % channels), w, h,
                                [px[:channels] for px in pixels], kind)


LAYOUTS = {
    "packed": lambda np, a: np.ascontiguousarray(a),
    "rows with padding": lambda np, a: np.concatenate([a, np.full_like(a[:, :2], 77)], axis=1)[:, :a.shape[1]],
    "rows bottom-up": lambda np, a: a[::-1].copy()[::-1],
    "column-major": lambda np, a: np.asfortranarray(a),
    "every other pixel": lambda np, a: np.repeat(a, 2, axis=1)[:, ::2],
}


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("channels", [4, 3, 1])
def test_arrays_answer_as_the_equivalent_png_file(images, tmp_path, channels, layout):
    np = pytest.importorskip("numpy")
    pixels = picture()
    file = png_of(str(tmp_path), pixels, channels)
    array = LAYOUTS[layout](np, as_array(np, pixels, channels))
    assert array.shape[:2] == (5, 7) and (array.ndim == 2) == (channels == 1)
    other = list(pixels)
    other[8] = (0, 0, 0, 255)
    other_file = imagefiles.write_png(str(tmp_path / "other.png"), 7, 5, other)
    for against in (other_file, images["png"], file):
        for kwargs in ({"tolerance": 0}, {"ignore": [(5, 0, 1, 2)], "min_similarity": 99.5}):
            # Pixels are always compared decoded; the file against itself is answered from its header.
            want = dict(fields(ranvique.compare(file, against, **kwargs)), decoded=True)
            assert fields(ranvique.compare(array, against, **kwargs)) == want
            want = dict(fields(ranvique.compare(against, file, **kwargs)), decoded=True)
            assert fields(ranvique.compare(against, array, **kwargs)) == want
    assert ranvique.compare(array, file).identical
    assert ranvique.phash(array) == ranvique.phash(file)


def test_array_similarity_pinned_bit_for_bit(images):
    """The fixtures' base picture as arrays of 4 and 3 channels, against the
    spotted file: the file pair's similarity."""
    np = pytest.importorskip("numpy")
    rgb = np.array(imagefiles.pattern(16, 8), dtype=np.uint8).reshape(8, 16, 3)
    rgba = np.concatenate([rgb, np.full((8, 16, 1), 255, np.uint8)], axis=2)
    for array in (rgb, rgba):
        r = ranvique.compare(array, images["spots"])
        assert (r.similarity, r.different_pixels, r.perceptual) == (98.72319030761719, 5, 98.4375)
        assert ranvique.compare(images["base"], array).identical


@pytest.mark.parametrize("make,error,text", [
    (lambda np: np.zeros((4, 5, 3), np.float32), TypeError, "primary: an array of pixels must have dtype uint8, "
                                                            "not float32"),
    (lambda np: np.zeros((4, 5), np.uint16), TypeError, "must have dtype uint8, not uint16"),
    (lambda np: np.zeros((4, 5, 4), np.int8), TypeError, "must have dtype uint8, not int8"),
    (lambda np: np.zeros((4, 5), bool), TypeError, "must have dtype uint8, not bool"),
    (lambda np: np.zeros((4, 5, 2), np.uint8), ValueError, "primary: an array of pixels must have the shape "
                                                           "(height, width, 4), (height, width, 3) or "
                                                           "(height, width), not (4, 5, 2)"),
    (lambda np: np.zeros(60, np.uint8), ValueError, "not (60,)"),
    (lambda np: np.zeros((2, 4, 5, 3), np.uint8), ValueError, "not (2, 4, 5, 3)"),
    (lambda np: np.zeros((4, 5, 1), np.uint8), ValueError, "not (4, 5, 1)"),
])
def test_arrays_of_another_dtype_or_shape_are_refused(images, make, error, text):
    np = pytest.importorskip("numpy")
    with pytest.raises(error) as e:
        ranvique.compare(make(np), images["base"])
    assert text in str(e.value)


@pytest.mark.parametrize("shape,message", [
    ((0, 5, 3), "Failed to load '<array>': Pixels in memory are 5 x 0 (width and height must be at least 1)"),
    ((4, 0), "Failed to load '<array>': Pixels in memory are 0 x 4 (width and height must be at least 1)"),
])
def test_an_empty_array_is_the_cores_error(images, shape, message):
    np = pytest.importorskip("numpy")
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(images["base"], np.zeros(shape, np.uint8))
    assert e.value.message == message


def test_the_pixel_budget_of_an_array(images):
    np = pytest.importorskip("numpy")
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(np.zeros((16, 32, 3), np.uint8), images["base"], max_pixels=511)
    assert e.value.message == "Failed to load '<array>': Image too large: 32 x 16 exceeds the limit of 511 pixels"


def test_an_array_is_not_changed_and_a_read_only_one_is_read(images):
    np = pytest.importorskip("numpy")
    rgb = np.array(imagefiles.pattern(16, 8), dtype=np.uint8).reshape(8, 16, 3)
    before = rgb.copy()
    rgb.flags.writeable = False
    assert ranvique.compare(rgb, images["base"]).identical
    assert (rgb == before).all()
