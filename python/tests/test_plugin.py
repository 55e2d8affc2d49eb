"""The pytest helper: the verdict through compare, its defaults, the failure
message, the difference image, baselines written and replaced in update
mode, and the plugin in pytest runs of its own."""

import hashlib
import importlib.metadata
import os
import re
import shutil
import stat

import pytest

from imagefiles import VERDICT_CASES as CASES, VERDICT_IMAGES, read
import ranvique
from ranvique import _core, pytest_plugin
from ranvique.pytest_plugin import assert_image_matches, diff_path_for, received_path_for

pytest_plugins = ["pytester"]


def tag(nodeid):
    """The part of an output's name that says which test wrote it: '.' the
    test's name (other characters than letters, digits, '.', '_' and '-' as
    '-', at most 40), '-' and 8 hexadecimal digits of the SHA-1 of its node id."""
    name = re.sub(r"[^A-Za-z0-9._-]+", "-", nodeid.split("::")[-1]).strip("-")[:40]
    return ".%s-%s" % (name, hashlib.sha1(nodeid.encode()).hexdigest()[:8])


@pytest.mark.parametrize("actual,expected", [
    ("shots/home.png", "shots/home.diff.png"),
    ("home", "home.diff.png"),
    ("a.b/c.d.jpg", "a.b/c.d.diff.png"),
])
def test_diff_path_beside_the_actual(actual, expected, request):
    assert diff_path_for(actual, "") == expected
    # Within a test, the test's name and id are in the name.
    stem = expected[:-len(".diff.png")]
    assert diff_path_for(actual) == stem + tag(request.node.nodeid) + ".diff.png"


def test_passing_pair_writes_nothing(images, tmp_path):
    actual = shutil.copy(images["copy"], tmp_path / "copy.ppm")
    r = assert_image_matches(actual, images["base"])
    assert r.identical and r.passed
    assert sorted(os.listdir(tmp_path)) == ["copy.ppm"]


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_the_verdict_table(case, tmp_path):
    """The shared case table: the same pass or fail, the reasons in the message."""
    images = VERDICT_IMAGES
    actual = shutil.copy(os.path.join(images, case["actual"]), tmp_path / case["actual"])
    baseline = os.path.join(images, case["baseline"])
    gates = dict(case["gates"], **case.get("options", {}))
    gates.setdefault("size_policy", "resample")  # the table's default, not the helper's
    if case["pass"]:
        assert assert_image_matches(actual, baseline, **gates).passed
    else:
        with pytest.raises(AssertionError) as e:
            assert_image_matches(actual, baseline, **gates)
        assert str(e.value).splitlines()[0] == "%s does not match baseline %s: %s" % (
            actual, baseline, "; ".join(case["reasons"]))


@pytest.mark.parametrize("options,passes", [
    ({}, False),
    ({"max_different_pixels": 5}, True),
    ({"max_different_pixels": 4}, False),
    ({"min_similarity": 98.7}, True),
    ({"min_similarity": 98.8}, False),
    ({"min_perceptual": 98.4375}, True),
    ({"min_perceptual": 98.5}, False),
    ({"min_perceptual": 98, "max_different_pixels": 4}, False),
    ({"tolerance": 255}, True),
    ({"ignore": [(0, 0, 5, 5)]}, True),
])
def test_gates(images, tmp_path, options, passes):
    actual = shutil.copy(images["spots"], tmp_path / "spots.ppm")
    if passes:
        assert_image_matches(actual, images["base"], **options)
    else:
        with pytest.raises(AssertionError):
            assert_image_matches(actual, images["base"], **options)


def test_failing_pair_message_and_difference_image(images, tmp_path, request):
    actual = shutil.copy(images["spots"], tmp_path / "spots.ppm")
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, images["base"], min_perceptual=99, max_different_pixels=0)
    diff = str(tmp_path / ("spots" + tag(request.node.nodeid) + ".diff.png"))
    assert str(e.value) == (
        "%s does not match baseline %s: 5 of 128 pixels differ; perceptual score 98.4375 is below the minimum 99\n"
        "  similarity 98.72319, 5 of 128 pixels differ (tolerance 2), 0 ignored, perceptual 98.4375\n"
        "  received image: %s\n"
        "  difference image: %s" % (actual, images["base"], actual, diff))
    with open(diff, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_one_comparison_decides_and_draws(images, tmp_path, monkeypatch, request):
    calls = []
    compare = ranvique.compare

    def counted(*args, **kwargs):
        calls.append(kwargs)
        return compare(*args, **kwargs)
    monkeypatch.setattr(ranvique, "compare", counted)
    actual = shutil.copy(images["spots"], tmp_path / "spots.ppm")
    with pytest.raises(AssertionError):
        assert_image_matches(actual, images["base"])
    assert [(c["diff"], c["diff_when"], c["max_different_pixels"]) for c in calls] == [
        (str(tmp_path / ("spots" + tag(request.node.nodeid) + ".diff.png")), "failed", 0)]


@pytest.mark.parametrize("options", [{}, {"min_similarity": 0}, {"size_policy": "fail"}])
def test_another_size_fails_by_default(images, tmp_path, options):
    actual = shutil.copy(images["big"], tmp_path / "big.ppm")
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, images["base"], **options)
    assert str(e.value) == ("%s does not match baseline %s: Sizes differ: 16x8 against 32x16\n"
                            "  baseline 16x8, received 32x16, perceptual 90.625\n"
                            "  received image: %s\n"
                            "  no difference image: the sizes differ" % (actual, images["base"], actual))
    assert sorted(os.listdir(tmp_path)) == ["big.ppm"]


def test_another_size_resampled_when_asked(images, tmp_path):
    actual = shutil.copy(images["big"], tmp_path / "big.ppm")
    r = assert_image_matches(actual, images["base"], size_policy="resample", min_similarity=91)
    assert (r.resampled, r.similarity) == (True, 91.20940399169922)


def test_a_missing_baseline_fails_and_says_how_to_write_it(images, tmp_path):
    baseline = tmp_path / "baselines" / "home.ppm"
    with pytest.raises(AssertionError) as e:
        assert_image_matches(images["base"], baseline)
    assert str(e.value) == (
        "baseline %s does not exist (for %s): run pytest with --ranvique-update (or pass update=True) to write it "
        "from the actual image" % (baseline, images["base"]))
    assert not (tmp_path / "baselines").exists()


def test_a_missing_or_damaged_actual_is_an_error_not_a_mismatch(images, tmp_path):
    for actual in (images["missing"], images["broken"]):
        with pytest.raises(ranvique.RanviqueError):
            assert_image_matches(actual, images["base"], update=True)
    with pytest.raises(ranvique.RanviqueError):
        assert_image_matches(images["broken"], tmp_path / "new.png", update=True)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("key", ["diff", "diff_when"])
def test_the_helper_draws_its_own_difference_image(images, key):
    with pytest.raises(TypeError) as e:
        assert_image_matches(images["copy"], images["base"], **{key: "x"})
    assert "%s is not an option of it" % key in str(e.value)


@pytest.fixture
def told(monkeypatch):
    """What update mode said it wrote, outside a pytest run of the plugin."""
    lines = []
    monkeypatch.setattr(pytest_plugin, "_tell", lines.append)
    return lines


@pytest.mark.parametrize("start,actual", [
    (None, "copy"),     # missing: written
    ("base", "spots"),  # changed: replaced
    ("base", "big"),    # another size: replaced
])
def test_update_writes_the_baseline(images, tmp_path, told, start, actual):
    folder = tmp_path / "baselines"
    baseline = folder / "shot.ppm"
    if start:
        folder.mkdir()
        shutil.copy(images[start], baseline)
        os.chmod(baseline, 0o640)
    shot = shutil.copy(images[actual], tmp_path / "shot.ppm")
    r = assert_image_matches(shot, baseline, update=True)
    assert read(baseline) == read(shot)
    if start:
        assert not r.passed and told == ["replaced baseline %s with %s (%s)" % (baseline, shot, "; ".join(r.reasons))]
        assert stat.S_IMODE(os.stat(baseline).st_mode) == 0o640
    else:
        assert r.identical and told == ["wrote new baseline %s from %s" % (baseline, shot)]
    assert os.listdir(folder) == ["shot.ppm"]  # no temporary file left
    # Then it passes as it is.
    assert assert_image_matches(shot, baseline, update=False).passed


def test_update_leaves_a_passing_baseline_alone(images, tmp_path, told):
    baseline = shutil.copy(images["base"], tmp_path / "baseline.ppm")
    os.utime(baseline, (1000000000, 1000000000))
    assert_image_matches(images["spots"], baseline, update=True, max_different_pixels=5)
    assert os.stat(baseline).st_mtime == 1000000000 and told == []


def test_update_through_a_link_writes_the_target(images, tmp_path, told):
    target = shutil.copy(images["base"], tmp_path / "target.ppm")
    shot = shutil.copy(images["spots"], tmp_path / "shot.ppm")
    os.symlink(target, tmp_path / "link.ppm")
    assert_image_matches(shot, tmp_path / "link.ppm", update=True)
    assert os.path.islink(tmp_path / "link.ppm") and read(target) == read(shot)


def test_update_refuses_a_link_that_leads_outside_the_baselines_folder(images, tmp_path, told):
    # The rule of every host: through a link only when it leads inside the baseline's folder.
    (tmp_path / "baselines").mkdir()
    (tmp_path / "shared").mkdir()
    target = shutil.copy(images["base"], tmp_path / "shared" / "target.ppm")
    shot = shutil.copy(images["spots"], tmp_path / "shot.ppm")
    os.symlink("../shared/target.ppm", tmp_path / "baselines" / "link.ppm")
    with pytest.raises(ranvique.RanviqueError) as e:
        assert_image_matches(shot, tmp_path / "baselines" / "link.ppm", update=True)
    real = os.path.realpath(tmp_path)
    assert e.value.message == (
        "the baseline file '%s' leads to '%s/shared/target.ppm', outside the baseline folder '%s/baselines': a "
        "baseline is written through a link only when the link leads inside its folder"
        % (tmp_path / "baselines" / "link.ppm", real, real))
    assert read(target) == read(images["base"]) and os.readlink(tmp_path / "baselines" / "link.ppm") == \
        "../shared/target.ppm" and told == []


def run_suite(pytester, images, *args):
    shutil.copy(images["base"], pytester.path / "baseline.ppm")
    shutil.copy(images["copy"], pytester.path / "same.ppm")
    shutil.copy(images["spots"], pytester.path / "changed.ppm")
    pytester.makepyfile(test_shots="""
        def test_same(assert_image_matches):
            assert_image_matches("same.ppm", "baseline.ppm")

        def test_changed(assert_image_matches):
            assert_image_matches("changed.ppm", "baseline.ppm")

        def test_new(assert_image_matches):
            assert_image_matches("same.ppm", "baselines/new.ppm")
    """)
    # Installed packages (and the CMake build's) register the plugin through
    # their entry point; a bare source folder on PYTHONPATH has to name it.
    registered = any(e.name == "ranvique" for e in importlib.metadata.entry_points(group="pytest11"))
    return pytester.runpytest_subprocess(*([] if registered else ["-p", "ranvique.pytest_plugin"]), *args)


def test_in_a_pytest_run(pytester, images):
    """The fixture in a test suite of its own, run by pytest in a subprocess."""
    result = run_suite(pytester, images)
    result.assert_outcomes(passed=1, failed=2)
    result.stdout.fnmatch_lines([
        "*AssertionError: changed.ppm does not match baseline baseline.ppm: 5 of 128 pixels differ",
        "*similarity 98.72319, 5 of 128 pixels differ (tolerance 2), 0 ignored, perceptual 98.4375",
        "*received image: changed.ppm",
        "*difference image: changed%s.diff.png" % tag("test_shots.py::test_changed"),
    ])
    result.stdout.fnmatch_lines([
        "*AssertionError: baseline baselines/new.ppm does not exist (for same.ppm): run pytest with "
        "--ranvique-update (or pass update=True) to write it from the actual image",
    ])
    assert outputs(pytester.path) == sorted(["baseline.ppm", "changed.ppm", "same.ppm", "test_shots.py",
                                             "changed%s.diff.png" % tag("test_shots.py::test_changed")])
    assert read(pytester.path / "baseline.ppm") == read(images["base"])


def test_in_a_pytest_run_with_update(pytester, images):
    result = run_suite(pytester, images, "--ranvique-update")
    result.assert_outcomes(passed=3)
    result.stdout.fnmatch_lines([
        "*ranvique baselines*",
        "replaced baseline baseline.ppm with changed.ppm (5 of 128 pixels differ)",
        "wrote new baseline baselines/new.ppm from same.ppm",
    ])
    assert read(pytester.path / "baselines" / "new.ppm") == read(images["copy"])
    # The last writer of baseline.ppm was test_changed; test_same ran before it.
    assert read(pytester.path / "baseline.ppm") == read(images["spots"])
    assert "--ranvique-update" in run_suite(pytester, images, "--help").stdout.str()


# ---- the received image in memory ----

def numpy_or_skip():
    return pytest.importorskip("numpy")


def received_forms():
    """The received image in memory, as bytes, bytearray, memoryview, and an
    array of pixels (when NumPy is there), made from a file's path."""
    forms = [("bytes", read), ("bytearray", lambda p: bytearray(read(p))),
             ("memoryview", lambda p: memoryview(read(p)))]
    try:
        import numpy
    except ImportError:
        return forms

    def array(p):
        # The pixels of a fixture: a binary PPM of 16 x 8, its last 384 bytes.
        data = read(p)
        assert data.startswith(b"P6\n16 8\n255\n")
        return numpy.frombuffer(data[-16 * 8 * 3:], numpy.uint8).reshape(8, 16, 3)
    return forms + [("array", array)]


FORMS = received_forms()


@pytest.mark.parametrize("form", [f for f, _ in FORMS])
def test_a_received_image_in_memory_that_matches_writes_nothing(images, tmp_path, form):
    make = dict(FORMS)[form]
    baseline = shutil.copy(images["base"], tmp_path / "home.ppm")
    r = assert_image_matches(make(images["copy"]), baseline)
    assert r.passed and r.identical
    assert os.listdir(tmp_path) == ["home.ppm"]


@pytest.mark.parametrize("form", [f for f, _ in FORMS])
def test_a_received_image_in_memory_that_fails_is_written_beside_the_baseline(images, tmp_path, form, request):
    """Baseline, received image and difference image side by side, named by
    the test; bytes as they are (here a PPM: .received.ppm), an array as PNG.
    Passing again removes them."""
    make = dict(FORMS)[form]
    folder = tmp_path / "baselines"
    folder.mkdir()
    baseline = shutil.copy(images["base"], folder / "home.ppm")
    shot = make(images["spots"])
    with pytest.raises(AssertionError) as e:
        assert_image_matches(shot, baseline)
    name = "<array>" if form == "array" else "<memory>"
    mine = "home" + tag(request.node.nodeid)
    received = str(folder / (mine + (".received.png" if form == "array" else ".received.ppm")))
    diff = str(folder / (mine + ".diff.png"))
    assert str(e.value) == (
        "%s does not match baseline %s: 5 of 128 pixels differ\n"
        "  similarity 98.72319, 5 of 128 pixels differ (tolerance 2), 0 ignored, perceptual 98.4375\n"
        "  received image: %s\n"
        "  difference image: %s" % (name, baseline, received, diff))
    assert sorted(os.listdir(folder)) == sorted(["home.ppm", os.path.basename(received), os.path.basename(diff)])
    if form == "array":
        assert read(received)[:8] == b"\x89PNG\r\n\x1a\n"
        assert ranvique.compare(received, images["spots"]).identical
    else:
        assert read(received) == read(images["spots"])
    # The difference image is the one the files give.
    ranvique.compare(images["base"], images["spots"], diff=str(tmp_path / "files.diff.png"))
    assert read(diff) == read(tmp_path / "files.diff.png")
    # Passing again leaves nothing stale beside the baseline.
    assert assert_image_matches(make(images["spots"]), baseline, max_different_pixels=5).passed
    assert os.listdir(folder) == ["home.ppm"]


def test_a_received_image_of_another_size_is_written_without_a_difference_image(images, tmp_path, request):
    baseline = shutil.copy(images["base"], tmp_path / "home.ppm")
    with pytest.raises(AssertionError) as e:
        assert_image_matches(read(images["big"]), baseline)
    received = tmp_path / ("home" + tag(request.node.nodeid) + ".received.ppm")
    assert str(e.value) == (
        "<memory> does not match baseline %s: Sizes differ: 16x8 against 32x16\n"
        "  baseline 16x8, received 32x16, perceptual 90.625\n"
        "  received image: %s\n"
        "  no difference image: the sizes differ" % (baseline, received))
    assert read(received) == read(images["big"])


def test_a_damaged_received_image_in_memory_is_an_error(images, tmp_path):
    baseline = shutil.copy(images["base"], tmp_path / "home.ppm")
    for update in (False, True):
        with pytest.raises(ranvique.RanviqueError) as e:
            assert_image_matches(read(images["broken"]), baseline, update=update)
        assert e.value.message == "Failed to load '<memory>': PNG not supported: 1/2/4/8/16-bit only"
    with pytest.raises(ranvique.RanviqueError):
        assert_image_matches(read(images["broken"]), tmp_path / "new.png", update=True)
    assert os.listdir(tmp_path) == ["home.ppm"]


@pytest.mark.parametrize("head,extension", [
    (b"\x89PNG\r\n\x1a\n", ".png"), (b"\xff\xd8\xff\xe0", ".jpg"), (b"BM", ".bmp"), (b"GIF89a", ".gif"),
    (b"8BPS", ".psd"), (b"#?RADIANCE\n", ".hdr"), (b"#?RGBE\n", ".hdr"), (b"\x53\x80\xf6\x34", ".pic"),
    (b"P5\n", ".pgm"), (b"P6\n", ".ppm"), (b"\0\0\x02\0", ".tga"),
])
def test_received_bytes_are_named_by_their_format(head, extension, request):
    assert received_path_for("shots/home.png", head + b"\0" * 20, "") == "shots/home.received" + extension
    assert received_path_for("home", bytearray(head), "") == "home.received" + extension
    # Within a test, the test's name and id are in the name.
    assert received_path_for("home", head) == "home" + tag(request.node.nodeid) + ".received" + extension
    assert received_path_for("home", head, "t.py::test_x[a b]") == "home.test_x-a-b-%s.received%s" % (
        hashlib.sha1(b"t.py::test_x[a b]").hexdigest()[:8], extension)


# The format of received bytes as the core tells it from their first bytes
# (the Node package asks the same function and gets the same answers).
@pytest.mark.parametrize("head,extension", [
    (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", ".png"), (b"\xff\xd8\xff\xdb", ".jpg"), (b"BM", ".bmp"),
    (b"GIF87a", ".gif"), (b"8BPS", ".psd"), (b"#?RADIANCE\n", ".hdr"), (b"\x53\x80\xf6\x34", ".pic"),
    (b"P5\n4 3\n255\n", ".pgm"), (b"P6\n4 3\n255\n", ".ppm"),
    # One byte short of the PNG signature, nothing, text, and TGA (no signature).
    (b"\x89PNG\r\n\x1a", ""), (b"", ""), (b"hello", ""), (b"\0\0\x02\0\0\0\0\0", ""),
])
def test_the_core_names_a_format_by_its_signature(head, extension):
    assert _core.format_extension(head) == extension


def test_the_core_lists_every_extension_it_names_once():
    assert _core.format_extensions() == [".png", ".jpg", ".bmp", ".gif", ".psd", ".hdr", ".pic", ".pgm", ".ppm"]


@pytest.mark.parametrize("name,extension", [("png", ".png"), ("base", ".ppm")])
def test_the_core_names_the_format_of_whole_files(images, name, extension):
    assert _core.format_extension(read(images[name])) == extension


def test_update_writes_the_baseline_from_bytes_in_memory(images, tmp_path, told):
    baseline = tmp_path / "baselines" / "home.ppm"
    r = assert_image_matches(read(images["spots"]), baseline, update=True)
    assert r.identical and read(baseline) == read(images["spots"])
    mask = os.umask(0o022)
    os.umask(mask)
    assert stat.S_IMODE(os.stat(baseline).st_mode) == 0o666 & ~mask
    os.chmod(baseline, 0o640)
    r = assert_image_matches(bytearray(read(images["base"])), baseline, update=True)
    assert not r.passed and read(baseline) == read(images["base"])
    assert stat.S_IMODE(os.stat(baseline).st_mode) == 0o640
    assert told == ["wrote new baseline %s from <memory>" % baseline,
                    "replaced baseline %s with <memory> (5 of 128 pixels differ)" % baseline]
    assert os.listdir(tmp_path / "baselines") == ["home.ppm"]  # no temporary file, no received image
    assert assert_image_matches(memoryview(read(images["base"])), baseline).passed


def test_update_writes_an_array_as_png(images, tmp_path, told):
    numpy = numpy_or_skip()
    rgba = numpy.zeros((8, 16, 4), numpy.uint8)
    rgba[..., 0] = numpy.arange(16, dtype=numpy.uint8) * 16
    rgba[..., 3] = numpy.arange(8, dtype=numpy.uint8)[:, None] * 30
    baseline = tmp_path / "home.png"
    assert_image_matches(rgba, baseline, update=True)
    assert read(baseline)[:8] == b"\x89PNG\r\n\x1a\n"
    assert ranvique.compare(baseline, rgba).identical
    assert told == ["wrote new baseline %s from <array>" % baseline]
    changed = rgba.copy()
    changed[0, 0] = (1, 2, 3, 4)
    assert not assert_image_matches(changed, baseline, update=True).passed
    assert ranvique.compare(baseline, changed).identical and os.listdir(tmp_path) == ["home.png"]


def test_screenshot_bytes_in_a_pytest_run(pytester, images):
    """A suite that hands the plugin a screenshot's bytes, failing, then updated."""
    shutil.copy(images["base"], pytester.path / "home.ppm")
    shutil.copy(images["spots"], pytester.path / "shot.ppm")
    pytester.makepyfile(test_shots="""
        def screenshot():
            with open("shot.ppm", "rb") as f:
                return f.read()

        def test_home(assert_image_matches):
            assert_image_matches(screenshot(), "home.ppm")
    """)
    registered = any(e.name == "ranvique" for e in importlib.metadata.entry_points(group="pytest11"))
    plugin = [] if registered else ["-p", "ranvique.pytest_plugin"]
    result = pytester.runpytest_subprocess(*plugin)
    result.assert_outcomes(failed=1)
    mine = "home" + tag("test_shots.py::test_home")
    result.stdout.fnmatch_lines(["*AssertionError: <memory> does not match baseline home.ppm: 5 of 128 pixels differ",
                                 "*received image: %s.received.ppm" % mine, "*difference image: %s.diff.png" % mine])
    assert read(pytester.path / (mine + ".received.ppm")) == read(images["spots"])
    result = pytester.runpytest_subprocess(*plugin, "--ranvique-update")
    result.assert_outcomes(passed=1)
    result.stdout.fnmatch_lines(["replaced baseline home.ppm with <memory> (5 of 128 pixels differ)"])
    assert read(pytester.path / "home.ppm") == read(images["spots"])


def outputs(folder):
    """The files of a pytester folder (not its caches, temporary folders and captured output)."""
    return sorted(n for n in os.listdir(folder) if not n.startswith(".") and n not in ("stdout", "stderr")
                  and os.path.isfile(os.path.join(folder, n)))


def test_two_tests_sharing_a_baseline_keep_their_own_outputs_and_passing_removes_them(pytester, images):
    """Screenshots in memory of two tests against one baseline: each failure's
    files carry its test's name, so neither overwrites the other's; once the
    tests pass, nothing of theirs is left beside the baseline."""
    shutil.copy(images["base"], pytester.path / "home.ppm")
    shutil.copy(images["spots"], pytester.path / "light.ppm")
    shutil.copy(images["inverted"], pytester.path / "dark.ppm")
    pytester.makepyfile(test_shared="""
        def shot(name):
            with open(name, "rb") as f:
                return f.read()

        def test_light(assert_image_matches):
            assert_image_matches(shot("light.ppm"), "home.ppm")

        def test_dark(assert_image_matches):
            assert_image_matches(shot("dark.ppm"), "home.ppm")
    """)
    registered = any(e.name == "ranvique" for e in importlib.metadata.entry_points(group="pytest11"))
    plugin = [] if registered else ["-p", "ranvique.pytest_plugin"]
    pytester.runpytest_subprocess(*plugin).assert_outcomes(failed=2)
    light, dark = ("home" + tag("test_shared.py::" + t) for t in ("test_light", "test_dark"))
    assert outputs(pytester.path) == sorted([
        "home.ppm", "light.ppm", "dark.ppm", "test_shared.py", light + ".received.ppm", light + ".diff.png",
        dark + ".received.ppm", dark + ".diff.png"])
    assert read(pytester.path / (light + ".received.ppm")) == read(images["spots"])
    assert read(pytester.path / (dark + ".received.ppm")) == read(images["inverted"])
    for name in ("light.ppm", "dark.ppm"):
        shutil.copy(images["copy"], pytester.path / name)
    pytester.runpytest_subprocess(*plugin).assert_outcomes(passed=2)
    assert outputs(pytester.path) == sorted(["home.ppm", "light.ppm", "dark.ppm", "test_shared.py"])
