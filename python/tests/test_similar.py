"""Look-alike search from Python: ranvique.similar and similar_groups, and
ranvique.dask's band join on Dask's default scheduler, held against a brute
force over planted pairs, over image files, and against the command line."""

import json
import os
import pathlib
import re
import subprocess

import pytest

import imagefiles
import planted
import ranvique

dask_bag = pytest.importorskip("dask.bag")
import ranvique.dask  # noqa: E402  (needs Dask)

RADII = [0, 1, 4, 8, 16]


@pytest.fixture(scope="module")
def hashes():
    return planted.planted()


@pytest.fixture(scope="module")
def near(hashes):
    """Every pair within 17 bits, by brute force; a radius's answer is a filter of it."""
    return planted.brute_force(hashes, 17)


def expected(found, max_distance):
    return [ranvique.SimilarPair(planted.key(i), planted.key(j), d) for i, j, d in found if d <= max_distance]


def keyed(hashes):
    return [(planted.key(i), h) for i, h in enumerate(hashes)]


@pytest.mark.parametrize("radius", RADII)
def test_similar_equals_brute_force(hashes, near, radius):
    found = ranvique.similar(keyed(hashes), radius)
    assert found == expected(near, radius)
    # Every distance up to the radius is among the planted pairs.
    assert {p.distance for p in found} == set(range(radius + 1))


@pytest.mark.parametrize("radius", RADII)
def test_dask_equals_brute_force(hashes, near, radius):
    bag = dask_bag.from_sequence(keyed(hashes), npartitions=7)
    # Dask's default scheduler for bags (worker processes) once, in this process otherwise.
    compute = {} if radius == 4 else {"scheduler": "sync"}
    assert ranvique.dask.similar(bag, radius, **compute) == expected(near, radius)


def test_dask_bag_of_pairs_holds_each_pair_once(hashes, near):
    found = ranvique.dask.similar_pairs(keyed(hashes), 4).compute(scheduler="sync")
    assert sorted(found) == sorted(expected(near, 4))


def test_hashes_as_text_equal_hashes_as_ints(hashes):
    text = [(planted.key(i), "%016X" % h if i % 2 else "%016x" % h) for i, h in enumerate(hashes)]
    assert ranvique.similar(text, 8) == ranvique.similar(keyed(hashes), 8)
    assert ranvique.dask.similar(text, 8, scheduler="sync") == ranvique.similar(keyed(hashes), 8)


@pytest.mark.parametrize("radius", [4, 16])
def test_clustered_hashes_scan(radius):
    h = planted.clustered()
    found = planted.brute_force(h, radius)
    assert ranvique.similar(keyed(h), radius) == expected(found, radius)
    assert ranvique.dask.similar(keyed(h), radius, scheduler="sync") == expected(found, radius)


@pytest.mark.parametrize("items, radius, pairs", [
    ([], 4, []),
    ([("a", 5)], 4, []),
    ([("a", 5), ("b", 6)], 1, []),
    ([("a", 5), ("b", 6)], 2, [("a", "b", 2)]),
    ([("a", 0), ("b", 2 ** 64 - 1)], 16, []),
    ([("a", 2 ** 64 - 1), ("b", "FFFFFFFFFFFFFFFF"), ("c", 2 ** 63)], 0, [("a", "b", 0)]),
    # All equal: every pair, at distance 0.
    ([(k, 0xABCDEF0123456789) for k in "pqrs"], 0,
     [("p", "q", 0), ("p", "r", 0), ("p", "s", 0), ("q", "r", 0), ("q", "s", 0), ("r", "s", 0)]),
    # Keys need not be strings, nor be comparable.
    ([(None, 1), ((1, 2), 3), (3.5, 1)], 1, [(None, (1, 2), 1), (None, 3.5, 0), ((1, 2), 3.5, 1)]),
])
def test_small_cases(items, radius, pairs):
    want = [ranvique.SimilarPair(*p) for p in pairs]
    assert ranvique.similar(items, radius) == want
    assert ranvique.dask.similar(items, radius, scheduler="sync") == want


def test_all_equal_hashes():
    items = [(i, 0x0123456789ABCDEF) for i in range(200)]
    want = [ranvique.SimilarPair(i, j, 0) for i in range(200) for j in range(i + 1, 200)]
    assert ranvique.similar(items, 16) == want
    assert ranvique.dask.similar(items, 16, scheduler="sync") == want
    [group] = ranvique.similar_groups(items)
    assert group == tuple(ranvique.SimilarMember(i, 0x0123456789ABCDEF, 0) for i in range(200))


def test_groups_chain_and_order():
    far = 2 ** 63 + 0xFF00
    items = [("lone", 0xF0F0), ("x", 0b0), ("y", 0b1000000), ("far", far), ("z", 0b1000011),
             ("w", 0b1011011), ("far2", far + 1)]
    assert ranvique.similar(items, 2) == [("x", "y", 1), ("y", "z", 2), ("far", "far2", 1), ("z", "w", 2)]
    groups = ranvique.similar_groups(items, 2)
    # The chain x - y - z - w is one group: w is 5 bits from x.
    assert groups == [
        (("x", 0, 0), ("y", 64, 1), ("z", 67, 3), ("w", 91, 5)),
        (("far", far, 0), ("far2", far + 1, 1)),
    ]
    assert groups[0][3].path == "w" and groups[0][3].hash == 91 and groups[0][3].distance == 5
    assert ranvique.similar_groups(items, 0) == []


@pytest.mark.parametrize("radius, error, message", [
    (17, ValueError, "Maximum distance 17 is out of range (0 to 16)"),
    (-1, ValueError, "Maximum distance -1 is out of range (0 to 16)"),
    (2 ** 70, ValueError, "Maximum distance 1180591620717411303424 is out of range (0 to 16)"),
    (True, TypeError, "max_distance must be an int, not bool"),
    (4.0, TypeError, "max_distance must be an int, not float"),
])
def test_radius_out_of_range(radius, error, message):
    for call in (ranvique.similar, ranvique.similar_groups, ranvique.dask.similar_pairs, ranvique.dask.similar):
        with pytest.raises(error) as e:
            call([("a", 1)], radius)
        assert str(e.value) == message


@pytest.mark.parametrize("item, error, message", [
    (5, TypeError, "items[1] must be a path (str or os.PathLike) or a (key, hash) pair, not int"),
    (b"a.png", TypeError, "items[1] must be a path (str or os.PathLike) or a (key, hash) pair, not bytes"),
    (("k",), TypeError, "items[1] must be a path (str or os.PathLike) or a (key, hash) pair, not tuple"),
    (("k", 1, 2), TypeError, "items[1] must be a path (str or os.PathLike) or a (key, hash) pair, not tuple"),
    (("k", 1.0), TypeError, "items[1] hash must be an int or 16 hexadecimal digits, not float"),
    (("k", True), TypeError, "items[1] hash must be an int or 16 hexadecimal digits, not bool"),
    (("k", -1), ValueError, "items[1] hash must be 0 to 2**64 - 1, not -1"),
    (("k", 2 ** 64), ValueError, "items[1] hash must be 0 to 2**64 - 1, not 18446744073709551616"),
    (("k", "12345"), ValueError,
     "items[1] hash must be 16 hexadecimal digits (as `ranvique hash` prints), not '12345'"),
    (("k", "0x23456789ABCDEF"), ValueError,
     "items[1] hash must be 16 hexadecimal digits (as `ranvique hash` prints), not '0x23456789ABCDEF'"),
    (("k", "0123456789ABCDEG"), ValueError,
     "items[1] hash must be 16 hexadecimal digits (as `ranvique hash` prints), not '0123456789ABCDEG'"),
    (("k", " 123456789ABCDEF"), ValueError,
     "items[1] hash must be 16 hexadecimal digits (as `ranvique hash` prints), not ' 123456789ABCDEF'"),
])
def test_bad_items(item, error, message):
    for call in (ranvique.similar, ranvique.similar_groups):
        with pytest.raises(error) as e:
            call([("a", 1), item])
        assert str(e.value) == message
    # On Dask the item fails the computation, named by the worker's check.
    with pytest.raises(error) as e:
        ranvique.dask.similar([("a", 1), item], scheduler="sync")
    assert str(e.value) == message.replace("items[1]", "item")


def test_errors_argument_is_checked():
    with pytest.raises(ValueError, match=r"^errors must be one of 'raise', 'skip', not 'ignore'$"):
        ranvique.similar([], errors="ignore")
    with pytest.raises(ValueError, match=r"^errors must be one of 'raise', 'skip', not 'ignore'$"):
        ranvique.dask.hash_paths([], errors="ignore")


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Images: a pattern, the same pattern in another format and size, a
    different pattern, and damaged and missing files."""
    d = tmp_path_factory.mktemp("alike")
    w, h = 40, 30
    base = imagefiles.pattern(w, h)
    other = [(b, r, 255 - g) for r, g, b in imagefiles.pattern(w, h)]
    f = {
        "a.png": imagefiles.write_png(str(d / "a.png"), w, h, [p + (255,) for p in base]),
        "a.ppm": imagefiles.write_ppm(str(d / "a.ppm"), w, h, base),
        "other.ppm": imagefiles.write_ppm(str(d / "other.ppm"), w, h, other),
        "copy.ppm": imagefiles.write_ppm(str(d / "copy.ppm"), w, h, base),
    }
    (d / "damaged.png").write_bytes(b"\x89PNG\r\n\x1a\nnot really")
    f["damaged.png"] = str(d / "damaged.png")
    f["missing.png"] = str(d / "missing.png")
    return f


def test_paths_are_hashed_as_phash_hashes_them(files):
    paths = [files[n] for n in ("a.png", "other.ppm", "a.ppm", "copy.ppm")]
    by_hand = [(p, ranvique.phash(p)) for p in paths]
    for radius in (0, 4, 16):
        want = ranvique.similar(by_hand, radius)
        assert ranvique.similar(paths, radius) == want
        assert ranvique.similar(paths, radius, jobs=1) == want
        hashed = ranvique.dask.hash_paths(paths)
        assert ranvique.dask.similar(hashed, radius, scheduler="sync") == want
    assert ranvique.dask.hash_paths(dask_bag.from_sequence(paths, npartitions=2)).compute() == by_hand
    # Paths come back as given: path-like objects too, mixed with (key, hash) items.
    mixed = [pathlib.Path(files["a.png"]), ("mine", ranvique.phash(files["a.ppm"]))]
    assert ranvique.similar(mixed, 0) == [(pathlib.Path(files["a.png"]), "mine", 0)]
    assert ranvique.similar_groups(mixed, 0) == [((pathlib.Path(files["a.png"]), by_hand[0][1], 0),
                                                  ("mine", by_hand[0][1], 0))]


@pytest.mark.parametrize("bad", ["damaged.png", "missing.png"])
def test_a_file_that_cannot_be_hashed(files, bad):
    with pytest.raises(ranvique.RanviqueError) as want:
        ranvique.phash(files[bad])
    paths = [files["a.png"], files[bad], files["copy.ppm"]]
    for call in (ranvique.similar, ranvique.similar_groups):
        with pytest.raises(ranvique.RanviqueError) as e:
            call(paths)
        assert e.value.message == want.value.message
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.dask.hash_paths(paths).compute(scheduler="sync")
    assert e.value.message == want.value.message
    # Skipped: the rest is searched.
    good = ranvique.similar([files["a.png"], files["copy.ppm"]])
    assert len(good) == 1
    assert ranvique.similar(paths, errors="skip") == good
    assert ranvique.dask.similar(ranvique.dask.hash_paths(paths, errors="skip"), scheduler="sync") == good


def test_hash_paths_takes_paths_only():
    with pytest.raises(TypeError, match=r"^hash_paths: a path must be str or os.PathLike, not bytes$"):
        ranvique.dask.hash_paths([b"a.png"]).compute(scheduler="sync")


def test_bands_are_the_cores_cut():
    assert ranvique.dask.bands(0) == [(0, 64)]
    assert ranvique.dask.bands(4) == [(0, 13), (13, 13), (26, 13), (39, 13), (52, 12)]
    for radius in range(17):
        cut = ranvique.dask.bands(radius)
        assert len(cut) == radius + 1
        assert [b[0] for b in cut] == [sum(w for _, w in cut[:k]) for k in range(len(cut))]
        assert sum(w for _, w in cut) == 64 and max(w for _, w in cut) - min(w for _, w in cut) <= 1


@pytest.fixture
def cli():
    cli = os.environ.get("RANVIQUE_CLI")
    if not cli:
        pytest.skip("RANVIQUE_CLI must name the command-line program")
    listing = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
    if not re.search(r"^  similar ", listing, re.M):
        pytest.skip("this command line has no similar command")
    return cli


def cli_lines(cli, hashes, radius, tmp_path, *options):
    """`ranvique similar` over a hashes file as `ranvique hash` writes it: its JSON lines."""
    listing = tmp_path / "hashes.txt"
    listing.write_text("".join("%016X\t%s\n" % (h, planted.key(i)) for i, h in enumerate(hashes)))
    run = subprocess.run([cli, "similar", *options, "--max-distance", str(radius), "--hashes", str(listing)],
                         capture_output=True, text=True)
    assert run.returncode == 1, run.stderr
    return [json.loads(line) for line in run.stdout.splitlines()]


@pytest.mark.parametrize("radius", [0, 4, 8])
def test_the_command_line_finds_the_same_pairs(cli, hashes, near, tmp_path, radius):
    lines = cli_lines(cli, hashes, radius, tmp_path, "--pairs")
    assert [(o["a"], o["b"], o["distance"]) for o in lines] == expected(near, radius)


@pytest.mark.parametrize("radius", [1, 4])
def test_the_command_line_finds_the_same_groups(cli, hashes, tmp_path, radius):
    lines = cli_lines(cli, hashes, radius, tmp_path)
    assert [tuple((m["path"], int(m["hash"], 16), m["distance"]) for m in o["members"]) for o in lines] == \
        ranvique.similar_groups(keyed(hashes), radius)


def test_the_command_line_hashes_files_as_similar_does(cli, files):
    paths = [files[n] for n in ("a.png", "other.ppm", "a.ppm", "copy.ppm")]
    for radius in (0, 16):
        run = subprocess.run([cli, "similar", "--pairs", "--max-distance", str(radius), *paths],
                             capture_output=True, text=True)
        assert run.returncode == 1, run.stderr
        got = [(o["a"], o["b"], o["distance"]) for o in map(json.loads, run.stdout.splitlines())]
        assert got == ranvique.similar(paths, radius)
