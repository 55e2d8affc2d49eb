"""The compiled module against the exported library, and compare, phash and
hash_distance with their options."""

import dataclasses
import os

import struct

import pytest

import ranvique

# Pairs by fixture name: same, spots, other sizes both ways, inverted,
# alpha, PNG against PPM, a slight shift of one channel.
PAIRS = [("base", "copy"), ("base", "spots"), ("base", "big"), ("big", "base"), ("base", "inverted"),
         ("png", "png_alpha"), ("png", "base"), ("png", "png_dim"), ("base", "tall"), ("spots", "inverted")]
FAILING = [("base", "missing"), ("missing", "base"), ("base", "broken"), ("broken", "missing"), ("empty", "base"),
           ("base", "empty")]


def read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("a,b", PAIRS)
def test_the_four_answers_equal_the_exports(images, reference, a, b, tmp_path):
    pa, pb = images[a], images[b]
    assert ranvique.similarity(pa, pb) == reference.similarity(pa, pb)
    s = reference.stats(pa, pb)
    assert ranvique.stats(pa, pb) == (s["identical"], s["similarity"], s["different_pixels"], s["total_pixels"])
    assert ranvique.perceptual(pa, pb) == reference.perceptual(pa, pb)
    # BMP: no compressor in between, so the files themselves must be equal.
    ours, theirs = str(tmp_path / "ours.bmp"), str(tmp_path / "theirs.bmp")
    ranvique.diff(pa, pb, ours)
    assert reference.diff(pa, pb, theirs) == 1
    assert read(ours) == read(theirs)


@pytest.mark.parametrize("a,b", PAIRS)
def test_compare_equals_the_exports_with_default_options(images, reference, a, b, tmp_path):
    pa, pb = images[a], images[b]
    r = ranvique.compare(pa, pb, diff=str(tmp_path / "d.bmp"))
    s = reference.stats(pa, pb)
    assert r.similarity == reference.similarity(pa, pb)
    assert "%.2f" % r.similarity == "%.2f" % s["similarity"]
    assert (r.identical, r.different_pixels, r.total_pixels, r.ignored_pixels) == (
        s["identical"], s["different_pixels"], s["total_pixels"], 0)
    assert r.perceptual == reference.perceptual(pa, pb)
    assert 100 - 1.5625 * ranvique.hash_distance(r.primary_hash, r.secondary_hash) == r.perceptual
    assert (r.primary_hash, r.secondary_hash) == (ranvique.phash(pa), ranvique.phash(pb))
    assert r.diff == str(tmp_path / "d.bmp") and r.size_mismatch is None
    reference.diff(pa, pb, str(tmp_path / "theirs.bmp"))
    assert read(r.diff) == read(str(tmp_path / "theirs.bmp"))


@pytest.mark.parametrize("a,b", FAILING)
def test_failures_carry_the_exports_message(images, reference, a, b, tmp_path):
    pa, pb = images[a], images[b]
    for function in ("similarity", "stats", "perceptual"):
        with pytest.raises(ranvique.RanviqueError) as e:
            getattr(ranvique, function)(pa, pb)
        assert (e.value.function, e.value.message) == (function, getattr(reference, function)(pa, pb)[1])
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(pa, pb, perceptual=False)
    assert (e.value.function, e.value.message) == ("compare", reference.stats(pa, pb)[1])


def test_compare_results_are_pinned(images, tmp_path):
    p = images
    r = ranvique.compare(p["base"], p["spots"])
    assert r == ranvique.Comparison(identical=False, similarity=98.72319030761719, different_pixels=5,
                                    total_pixels=128, ignored_pixels=0, perceptual=98.4375,
                                    primary_hash=r.primary_hash, secondary_hash=r.secondary_hash, diff=None,
                                    size_mismatch=None, primary_size=(16, 8), secondary_size=(16, 8),
                                    resampled=False, passed=True, reasons=())
    assert ranvique.hash_distance(r.primary_hash, r.secondary_hash) == 1
    big = ranvique.compare(p["base"], p["big"], size_policy="fail")
    assert (big.identical, big.similarity, big.different_pixels, big.total_pixels, big.size_mismatch, big.diff,
            big.passed, big.reasons) == (
        False, None, 0, 128, "Sizes differ: 16x8 against 32x16", None, False, ("Sizes differ: 16x8 against 32x16",))
    assert ranvique.compare(p["base"], p["big"]).resampled


@pytest.mark.parametrize("options,expected", [
    # (identical, different_pixels, ignored_pixels)
    ({}, (False, 5, 0)),
    ({"ignore": [(0, 0, 5, 5)]}, (True, 0, 25)),
    ({"ignore": [(0, 0, 3, 3), (3, 3, 2, 2)]}, (True, 0, 13)),
    ({"ignore": [(-4, -4, 6, 6)]}, (False, 3, 4)),
    ({"ignore": [(100, 100, 5, 5)]}, (False, 5, 0)),
    ({"mask": "mask"}, (True, 0, 64)),
    ({"tolerance": 255}, (False, 0, 0)),
])
def test_ignored_areas_and_tolerance(images, options, expected):
    if "mask" in options:
        options = dict(options, mask=images[options["mask"]])
    r = ranvique.compare(images["base"], images["spots"], **options)
    assert (r.identical, r.different_pixels, r.ignored_pixels) == expected


def test_tolerance_counts_pixels_not_similarity(images):
    # dim: red lower by 3 where it could be; tolerance 2 counts those, 3 does not.
    loose = ranvique.compare(images["png"], images["png_dim"], tolerance=3)
    strict = ranvique.compare(images["png"], images["png_dim"], tolerance=2)
    assert loose.similarity == strict.similarity
    assert (loose.different_pixels, strict.different_pixels) == (0, strict.total_pixels - 8)


@pytest.mark.parametrize("style,colour,corner", [
    ("faded", (255, 0, 0), (255, 0, 0, 255)),
    ("mask", (0, 255, 0), (0, 255, 0, 255)),
])
def test_difference_image_style_and_colour(images, tmp_path, style, colour, corner):
    out = tmp_path / "d.bmp"
    r = ranvique.compare(images["base"], images["spots"], diff=out, diff_style=style, diff_color=colour)
    assert r.diff == str(out)
    data = read(out)
    offset = int.from_bytes(data[10:14], "little")
    width, height = int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little", signed=True)
    assert (width, abs(height)) == (16, 8)
    # Top-left pixel (a red spot), stored as BGRA.
    row0 = offset if height < 0 else offset + (abs(height) - 1) * width * 4
    b, g, r_, a = data[row0:row0 + 4]
    assert (r_, g, b, a) == corner
    if style == "mask":
        b, g, r_, a = data[row0 + 4:row0 + 8]  # a matching pixel: transparent
        assert a == 0


def test_max_pixels_refuses_large_images(images):
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(images["base"], images["big"], max_pixels=500)
    assert e.value.message == ("Failed to load '%s': Image too large: 32 x 16 exceeds the limit of 500 pixels"
                               % images["big"])
    assert ranvique.compare(images["base"], images["big"], max_pixels=512).total_pixels == 128
    with pytest.raises(ranvique.RanviqueError):
        ranvique.phash(images["big"], max_pixels=100)


def test_default_budget_refuses_a_small_file_claiming_a_huge_canvas(tmp_path):
    # 41 bytes of GIF whose header claims 23,170 x 23,170 pixels (about 2 GiB as RGBA).
    gif = (b"GIF89a" + struct.pack("<HH", 23170, 23170) + b"\xf1\0\0" + b"\0" * 12 + b"," +
           struct.pack("<HHHH", 0, 0, 1, 1) + b"\0\x02\x02\x4c\x01\0;")
    path = str(tmp_path / "huge.gif")
    with open(path, "wb") as f:
        f.write(gif)
    assert len(gif) == 41 and ranvique.DEFAULT_MAX_PIXELS == 100_000_000
    want = "Failed to load '%s': Image too large: 23170 x 23170 exceeds the limit of 100000000 pixels" % path
    for call in (lambda: ranvique.compare(path, path), lambda: ranvique.phash(path)):
        with pytest.raises(ranvique.RanviqueError) as e:
            call()
        assert e.value.message == want


def test_phash_and_hash_distance(images, reference):
    h = ranvique.phash(images["base"])
    assert 0 <= h < 2 ** 64 and h == ranvique.phash(images["copy"])
    assert ranvique.phash(read(images["base"])) == h
    inv = ranvique.phash(images["inverted"])
    assert 100 - 1.5625 * ranvique.hash_distance(h, inv) == reference.perceptual(images["base"], images["inverted"])
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.phash(images["empty"])
    assert (e.value.function, e.value.message) == ("phash", reference.perceptual(images["empty"], images["base"])[1])


@pytest.mark.parametrize("a,b,d", [(0, 0, 0), (0, 2 ** 64 - 1, 64), (1, 3, 1), (2 ** 63, 0, 1),
                                   (0x5555555555555555, 0xAAAAAAAAAAAAAAAA, 64)])
def test_hash_distance_table(a, b, d):
    assert ranvique.hash_distance(a, b) == d == ranvique.hash_distance(b, a)


@pytest.mark.parametrize("call,error,text", [
    (lambda p: ranvique.hash_distance(-1, 0), ValueError, "a must be 0 to 18446744073709551615, not -1"),
    (lambda p: ranvique.hash_distance(0, 2 ** 64), ValueError, "b must be 0 to"),
    (lambda p: ranvique.hash_distance(True, 0), TypeError, "a must be an int, not bool"),
    (lambda p: ranvique.compare(p["base"], p["copy"], tolerance=256), ValueError, "tolerance must be 0 to 255"),
    (lambda p: ranvique.compare(p["base"], p["copy"], tolerance=1.5), TypeError, "tolerance must be an int"),
    (lambda p: ranvique.compare(p["base"], p["copy"], size_policy="crop"), ValueError,
     "size_policy must be one of 'resample', 'fail', 'pad', not 'crop'"),
    (lambda p: ranvique.compare(p["base"], p["copy"], diff_style="x"), ValueError, "diff_style must be one of"),
    (lambda p: ranvique.compare(p["base"], p["copy"], diff_color=(1, 2)), ValueError, "diff_color must be"),
    (lambda p: ranvique.compare(p["base"], p["copy"], diff_color=(1, 2, 300)), ValueError, "diff_color must be"),
    (lambda p: ranvique.compare(p["base"], p["copy"], ignore=[(1, 2, 3)]), TypeError, "ignore[0] must be"),
    (lambda p: ranvique.compare(p["base"], p["copy"], ignore=[(1, 2, 3, "4")]), TypeError, "ignore[0].height"),
    (lambda p: ranvique.compare(p["base"], p["copy"], max_pixels=-1), ValueError, "max_pixels must be 0 to"),
    (lambda p: ranvique.compare(p["base"], p["copy"], mask=3), TypeError, "mask must be str, bytes or os.PathLike"),
    (lambda p: ranvique.compare(p["base"], p["copy"], diff="a\0b"), ValueError, "diff: embedded null byte"),
    (lambda p: ranvique.compare(p["base"], None), TypeError,
     "secondary must be a path (str or os.PathLike), image file bytes (bytes, bytearray, memoryview) or an array "
     "of pixels, not NoneType"),
    (lambda p: ranvique.compare(p["base"], p["copy"], "out.png"), TypeError, "positional argument"),
])
def test_bad_arguments_are_refused_before_the_core(images, call, error, text):
    with pytest.raises(error) as e:
        call(images)
    assert text in str(e.value)


@pytest.mark.parametrize("kwargs,message", [
    ({"diff": ""}, "Null or empty output image path"),
    ({"diff": "/nonexistent-folder/d.png"},
     "Failed to write diff output file '/nonexistent-folder/d.png': No such file or directory"),
    ({"mask": "/nonexistent-folder/m.png"}, "Failed to load '/nonexistent-folder/m.png': Unable to open file"),
])
def test_core_failures_of_options(images, kwargs, message):
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(images["base"], images["spots"], **kwargs)
    assert (e.value.function, e.value.message) == ("compare", message)


def test_records_are_frozen_and_typed(images):
    r = ranvique.compare(images["base"], images["copy"])
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.similarity = 1.0
    assert r.identical is True and type(r.different_pixels) is int and type(r.primary_hash) is int
    assert r.similarity == 100.0


def test_version_is_the_headers(tmp_path):
    header = os.environ.get("RANVIQUE_HEADER")
    if not header:
        pytest.skip("RANVIQUE_HEADER not set")
    with open(header) as f:
        v = {l.split()[1]: l.split()[2] for l in f if l.startswith("#define RANVIQUE_VERSION_")}
    assert ranvique.__version__ == "%s.%s.%s" % (
        v["RANVIQUE_VERSION_MAJOR"], v["RANVIQUE_VERSION_MINOR"], v["RANVIQUE_VERSION_PATCH"])


def test_files_of_the_same_bytes_answer_from_the_header_unless_decode_identical(images, tmp_path):
    """A pair of the same bytes: the fields of a decoded identical pair, decoded False; a damaged file on
    both sides passes only without decode_identical."""
    p = images
    for options in ({}, {"ignore": [(2, 1, 4, 3)], "mask": p["mask"]}, {"perceptual": False}):
        fast = ranvique.compare(p["png"], p["png"], **options)
        slow = ranvique.compare(p["png"], p["png"], decode_identical=True, **options)
        assert (fast.decoded, slow.decoded) == (False, True)
        assert dataclasses.replace(fast, decoded=True) == slow
        assert fast.identical and fast.similarity == 100.0 and fast.total_pixels == 128
    assert ranvique.compare(p["png"], p["png"]).primary_hash == ranvique.phash(p["png"])
    assert ranvique.compare(p["base"], p["spots"]).decoded is True
    damaged = tmp_path / "damaged.png"
    damaged.write_bytes(read(p["png"])[:-20])
    r = ranvique.compare(damaged, damaged, perceptual=False)
    assert (r.identical, r.total_pixels, r.decoded) == (True, 128, False)
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(damaged, damaged, perceptual=False, decode_identical=True)
    assert str(e.value) == "Failed to load '%s': Corrupt PNG" % damaged
    if ranvique._core.has_dirs:
        for side in ("b", "a"):
            (tmp_path / side).mkdir()
            (tmp_path / side / "shot.png").write_bytes(read(p["png"]))
            (tmp_path / side / "damaged.png").write_bytes(damaged.read_bytes())
        fast = ranvique.compare_dirs(tmp_path / "b", tmp_path / "a")
        assert [(i.path, i.status, i.decoded) for i in fast.items] == [("damaged.png", "passed", False),
                                                                        ("shot.png", "passed", False)]
        slow = ranvique.compare_dirs(tmp_path / "b", tmp_path / "a", decode_identical=True)
        assert [(i.path, i.status, i.decoded) for i in slow.items] == [("damaged.png", "error", True),
                                                                        ("shot.png", "passed", True)]
        assert dataclasses.replace(fast.items[1], decoded=True) == slow.items[1]
