"""The pytest helper: a passing and a failing pair, in a pytest run of its own."""

import importlib.metadata
import os
import shutil

import pytest

from ranvique.pytest_plugin import assert_image_matches, diff_path_for

pytest_plugins = ["pytester"]


@pytest.mark.parametrize("actual,expected", [
    ("shots/home.png", "shots/home.diff.png"),
    ("home", "home.diff.png"),
    ("a.b/c.d.jpg", "a.b/c.d.diff.png"),
])
def test_diff_path_beside_the_actual(actual, expected):
    assert diff_path_for(actual) == expected


def test_passing_pair_writes_nothing(images, tmp_path):
    actual = shutil.copy(images["copy"], tmp_path / "copy.ppm")
    r = assert_image_matches(actual, images["base"])
    assert r.identical
    assert sorted(os.listdir(tmp_path)) == ["copy.ppm"]


@pytest.mark.parametrize("options,passes", [
    ({}, False),
    ({"max_different_pixels": 5}, True),
    ({"max_different_pixels": 4}, False),
    ({"min_similarity": 98.7}, True),
    ({"min_similarity": 98.8}, False),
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


def test_failing_pair_message_and_difference_image(images, tmp_path):
    actual = shutil.copy(images["spots"], tmp_path / "spots.ppm")
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, images["base"])
    diff = str(tmp_path / "spots.diff.png")
    assert str(e.value) == (
        "image %s does not match baseline %s: 5 of 128 pixels differ (allowed 0)\n"
        "  similarity 98.7232%%, 5 of 128 pixels differ (tolerance 2), 0 ignored, perceptual 98.4375\n"
        "  difference image: %s" % (actual, images["base"], diff))
    with open(diff, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_sizes_that_differ_fail_without_an_image(images, tmp_path):
    actual = shutil.copy(images["big"], tmp_path / "big.ppm")
    with pytest.raises(AssertionError) as e:
        assert_image_matches(actual, images["base"], size_policy="fail")
    assert str(e.value).splitlines()[0].endswith(": Sizes differ: 16x8 against 32x16")
    assert "no difference image: the sizes differ" in str(e.value)
    assert sorted(os.listdir(tmp_path)) == ["big.ppm"]


def test_a_missing_baseline_is_an_error_not_a_mismatch(images, tmp_path):
    import ranvique
    with pytest.raises(ranvique.RanviqueError):
        assert_image_matches(images["base"], images["missing"])


def test_in_a_pytest_run(pytester, images):
    """The fixture in a test suite of its own, run by pytest in a subprocess."""
    shutil.copy(images["base"], pytester.path / "baseline.ppm")
    shutil.copy(images["copy"], pytester.path / "same.ppm")
    shutil.copy(images["spots"], pytester.path / "changed.ppm")
    pytester.makepyfile(test_shots="""
        def test_same(assert_image_matches):
            assert_image_matches("same.ppm", "baseline.ppm")

        def test_changed(assert_image_matches):
            assert_image_matches("changed.ppm", "baseline.ppm")
    """)
    # Installed packages (and the CMake build's) register the plugin through
    # their entry point; a bare source folder on PYTHONPATH has to name it.
    registered = any(e.name == "ranvique" for e in importlib.metadata.entry_points(group="pytest11"))
    args = [] if registered else ["-p", "ranvique.pytest_plugin"]
    result = pytester.runpytest_subprocess(*args)
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines([
        "*AssertionError: image changed.ppm does not match baseline baseline.ppm: 5 of 128 pixels differ (allowed 0)",
        "*similarity 98.7232%, 5 of 128 pixels differ (tolerance 2), 0 ignored, perceptual 98.4375",
        "*difference image: changed.diff.png",
    ])
    assert (pytester.path / "changed.diff.png").exists()
    assert not (pytester.path / "same.diff.png").exists()
