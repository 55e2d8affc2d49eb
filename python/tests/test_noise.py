"""The rendering-noise options (threshold, antialiasing, shift, regions,
max_regions, the gate max_region_pixels, size_policy "pad") through compare,
compare_dirs and the pytest helper: the numbers are the command line's for
the same files and flags, the fields are neutral with the options off, the
regions are exact, and bad options are refused with their words."""

import json
import os
import shutil
import subprocess

import pytest

import imagefiles
from imagefiles import VERDICT_IMAGES
import ranvique
from ranvique import Region
from ranvique import pytest_plugin
from ranvique.pytest_plugin import assert_image_matches


def image(name):
    return os.path.join(VERDICT_IMAGES, name)


# (baseline, actual, options): each option on and off for pairs where it counts.
PAIRS = [
    ("base.png", "faint.png", {}),
    ("base.png", "faint.png", {"threshold": 0.1}),
    ("base.png", "faint.png", {"threshold": 0}),
    ("base.png", "moved.png", {"threshold": 0.05, "regions": True}),
    ("edge.png", "edge-smooth.png", {}),
    ("edge.png", "edge-smooth.png", {"antialiasing": True}),
    ("edge.png", "edge-moved.png", {"antialiasing": True}),
    ("edge.png", "edge-moved.png", {"shift": 1}),
    ("edge.png", "edge-moved.png", {"shift": 3, "regions": True}),
    ("base.png", "moved.png", {"shift": 3, "antialiasing": True, "regions": True}),
    ("base.png", "moved.png", {"regions": True}),
    ("base.png", "moved.png", {"regions": True, "max_regions": 1}),
    ("base.png", "inverted.png", {"regions": True, "threshold": 0.3}),
    ("base.png", "wide.png", {"size_policy": "pad"}),
    ("base.png", "half.png", {"size_policy": "pad", "regions": True}),
    ("half.png", "base.png", {"size_policy": "pad", "antialiasing": True, "shift": 2}),
    ("base.png", "half.png", {}),
]

FLAGS = {"threshold": "--threshold", "antialiasing": "--antialiasing", "shift": "--shift", "regions": "--regions",
         "max_regions": "--max-regions", "size_policy": "--size-policy"}


def cli_stats(baseline, actual, options):
    """`ranvique stats` with the same flags: its JSON line."""
    cli = os.environ.get("RANVIQUE_CLI")
    if not cli:
        pytest.skip("RANVIQUE_CLI must name the command-line program")
    args = []
    for key, value in options.items():
        args += [FLAGS[key]] if value is True else [FLAGS[key], str(value)]
    run = subprocess.run([cli, "stats", image(baseline), image(actual), *args], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def as_json(r, options):
    """The comparison's numbers as the command line's JSON shows them: the
    noise fields only for the options that are on."""
    d = {"identical": r.identical, "similarity": round(r.similarity, 2), "different_pixels": r.different_pixels,
         "total_pixels": r.total_pixels}
    if options.get("antialiasing"):
        d["antialiased_pixels"] = r.antialiased_pixels
    if options.get("shift"):
        d["shifted_pixels"] = r.shifted_pixels
    if r.padded:
        d.update(padded=True, primary_width=r.primary_size[0], primary_height=r.primary_size[1],
                 secondary_width=r.secondary_size[0], secondary_height=r.secondary_size[1])
    if options.get("regions"):
        d["region_count"] = r.region_count
        d["regions"] = [r._asdict() for r in r.regions]
    return d


@pytest.mark.parametrize("baseline,actual,options", PAIRS, ids=["%s-%s-%s" % p for p in PAIRS])
def test_compare_gives_the_command_lines_numbers(baseline, actual, options):
    r = ranvique.compare(image(baseline), image(actual), **options)
    assert as_json(r, options) == cli_stats(baseline, actual, options)


@pytest.mark.parametrize("baseline,actual,options", PAIRS, ids=["%s-%s-%s" % p for p in PAIRS])
def test_compare_dirs_items_are_compares(tmp_path, baseline, actual, options):
    for side, name in (("b", baseline), ("a", actual)):
        os.makedirs(tmp_path / side)
        shutil.copy(image(name), tmp_path / side / "shot.png")
    item, = ranvique.compare_dirs(tmp_path / "b", tmp_path / "a", **options).items
    r = ranvique.compare(image(baseline), image(actual), **options)
    fields = ("different_pixels", "total_pixels", "antialiased_pixels", "shifted_pixels", "padded", "region_count",
              "regions")
    assert [getattr(item, f) for f in fields] == [getattr(r, f) for f in fields]


def test_every_noise_field_is_neutral_with_the_options_off():
    r = ranvique.compare(image("base.png"), image("moved.png"))
    assert (r.different_pixels, r.antialiased_pixels, r.shifted_pixels, r.padded, r.region_count, r.regions) == (
        36, 0, 0, False, None, ())


def test_regions_largest_first_exactly():
    r = ranvique.compare(image("base.png"), image("moved.png"), regions=True)
    # Two regions of 18: the tie goes to the one whose first pixel comes first in reading order.
    assert (r.region_count, r.regions) == (2, (Region(4, 4, 3, 6, 18), Region(10, 4, 3, 6, 18)))
    assert r.regions[0] == Region(x=4, y=4, width=3, height=6, pixels=18)
    one = ranvique.compare(image("base.png"), image("moved.png"), max_regions=1, max_region_pixels=18)
    assert (one.passed, one.region_count, one.regions) == (True, 2, (Region(4, 4, 3, 6, 18),))
    # The gate lists the regions without regions=True.
    gated = ranvique.compare(image("base.png"), image("moved.png"), max_region_pixels=17)
    assert (gated.passed, gated.reasons, gated.region_count) == (
        False, ("a changed region of 18 pixels at 4,4 (3x6), more than the maximum 17",), 2)
    padded = ranvique.compare(image("base.png"), image("half.png"), size_policy="pad", regions=True)
    assert (padded.padded, padded.total_pixels, padded.regions) == (True, 256, (Region(0, 0, 16, 16, 254),))
    # Sizes that differ under "fail" compare no pixel: no region is looked for.
    refused = ranvique.compare(image("base.png"), image("half.png"), size_policy="fail", regions=True)
    assert (refused.region_count, refused.regions, refused.padded) == (None, (), False)


def test_threshold_true_is_0_1_and_false_is_off():
    numbers = lambda r: (r.different_pixels, r.similarity)  # noqa: E731
    pair = (image("base.png"), image("inverted.png"))
    assert numbers(ranvique.compare(*pair, threshold=True)) == numbers(ranvique.compare(*pair, threshold=0.1))
    assert numbers(ranvique.compare(*pair, threshold=False)) == numbers(ranvique.compare(*pair))
    # The threshold replaces the tolerance: no tolerance makes it count the faint change.
    faint = (image("base.png"), image("faint.png"))
    assert [ranvique.compare(*faint, threshold=t).different_pixels for t in (None, 0.1, 0.0, 1)] == [16, 0, 16, 0]


def bmp_pixel(path, x, y):
    """(r, g, b, a) of a pixel of a 32-bit BMP the core wrote, and its size."""
    with open(path, "rb") as f:
        data = f.read()
    offset = int.from_bytes(data[10:14], "little")
    width, height = int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little", signed=True)
    row = y if height < 0 else abs(height) - 1 - y
    at = offset + (row * width + x) * 4
    b, g, r, a = data[at:at + 4]
    return (r, g, b, a), (width, abs(height))


@pytest.mark.parametrize("pair,options,at,colour,size", [
    (("edge.png", "edge-smooth.png"), {"antialiasing": True}, (12, 4), (255, 255, 0, 255), (16, 16)),
    (("edge.png", "edge-smooth.png"), {}, (12, 4), (255, 0, 0, 255), (16, 16)),
    (("edge.png", "edge-moved.png"), {"shift": 1}, (4, 4), (0, 255, 255, 255), (16, 16)),
    (("edge.png", "edge-moved.png"), {"shift": 1, "diff_style": "mask"}, (4, 4), (0, 0, 0, 0), (16, 16)),
    (("base.png", "half.png"), {"size_policy": "pad"}, (15, 15), (255, 0, 0, 255), (16, 16)),
    (("half.png", "base.png"), {"size_policy": "pad"}, (15, 15), (255, 0, 0, 255), (16, 16)),
])
def test_the_difference_image_shows_what_was_forgiven(tmp_path, pair, options, at, colour, size):
    out = tmp_path / "d.bmp"
    ranvique.compare(image(pair[0]), image(pair[1]), diff=out, **options)
    assert bmp_pixel(out, *at) == (colour, size)


THRESHOLD_AND_TOLERANCE = "threshold and tolerance exclude each other: the threshold replaces the tolerance"


@pytest.mark.parametrize("options,error,text", [
    ({"threshold": 0.1, "tolerance": 2}, ValueError, THRESHOLD_AND_TOLERANCE),
    ({"threshold": True, "tolerance": 0}, ValueError, THRESHOLD_AND_TOLERANCE),
    ({"threshold": 1.5}, ValueError, "threshold must be a number from 0 to 1, not 1.5"),
    ({"threshold": -0.1}, ValueError, "threshold must be a number from 0 to 1, not -0.1"),
    ({"threshold": float("nan")}, ValueError, "threshold must be a number from 0 to 1, not nan"),
    ({"threshold": "0.1"}, TypeError, "threshold must be a number or True, not str"),
    ({"shift": 4}, ValueError, "shift must be 0 to 3, not 4"),
    ({"shift": -1}, ValueError, "shift must be 0 to 3, not -1"),
    ({"shift": True}, TypeError, "shift must be an int, not bool"),
    ({"max_regions": 0}, ValueError, "max_regions must be 1 to 10000, not 0"),
    ({"max_regions": 10001}, ValueError, "max_regions must be 1 to 10000, not 10001"),
    ({"max_region_pixels": -1}, ValueError, "max_region_pixels must be 0 to 18446744073709551615, not -1"),
    ({"max_region_pixels": 2.0}, TypeError, "max_region_pixels must be an int, not float"),
    ({"size_policy": "padded"}, ValueError, "size_policy must be one of 'resample', 'fail', 'pad', not 'padded'"),
    ({"antialiasing": "false"}, TypeError, "antialiasing must be a boolean, not str"),
    ({"antialiasing": 1}, TypeError, "antialiasing must be a boolean, not int"),
    ({"regions": None}, TypeError, "regions must be a boolean, not NoneType"),
    ({"decode_identical": "no"}, TypeError, "decode_identical must be a boolean, not str"),
])
@pytest.mark.parametrize("function", ["compare", "compare_dirs", "assert_image_matches"])
def test_bad_options_are_refused_before_anything_is_read(tmp_path, function, options, error, text):
    missing = str(tmp_path / "missing")
    call = {"compare": ranvique.compare, "compare_dirs": ranvique.compare_dirs,
            "assert_image_matches": lambda a, b, **o: assert_image_matches(b, a, **o)}[function]
    if function == "assert_image_matches":
        missing = image("base.png")  # the helper looks for the baseline first
    with pytest.raises(error) as e:
        call(missing, missing, **options)
    assert str(e.value) == text


def test_every_other_switch_takes_true_booleans_only(tmp_path):
    base = image("base.png")
    calls = [
        (lambda v: ranvique.compare(base, base, perceptual=v), "perceptual"),
        (lambda v: ranvique.compare_dirs(tmp_path, tmp_path, allow_new=v), "allow_new"),
        (lambda v: ranvique.compare_dirs(tmp_path, tmp_path, allow_deleted=v), "allow_deleted"),
        (lambda v: ranvique.compare_dirs(tmp_path, tmp_path, allow_empty=v), "allow_empty"),
        (lambda v: ranvique.compare_dirs(tmp_path, tmp_path, report_all=v), "report_all"),
        (lambda v: ranvique.compare_dirs(tmp_path, tmp_path, update=v), "update"),
        (lambda v: ranvique.compare_dirs(tmp_path, tmp_path, prune=v), "prune"),
        (lambda v: ranvique.approve(tmp_path, ["a.png"], all_changed=v), "all_changed"),
        (lambda v: assert_image_matches(base, base, update=v), "update"),
    ]
    for call, name in calls:
        for value, kind in (("false", "str"), (1, "int"), (0.0, "float")):
            with pytest.raises(TypeError) as e:
                call(value)
            assert str(e.value) == "%s must be a boolean, not %s" % (name, kind)


def test_max_regions_alone_lists_the_regions():
    r = ranvique.compare(image("base.png"), image("moved.png"), max_regions=1)
    listed = ranvique.compare(image("base.png"), image("moved.png"), regions=True, max_regions=1)
    assert r.region_count == listed.region_count and r.region_count > 1
    assert r.regions == listed.regions and len(r.regions) == 1
    assert ranvique.compare(image("base.png"), image("moved.png")).region_count is None


def test_threshold_with_the_default_tolerance_left_alone_is_accepted():
    r = ranvique.compare(image("base.png"), image("faint.png"), threshold=0.1, tolerance=None)
    assert r.different_pixels == 0


def test_compare_dirs_judges_the_region_gate(tmp_path):
    sides = (("b", ("base.png", "base.png", "edge.png")), ("a", ("moved.png", "faint.png", "edge-smooth.png")))
    for side, names in sides:
        os.makedirs(tmp_path / side)
        for n, name in enumerate(names):
            shutil.copy(image(name), tmp_path / side / ("%d.png" % n))
    d = ranvique.compare_dirs(tmp_path / "b", tmp_path / "a", max_region_pixels=16)
    assert [(i.path, i.status, i.reason, i.region_count) for i in d.items] == [
        ("0.png", "changed", "a changed region of 18 pixels at 4,4 (3x6), more than the maximum 16", 2),
        ("1.png", "passed", None, 1),
        ("2.png", "passed", None, 1)]
    assert d.items[1].regions == (Region(11, 11, 4, 4, 16),)
    forgiven = ranvique.compare_dirs(tmp_path / "b", tmp_path / "a", threshold=True, antialiasing=True,
                                     include=["1.png", "2.png"])
    assert [(i.status, i.different_pixels, i.antialiased_pixels) for i in forgiven.items] == [
        ("passed", 0, 0), ("passed", 0, 8)]


# ---- the pytest helper ----

def test_the_helper_takes_the_region_gate_instead_of_no_differing_pixel(tmp_path):
    actual = shutil.copy(image("faint.png"), tmp_path / "faint.png")
    # With no gate no pixel may differ; the region gate is a gate of its own.
    with pytest.raises(AssertionError):
        assert_image_matches(actual, image("base.png"))
    r = assert_image_matches(actual, image("base.png"), max_region_pixels=16)
    assert (r.passed, r.different_pixels, r.regions) == (True, 16, (Region(11, 11, 4, 4, 16),))
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, image("base.png"), max_region_pixels=15)
    assert str(e.value).splitlines()[0] == (
        "%s does not match baseline %s: a changed region of 16 pixels at 11,11 (4x4), more than the maximum 15"
        % (actual, image("base.png")))


def test_the_helpers_message_names_the_rule_and_what_was_forgiven(tmp_path):
    """The message of every ranvique test helper: the Node matchers' for the same pair is the same text."""
    actual = shutil.copy(image("edge-moved.png"), tmp_path / "moved.png")
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, image("edge.png"), threshold=True, antialiasing=True, shift=1,
                             min_similarity=99)
    diff = pytest_plugin.diff_path_for(actual)
    assert str(e.value) == (
        "%s does not match baseline %s: similarity 95.3125 is below the minimum 99\n"
        "  similarity 95.3125, 0 of 256 pixels differ (threshold 0.1), 0 ignored, 0 anti-aliased, 16 shifted, "
        "perceptual %s\n"
        "  received image: %s\n"
        "  difference image: %s" % (actual, image("edge.png"),
                                    ranvique._core.format_score(ranvique.perceptual(image("edge.png"), actual)),
                                    actual, diff))
    assert os.path.exists(diff)


def test_the_helper_pads_when_asked(tmp_path):
    actual = shutil.copy(image("wide.png"), tmp_path / "wide.png")
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, image("base.png"))
    assert "Sizes differ: 16x16 against 20x16" in str(e.value)
    # The added columns are transparent black, as padding reads: they lie in one image only, so they differ.
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, image("base.png"), size_policy="pad")
    assert str(e.value).splitlines()[0].endswith(": 64 of 320 pixels differ")
    r = assert_image_matches(actual, image("base.png"), size_policy="pad", max_different_pixels=64)
    assert (r.passed, r.padded, r.total_pixels, r.different_pixels) == (True, True, 320, 64)


PAGES = {"white": (255, 255, 255, 255), "black": (0, 0, 0, 255), "transparent": (0, 0, 0, 0)}
PAD_RULES = [{}, {"threshold": 0.1}, {"threshold": 1.0}, {"threshold": True, "antialiasing": True, "shift": 3}]


@pytest.mark.parametrize("page", sorted(PAGES))
@pytest.mark.parametrize("rule", PAD_RULES, ids=["tolerance", "threshold", "threshold 1", "every rule"])
def test_padding_counts_the_lost_row_of_any_page_under_any_rule(tmp_path, page, rule):
    colour = PAGES[page]
    tall = imagefiles.write_png(str(tmp_path / "tall.png"), 16, 10, [colour] * 160)
    short = imagefiles.write_png(str(tmp_path / "short.png"), 16, 9, [colour] * 144)
    for a, b in ((tall, short), (short, tall)):
        r = ranvique.compare(a, b, size_policy="pad", max_different_pixels=15, **rule)
        assert (r.different_pixels, r.total_pixels, r.padded, r.antialiased_pixels, r.shifted_pixels) == \
            (16, 160, True, 0, 0)
        assert (r.passed, r.reasons) == (False, ("16 of 160 pixels differ, more than the maximum 15",))
