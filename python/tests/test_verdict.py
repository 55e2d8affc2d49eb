"""compare's verdict (the shared verdict component): the case table that
every host runs, the gates and their arguments, when the difference image is
drawn, the outputs refused, colours, the shared defaults, and the compiled
module called by keyword as its stub declares it."""

import array
import ast
import os
import shutil

import pytest

from imagefiles import VERDICT_CASES as CASES, VERDICT_IMAGES, read
import ranvique
from ranvique import _core


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_the_verdict_table(case):
    images = VERDICT_IMAGES
    gates = dict(case["gates"], **case.get("options", {}))
    r = ranvique.compare(os.path.join(images, case["baseline"]), os.path.join(images, case["actual"]), **gates)
    assert (r.passed, list(r.reasons)) == (case["pass"], case["reasons"])


def test_no_gate_passes_unless_the_sizes_differ_under_fail(images):
    changed = ranvique.compare(images["base"], images["inverted"])
    assert (changed.passed, changed.reasons, changed.different_pixels) == (True, (), 128)
    resampled = ranvique.compare(images["base"], images["big"])
    assert (resampled.passed, resampled.size_mismatch) == (True, None)
    refused = ranvique.compare(images["base"], images["big"], size_policy="fail")
    assert (refused.passed, refused.reasons) == (False, ("Sizes differ: 16x8 against 32x16",))


def test_similarity_is_none_when_the_sizes_differ_under_fail(images):
    r = ranvique.compare(images["base"], images["big"], size_policy="fail")
    assert (r.similarity, r.identical, r.different_pixels, r.total_pixels, r.size_mismatch, r.diff) == (
        None, False, 0, 128, "Sizes differ: 16x8 against 32x16", None)
    # The perceptual score needs no common canvas: it is still there.
    assert r.perceptual == ranvique.perceptual(images["base"], images["big"])


@pytest.mark.parametrize("pair,gates,when,written", [
    # (primary, secondary): copy is identical, spots has 5 differing pixels.
    (("base", "copy"), {}, "always", True),
    (("base", "copy"), {}, "changed", False),
    (("base", "copy"), {}, "failed", False),
    (("base", "spots"), {"max_different_pixels": 5}, "changed", True),
    (("base", "spots"), {"max_different_pixels": 5}, "failed", False),
    (("base", "spots"), {"max_different_pixels": 4}, "failed", True),
    (("base", "spots"), {"tolerance": 255}, "changed", False),
    (("base", "spots"), {"tolerance": 255, "min_similarity": 99}, "changed", True),
    (("base", "big"), {"size_policy": "fail"}, "always", False),
    (("base", "big"), {"size_policy": "fail"}, "failed", False),
    (("base", "big"), {}, "always", True),
])
def test_diff_when(images, tmp_path, pair, gates, when, written):
    out = tmp_path / "d.png"
    r = ranvique.compare(images[pair[0]], images[pair[1]], diff=out, diff_when=when, **gates)
    assert (r.diff, out.exists()) == ((str(out), True) if written else (None, False))


@pytest.fixture
def inputs(images, tmp_path):
    """Copies of two PNGs and the mask, and other names for the first."""
    p = {k: shutil.copy(images[k], tmp_path / os.path.basename(images[k])) for k in ("png", "png_dim", "mask")}
    os.link(p["png"], tmp_path / "hard.png")
    os.symlink(p["png"], tmp_path / "soft.png")
    p["hard"], p["soft"] = str(tmp_path / "hard.png"), str(tmp_path / "soft.png")
    p["dotted"] = os.path.join(str(tmp_path), ".", os.path.basename(p["png_dim"]))
    return p


INPUT = "diff output '{diff}' is also an input of this comparison; not written"
FORMAT = ("diff output '{diff}' ends in '{ext}': a difference image is written as PNG, BMP or JPEG "
          "(.png, .bmp, .jpg, .jpeg; no extension: PNG)")


@pytest.mark.parametrize("diff,mask,message", [
    ("png", None, INPUT),        # the primary
    ("png_dim", None, INPUT),    # the secondary
    ("dotted", None, INPUT),     # the secondary by another spelling
    ("hard", None, INPUT),       # the primary by a hard link
    ("soft", None, INPUT),       # the primary by a symbolic link
    ("mask", "mask", INPUT),     # the mask
    ("out.gif", None, FORMAT.replace("{ext}", ".gif")),
    ("out.PPM", None, FORMAT.replace("{ext}", ".ppm")),
])
def test_an_output_that_is_an_input_or_no_image_format_is_refused(inputs, tmp_path, diff, mask, message):
    target = inputs.get(diff, str(tmp_path / diff))
    before = {k: read(inputs[k]) for k in ("png", "png_dim", "mask")}
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(inputs["png"], inputs["png_dim"], diff=target,
                         mask=None if mask is None else inputs[mask])
    assert (e.value.function, e.value.message) == ("compare", message.format(diff=target))
    # Nothing was written: the inputs are whole and no file appeared.
    assert {k: read(inputs[k]) for k in before} == before
    assert sorted(os.listdir(tmp_path)) == ["base.png", "dim.png", "hard.png", "mask.png", "soft.png"]


@pytest.mark.parametrize("name", ["d.png", "d.PNG", "d.bmp", "d.jpg", "d.Jpeg", "d"])
def test_image_extensions_are_written(images, tmp_path, name):
    r = ranvique.compare(images["base"], images["spots"], diff=tmp_path / name)
    assert r.diff == str(tmp_path / name) and os.path.getsize(r.diff) > 0


def test_a_folder_given_as_an_image_says_so(images, tmp_path):
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare(images["base"], tmp_path)
    assert e.value.message == "Failed to load '%s': It is a folder, not an image file" % tmp_path


def top_left(path):
    """The first pixel of a BMP the core wrote, as (r, g, b, a)."""
    data = read(path)
    offset = int.from_bytes(data[10:14], "little")
    width, height = int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little", signed=True)
    row0 = offset if height < 0 else offset + (abs(height) - 1) * width * 4
    b, g, r, a = data[row0:row0 + 4]
    return r, g, b, a


@pytest.mark.parametrize("colour,rgb", [
    ((0, 0, 255), (0, 0, 255)),
    ([0, 128, 255], (0, 128, 255)),
    ("00FF00", (0, 255, 0)),
    ("#00ff80", (0, 255, 128)),
    ("#A0b0C0", (160, 176, 192)),
])
def test_diff_colour_forms(images, tmp_path, colour, rgb):
    out = tmp_path / "d.bmp"
    ranvique.compare(images["base"], images["spots"], diff=out, diff_color=colour)
    assert top_left(out) == rgb + (255,)


@pytest.mark.parametrize("colour", ["FF00", "#FF00000", "GG0000", "##FF0000", "FF 000", "", (1, 2), "0x00FF00",
                                    "\uff10" * 6])
def test_bad_colours(images, colour):
    with pytest.raises(ValueError) as e:
        ranvique.compare(images["base"], images["copy"], diff_color=colour)
    assert str(e.value) == "diff_color must be (red, green, blue), 'RRGGBB' or '#RRGGBB', not %r" % (colour,)


@pytest.mark.parametrize("options,error,text", [
    ({"min_similarity": 100.5}, ValueError, "min_similarity must be a number from 0 to 100, not 100.5"),
    ({"min_similarity": -1}, ValueError, "min_similarity must be a number from 0 to 100, not -1"),
    ({"min_perceptual": float("nan")}, ValueError, "min_perceptual must be a number from 0 to 100, not nan"),
    ({"min_similarity": "99"}, TypeError, "min_similarity must be a number, not str"),
    ({"min_perceptual": True}, TypeError, "min_perceptual must be a number, not bool"),
    ({"max_different_pixels": -1}, ValueError, "max_different_pixels must be 0 to 18446744073709551615, not -1"),
    ({"max_different_pixels": 1.0}, TypeError, "max_different_pixels must be an int, not float"),
    ({"diff_when": "never"}, ValueError, "diff_when must be one of 'always', 'changed', 'failed', not 'never'"),
])
def test_bad_gates(images, options, error, text):
    with pytest.raises(error) as e:
        ranvique.compare(images["base"], images["copy"], **options)
    assert str(e.value) == text


def test_min_perceptual_computes_the_score_even_when_perceptual_is_off(images):
    r = ranvique.compare(images["base"], images["inverted"], perceptual=False, min_perceptual=50)
    assert (r.perceptual, r.passed, r.reasons) == (1.5625, False, ("perceptual score 1.5625 is below the minimum 50",))
    assert ranvique.compare(images["base"], images["inverted"], perceptual=False).perceptual is None


def test_the_shared_defaults_come_from_the_compiled_module():
    assert (ranvique.DEFAULT_MAX_PIXELS, ranvique.MAX_JOBS) == (100_000_000, 256)
    assert (ranvique.DEFAULT_MAX_PIXELS, ranvique.MAX_JOBS) == (_core.DEFAULT_MAX_PIXELS, _core.MAX_JOBS)


@pytest.mark.parametrize("value,text", [(97.76654052734375, "97.76654"), (100.0, "100"), (78.125, "78.125"),
                                        (0.0, "0"), (98.49264526367188, "98.492645")])
def test_format_score(value, text):
    assert _core.format_score(value=value) == text


# ---- the compiled module by keyword ----

def stub_functions():
    """name -> parameter names, from ranvique/_core.pyi as shipped beside the module."""
    with open(os.path.join(os.path.dirname(_core.__file__), "_core.pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return {node.name: [a.arg for a in node.args.args] for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_the_stub_declares_every_function_of_the_module():
    names = {n for n in dir(_core) if not n.startswith("_") and callable(getattr(_core, n))}
    assert names == set(stub_functions())


def keyword_samples(images, tmp_path):
    """A value for every parameter name of the stub."""
    folder = tmp_path / "folder"
    folder.mkdir()
    shutil.copy(images["base"], folder / "a.ppm")
    # The actual folder beside the baseline: the folder comparison refuses one folder compared with itself.
    other = tmp_path / "other"
    other.mkdir()
    shutil.copy(images["base"], other / "a.ppm")
    b, e = os.fsencode, os.fsencode(str(folder))
    return {
        "primary": b(images["base"]), "secondary": b(images["spots"]), "first": b(images["base"]),
        "second": b(images["spots"]), "path": b(images["base"]), "output": b(str(tmp_path / "o.png")),
        "a": 1, "b": 3, "value": 97.76654052734375,
        "diff": b(str(tmp_path / "d.png")), "tolerance": 2, "ignore": [(0, 0, 1, 1)], "mask": None,
        "size_policy": 0, "diff_style": 0, "diff_colour": (255, 0, 0), "max_pixels": 0, "perceptual": True,
        "min_similarity": 99.0, "max_different_pixels": 0, "min_perceptual": 50.0, "diff_when": 0,
        "baseline": e, "actual": b(str(other)), "folder": e, "run": b"", "file": os.path.join(e, b"a.ppm"), "report": b"", "jobs": 1, "include": [], "exclude": [], "mask_dir": b"",
        "allow_new": False, "allow_deleted": False, "allow_empty": False, "report_all": False, "update": False,
        "prune": False, "shard_index": 0, "shard_count": 0, "decode_identical": False,
        "threshold": -1.0, "antialiasing": False, "shift": 0, "regions": False, "max_regions": 100,
        "max_region_pixels": None,
        "report_dir": e, "paths": [], "all_changed": True,
        "received": b(images["spots"]), "matched": False, "reasons": ["5 of 128 pixels differ"], "size_mismatch": False,
        "primary_size": (16, 8), "secondary_size": (16, 8), "similarity": 98.72319030761719, "different_pixels": 5,
        "total_pixels": 128, "ignored_pixels": 0, "antialiased_pixels": 0, "shifted_pixels": 0, "padded": False,
        "received_file": b"", "diff_file": b"",
        "image": memoryview(open(images["base"], "rb").read()),
        "max_distance": 4, "hashes": array.array("Q", [1, 3]), "threads": 1, "head": b"P6",
    }


@pytest.mark.parametrize("name", sorted(stub_functions()))
def test_every_function_takes_the_stubs_keywords(images, tmp_path, name):
    if name in ("compare_dirs", "approve") and not _core.has_dirs:
        pytest.skip("this build has no folder comparison")
    samples = keyword_samples(images, tmp_path)
    kwargs = {p: samples[p] for p in stub_functions()[name]}
    getattr(_core, name)(**kwargs)


def test_compare_and_compare_dirs_by_keyword_give_their_answers(images, tmp_path):
    samples = keyword_samples(images, tmp_path)
    r = _core.compare(**{p: samples[p] for p in stub_functions()["compare"]})
    assert (r["similarity"], r["different_pixels"], r["passed"], r["reasons"], r["diff_written"]) == (
        98.90998840332031, 4, False, ("similarity 98.90999 is below the minimum 99", "4 of 128 pixels differ"),
        True)
    if _core.has_dirs:
        d = _core.compare_dirs(**{p: samples[p] for p in stub_functions()["compare_dirs"]})
        assert [(i["path"], i["status"]) for i in d["items"]] == [("a.ppm", "passed")]
