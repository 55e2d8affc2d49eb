"""compare_dirs: two folders paired by relative path, through the folder
comparison component."""

import json
import os
import pickle
import shutil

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


def by_path(result):
    return {i.path: i for i in result.items}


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
    assert r.summary == ranvique.DirSummary(passed=1, changed=1, added=1, deleted=1, errors=1)
    assert r.summary.total == 5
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


@pytest.mark.parametrize("call,error,text", [
    (lambda b, a: ranvique.compare_dirs(b, a, jobs=0), ValueError, "jobs must be 1 to"),
    (lambda b, a: ranvique.compare_dirs(b, a, shard=(3, 2)), ValueError, "shard index must be 1 to 2"),
    (lambda b, a: ranvique.compare_dirs(b, a, include="*.png"), TypeError, "include must be a sequence"),
    (lambda b, a: ranvique.compare_dirs(b, a, size_policy="x"), ValueError, "size_policy must be one of"),
])
def test_bad_arguments(folders, call, error, text):
    with pytest.raises(error) as e:
        call(*folders)
    assert text in str(e.value)


def test_a_missing_folder_raises(folders, tmp_path):
    with pytest.raises(ranvique.RanviqueError) as e:
        ranvique.compare_dirs(folders[0], str(tmp_path / "nowhere"))
    assert e.value.function == "compare_dirs" and str(tmp_path / "nowhere") in e.value.message
