"""compare_dirs: two folders paired by relative path, through the folder
comparison component."""

import json
import os
import pickle
import re
import shutil
import subprocess

import pytest

import ranvique
from ranvique import _core

pytestmark = pytest.mark.skipif(not _core.has_dirs, reason="this build has no folder comparison")


@pytest.fixture
def folders(images, tmp_path):
    """baseline/ and actual/: same, changed (in a subfolder), new, deleted, damaged."""
    base, actual = tmp_path / "baseline", tmp_path / "actual"
    for root in (base, actual):
        (root / "pages").mkdir(parents=True)
    shutil.copy(images["base"], base / "same.ppm")
    shutil.copy(images["copy"], actual / "same.ppm")
    shutil.copy(images["base"], base / "pages" / "home.ppm")
    shutil.copy(images["spots"], actual / "pages" / "home.ppm")
    shutil.copy(images["base"], actual / "new.ppm")
    shutil.copy(images["base"], base / "gone.ppm")
    shutil.copy(images["base"], base / "broken.png")
    shutil.copy(images["broken"], actual / "broken.png")
    return str(base), str(actual)


def without_run(data):
    """A report file's bytes with its run identity (new in every report) as 32 zeros."""
    return re.sub(rb'("run": ?")[0-9a-f]{32}"', rb'\g<1>' + b"0" * 32 + b'"', data)


def by_path(result):
    return {i.path: i for i in result.items}


def tree(folder):
    """Every file under folder: relative path -> contents."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                files[os.path.relpath(os.path.join(root, name), folder)] = f.read()
    return files


def test_statuses_numbers_and_summary(folders):
    r = ranvique.compare_dirs(*folders, jobs=2)
    assert r.outcome == "error" and not r.ok
    items = by_path(r)
    assert [(i.path, i.status) for i in r.items] == [
        ("broken.png", "error"), ("gone.ppm", "deleted"), ("new.ppm", "new"), ("pages/home.ppm", "changed"),
        ("same.ppm", "passed")]
    home = items["pages/home.ppm"]
    assert (home.compared, home.identical, home.similarity, home.different_pixels, home.total_pixels) == (
        True, False, 98.72319030761719, 5, 128)
    assert home.baseline == os.path.join(folders[0], "pages", "home.ppm")
    assert items["broken.png"].error.startswith("Failed to load '%s'" % os.path.join(folders[1], "broken.png"))
    assert items["same.ppm"].similarity == 100.0 and items["new.ppm"].similarity is None
    assert r.summary == ranvique.DirSummary(passed=1, changed=1, new=1, deleted=1, errors=1)
    assert (r.summary.total, r.summary.added) == (5, 1)  # `added`: the former name of `new`
    assert (home.perceptual, items["same.ppm"].perceptual, items["new.ppm"].perceptual) == (98.4375, 100.0, None)
    assert pickle.loads(pickle.dumps(r)) == r


@pytest.mark.parametrize("options,statuses,outcome", [
    ({"include": ["*.ppm"], "exclude": ["gone.ppm", "new.ppm"]},
     {"pages/home.ppm": "changed", "same.ppm": "passed"}, "failed"),
    ({"include": ["same.ppm", "pages/**"], "max_different_pixels": 5},
     {"pages/home.ppm": "passed", "same.ppm": "passed"}, "ok"),
    ({"include": ["pages/*"], "min_similarity": 98.8}, {"pages/home.ppm": "changed"}, "failed"),
    ({"include": ["*.ppm"], "exclude": ["pages/**"], "allow_new": True, "allow_deleted": True},
     {"gone.ppm": "deleted", "new.ppm": "new", "same.ppm": "passed"}, "ok"),
    ({"include": ["pages/*"], "ignore": [(0, 0, 5, 5)]}, {"pages/home.ppm": "passed"}, "ok"),
])
def test_options_reach_the_component(folders, options, statuses, outcome):
    r = ranvique.compare_dirs(*folders, **options)
    assert {i.path: i.status for i in r.items} == statuses
    assert r.outcome == outcome


def test_report_folder(folders, tmp_path):
    report = tmp_path / "report"
    r = ranvique.compare_dirs(*folders, report=report)
    with open(report / "report.json") as f:
        data = json.load(f)
    assert [i["path"] for i in data["items"]] == [i.path for i in r.items]
    home = by_path(r)["pages/home.ppm"]
    assert home.diff and (report / home.diff).is_file()
    assert (report / "index.html").is_file() and (report / "junit.xml").is_file()


def test_sizes_that_differ_under_fail_have_no_similarity(folders, images):
    shutil.copy(images["base"], os.path.join(folders[0], "size.ppm"))
    shutil.copy(images["big"], os.path.join(folders[1], "size.ppm"))
    failed = by_path(ranvique.compare_dirs(*folders, include=["size.ppm"], size_policy="fail"))["size.ppm"]
    assert (failed.status, failed.compared, failed.similarity, failed.size_mismatch, failed.reason) == (
        "changed", True, None, "Sizes differ: 16x8 against 32x16", "Sizes differ: 16x8 against 32x16")
    assert failed.perceptual == ranvique.perceptual(images["base"], images["big"])
    resampled = by_path(ranvique.compare_dirs(*folders, include=["size.ppm"]))["size.ppm"]
    assert (resampled.similarity, resampled.size_mismatch) == (91.20940399169922, None)


@pytest.mark.parametrize("options", [
    {},
    {"min_perceptual": 99, "max_different_pixels": 5},
    {"min_similarity": 98.8, "diff_color": "#00FF00", "report_all": True},
    {"size_policy": "fail", "diff_style": "mask", "diff_color": (0, 0, 255), "shard": "1/2"},
])
def test_the_report_folder_equals_the_command_lines(folders, images, tmp_path, options):
    """Every file of the report folder, the perceptual scores of report.json
    among them, as `ranvique dirs` writes it for the same folders."""
    cli = os.environ.get("RANVIQUE_CLI")
    if not cli:
        pytest.skip("RANVIQUE_CLI must name the command-line program")
    shutil.copy(images["base"], os.path.join(folders[0], "size.ppm"))
    shutil.copy(images["big"], os.path.join(folders[1], "size.ppm"))
    flags = {"min_perceptual": "--min-perceptual", "max_different_pixels": "--max-different-pixels",
             "min_similarity": "--min-similarity", "diff_color": "--diff-color", "size_policy": "--size-policy",
             "diff_style": "--diff-style", "shard": "--shard"}
    args = []
    for key, value in options.items():
        if key == "report_all":
            args.append("--report-all")
        else:
            args += [flags[key], "%02X%02X%02X" % value if isinstance(value, tuple) else str(value)]
    run = subprocess.run([cli, "dirs", *folders, "--report", str(tmp_path / "cli"), *args], capture_output=True)
    assert run.returncode == 2, run.stderr  # broken.png is an error
    r = ranvique.compare_dirs(*folders, report=tmp_path / "py", **options)
    with open(tmp_path / "py" / "report.json") as f:
        items = json.load(f)["items"]
    assert [i.get("perceptual") for i in items] == [i.perceptual for i in r.items]
    assert any(i.perceptual is not None for i in r.items)
    cli, py = tree(tmp_path / "cli"), tree(tmp_path / "py")
    assert sorted(cli) == sorted(py)
    # PNG data may differ where the builds compress differently (the package
    # built by setup.py has no libdeflate): those have to hold the same pixels.
    pngs = [n for n in cli if n.endswith(".png") and cli[n] != py[n]]
    assert [n for n in cli if without_run(cli[n]) != without_run(py[n]) and n not in pngs] == []
    for n in pngs:
        assert ranvique.compare(tmp_path / "cli" / n, tmp_path / "py" / n).identical, n


@pytest.mark.parametrize("empty,options,why", [
    (False, {"include": ["*.gif"]}, "no image file in either folder matches the include and exclude patterns"),
    (False, {"exclude": ["**"]}, "no image file in either folder matches the include and exclude patterns"),
    (True, {}, "neither folder holds an image file"),
])
def test_a_run_with_no_path_is_an_error_unless_allowed(folders, tmp_path, empty, options, why):
    if empty:
        folders = (str(tmp_path / "empty1"), str(tmp_path / "empty2"))
        for f in folders:
            os.mkdir(f)
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare_dirs(*folders, **options)
    assert (e.value.function, e.value.message) == (
        "compare_dirs", "no paths to compare: %s (an empty run is allowed only when asked for)" % why)
    r = ranvique.compare_dirs(*folders, allow_empty=True, **options)
    assert (r.outcome, r.items, r.summary.total) == ("ok", (), 0)


def test_shard_forms(folders):
    everything = [i.path for i in ranvique.compare_dirs(*folders).items]
    parts = []
    for k in (1, 2, 3):
        tuple_form = [i.path for i in ranvique.compare_dirs(*folders, shard=(k, 3)).items]
        text_form = [i.path for i in ranvique.compare_dirs(*folders, shard="%d/3" % k).items]
        assert tuple_form == text_form
        parts += text_form
    assert sorted(parts) == everything
    # A shard left without a path is no empty run: the run has paths.
    assert ranvique.compare_dirs(*folders, shard="9/9").items == ()


@pytest.mark.parametrize("call,error,text", [
    (lambda b, a: ranvique.compare_dirs(b, a, jobs=0), ValueError, "jobs must be 1 to 256, not 0"),
    (lambda b, a: ranvique.compare_dirs(b, a, jobs=257), ValueError, "jobs must be 1 to 256, not 257"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard=(3, 2)), ValueError, "shard index must be 1 to 2"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard="3/2"), ValueError, "shard index must be 1 to 2"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard="1/0"), ValueError, "shard count must be 1 to"),
    # The most parts, as the command line's --shard takes.
    (lambda b, a: ranvique.compare_dirs(b, a, shard=(1, 1000001)), ValueError, "shard count must be 1 to 1000000, not 1000001"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard="1-2"), ValueError,
     "shard must be (K, N) or 'K/N' with 1 <= K <= N, not '1-2'"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard="1/2/3"), ValueError, "shard must be (K, N) or 'K/N'"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard=" 1/2"), ValueError, "shard must be (K, N) or 'K/N'"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard="-1/2"), ValueError, "shard must be (K, N) or 'K/N'"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard=(1,)), ValueError, "shard must be (K, N) or 'K/N'"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard=("1", "2")), TypeError, "shard count must be an int"),
    (lambda b, a: ranvique.compare_dirs(b, a, diff_color="red"), ValueError,
     "diff_color must be (red, green, blue), 'RRGGBB' or '#RRGGBB', not 'red'"),
    (lambda b, a: ranvique.compare_dirs(b, a, min_perceptual=101), ValueError,
     "min_perceptual must be a number from 0 to 100"),
    (lambda b, a: ranvique.compare_dirs(b, a, include="*.png"), TypeError, "include must be a sequence"),
    (lambda b, a: ranvique.compare_dirs(b, a, size_policy="x"), ValueError, "size_policy must be one of"),
])
def test_bad_arguments(folders, call, error, text):
    with pytest.raises(error) as e:
        call(*folders)
    assert text in str(e.value)


def test_prune_without_update_names_the_arguments(folders):
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare_dirs(*folders, prune=True)
    assert (e.value.function, e.value.message) == ("compare_dirs", "prune works with update only")


def test_a_missing_folder_raises(folders, tmp_path):
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare_dirs(folders[0], str(tmp_path / "nowhere"))
    assert e.value.function == "compare_dirs" and str(tmp_path / "nowhere") in e.value.message


def test_approve_makes_the_baseline_the_actual_for_the_paths_given(folders, tmp_path):
    base, actual = folders
    report = str(tmp_path / "report")
    ranvique.compare_dirs(base, actual, report=report)
    before = tree(base)
    done = ranvique.approve(report, ["same.ppm", "gone.ppm", "pages/home.ppm", "gone.ppm"])
    assert done == [ranvique.Approval("gone.ppm", "deleted", "approved deleted: gone.ppm"),
                    ranvique.Approval("pages/home.ppm", "changed", "approved changed: pages/home.ppm"),
                    ranvique.Approval("same.ppm", "passed", "already passed: same.ppm")]
    after = tree(base)
    assert after == dict({k: v for k, v in before.items() if k != "gone.ppm"},
                         **{os.path.join("pages", "home.ppm"): tree(actual)[os.path.join("pages", "home.ppm")]})
    # Approved once, the paths are already approved: the rest of the report still approves.
    rest = ranvique.approve(report.encode(), all_changed=True)
    assert [(a.text, a.already_approved) for a in rest] == [
        ("already approved: gone.ppm", True), ("approved new: new.ppm", False),
        ("already approved: pages/home.ppm", True)]


def test_approve_all_changed(folders, tmp_path):
    base, actual = folders
    report = tmp_path / "report"
    ranvique.compare_dirs(base, actual, report=str(report))
    done = ranvique.approve(report, all_changed=True)
    assert [(a.path, a.status) for a in done] == [("gone.ppm", "deleted"), ("new.ppm", "new"),
                                                  ("pages/home.ppm", "changed")]
    want = tree(actual)
    want["broken.png"] = tree(base)["broken.png"]  # an error is never approved
    assert tree(base) == want


@pytest.mark.parametrize("paths, change, message", [
    (["new.ppm", "nope.ppm"], None, "nothing approved: the path 'nope.ppm' is not in the report"),
    (["broken.png"], None, "nothing approved: 'broken.png' is an error in the report"),
    (["pages/home.ppm", "new.ppm"], "baseline",
     "nothing approved: the baseline file '{base}/pages/home.ppm' changed since the report was written; run the "
     "comparison again to approve from a report of the folders as they are"),
    (["new.ppm"], "new-baseline",
     "nothing approved: the baseline file '{base}/new.ppm' exists now, but did not when the report was written; "
     "run the comparison again to approve from a report of the folders as they are"),
])
def test_approve_refuses_as_the_command_line_does(folders, images, tmp_path, paths, change, message):
    base, actual = folders
    report = str(tmp_path / "report")
    ranvique.compare_dirs(base, actual, report=report)
    if change == "baseline":
        with open(os.path.join(base, "pages", "home.ppm"), "ab") as f:
            f.write(b"\n")
    elif change == "new-baseline":
        shutil.copy(images["spots"], os.path.join(base, "new.ppm"))  # not the actual: that would be approved
    before = tree(base)
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.approve(report, paths)
    assert e.value.function == "approve"
    assert e.value.message.startswith(message.format(base=base))
    assert tree(base) == before
    cli = os.environ.get("RANVIQUE_CLI")
    if cli:
        r = subprocess.run([cli, "approve", report, *paths], capture_output=True, timeout=60)
        assert (r.returncode, r.stdout, r.stderr.decode()) == (2, b"", "ranvique: %s\n" % e.value.message)


def test_approve_refuses_a_report_without_hashes(folders, tmp_path):
    report = tmp_path / "report"
    ranvique.compare_dirs(*folders, report=str(report))
    data = json.loads((report / "report.json").read_text())
    for it in data["items"]:
        for k in ("baseline_size", "baseline_hash", "actual_size", "actual_hash"):
            it.pop(k, None)
    (report / "report.json").write_text(json.dumps(data))
    with pytest.raises(ranvique.RanviqueError, match="is too old to approve from"):
        ranvique.approve(report, ["new.ppm"])


def test_approve_arguments(tmp_path):
    with pytest.raises(ValueError, match="no paths to approve given"):
        ranvique.approve(tmp_path)
    with pytest.raises(ValueError, match="not both"):
        ranvique.approve(tmp_path, ["a.png"], all_changed=True)
    with pytest.raises(TypeError, match="not one path"):
        ranvique.approve(tmp_path, "a.png")
    with pytest.raises(ranvique.RanviqueError, match="report.json"):
        ranvique.approve(tmp_path, ["a.png"])


def test_the_approve_table_through_the_package():
    """The table of approve cases that the command line and the Node package run too, through compare_dirs
    and approve: the same results, the same words, the folders byte for byte after every step."""
    import sys
    import unittest
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dirs", "tests"))
    try:
        from approve_table import CASES, run_case
    finally:
        sys.path.pop(0)
    with open(CASES, encoding="utf-8") as f:
        table = json.load(f)
    images = {key: bytes.fromhex(data) for key, data in table["images"].items()}

    def in_folder(cwd, fn):
        before = os.getcwd()
        os.chdir(cwd)
        try:
            return fn()
        finally:
            os.chdir(before)

    def dirs(cwd, baseline, actual, report, include):
        try:
            in_folder(cwd, lambda: ranvique.compare_dirs(baseline, actual, report=report, include=include))
        except ranvique.RanviqueError as e:
            assert e.function == "compare_dirs"
            return e.message
        return None

    def approve(cwd, report, paths, all_changed, run):
        try:
            done = in_folder(cwd, lambda: ranvique.approve(report, None if all_changed else paths,
                                                           all_changed=all_changed, run=run))
        except ranvique.RanviqueError as e:
            assert e.function == "approve"
            return [], e.message
        assert all(a.already_approved == a.text.startswith("already approved: ") for a in done)
        return [a.text for a in done], None

    test = unittest.TestCase()
    test.maxDiff = None
    for case in table["cases"]:
        run_case(test, case, images, dirs, approve)


def test_the_run_identity_comes_back_and_partial_approval_says_already_approved(folders, tmp_path):
    base, actual = folders
    report = tmp_path / "report"
    r = ranvique.compare_dirs(base, actual, report=report)
    with open(report / "report.json", encoding="utf-8") as f:
        assert r.run == json.load(f)["run"]
    assert len(r.run) == 32 and int(r.run, 16) >= 0
    assert ranvique.compare_dirs(base, actual).run is None
    first = ranvique.approve(report, ["pages/home.ppm"], run=r.run)
    assert [(a.path, a.status, a.text, a.already_approved) for a in first] == [
        ("pages/home.ppm", "changed", "approved changed: pages/home.ppm", False)]
    again = ranvique.approve(report, ["pages/home.ppm", "new.ppm"], run=r.run)
    assert [(a.path, a.status, a.text, a.already_approved) for a in again] == [
        ("new.ppm", "new", "approved new: new.ppm", False),
        ("pages/home.ppm", "changed", "already approved: pages/home.ppm", True)]
    with pytest.raises(TypeError, match="run must be a string, not int"):
        ranvique.approve(report, ["new.ppm"], run=3)
