"""Folder comparison: two folders of images paired by relative path."""

from dataclasses import dataclass
import os
from typing import Optional, Sequence, Tuple, Union

from . import _core
from ._errors import RanviqueError

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_OUTCOMES = ("ok", "failed", "error")


@dataclass(frozen=True)
class DirItem:
    """One relative path and what became of it.

    status is "passed", "changed", "new", "deleted" or "error"; the numbers are
    set when the pair was compared (compared is True); reason says why a
    changed path failed, error what went wrong; diff, baseline_image and
    actual_image are the report's files (relative to the report folder), or
    None when not written.
    """
    path: str
    status: str
    allowed: bool
    baseline: str
    actual: str
    compared: bool
    identical: bool
    similarity: Optional[float]
    different_pixels: int
    total_pixels: int
    ignored_pixels: int
    perceptual: Optional[float]
    size_mismatch: Optional[str]
    reason: Optional[str]
    error: Optional[str]
    diff: Optional[str]
    baseline_image: Optional[str]
    actual_image: Optional[str]


@dataclass(frozen=True)
class DirSummary:
    passed: int
    changed: int
    added: int
    deleted: int
    errors: int

    @property
    def total(self) -> int:
        return self.passed + self.changed + self.added + self.deleted + self.errors


@dataclass(frozen=True)
class DirComparison:
    """outcome: "ok" (every path passed or was allowed), "failed" (something
    changed, appeared or vanished) or "error" (an error on some path)."""
    outcome: str
    items: Tuple[DirItem, ...]
    summary: DirSummary
    notes: Tuple[str, ...]

    @property
    def ok(self) -> bool:
        return self.outcome == "ok"


def _opt_path(value, what):
    from . import _path
    return b"" if value is None else _path(value, what)


def compare_dirs(baseline: PathArg, actual: PathArg, *, report: Optional[PathArg] = None,
                 jobs: Optional[int] = None, include: Sequence[Union[str, bytes]] = (),
                 exclude: Sequence[Union[str, bytes]] = (), mask_dir: Optional[PathArg] = None, tolerance: int = 2,
                 ignore: Sequence[Tuple[int, int, int, int]] = (), mask: Optional[PathArg] = None,
                 size_policy: str = "resample",
                 diff_style: str = "faded", diff_color: Tuple[int, int, int] = (255, 0, 0),
                 max_pixels: Optional[int] = None, min_similarity: Optional[float] = None,
                 max_different_pixels: Optional[int] = None, min_perceptual: Optional[float] = None,
                 allow_new: bool = False, allow_deleted: bool = False, report_all: bool = False,
                 update: bool = False, prune: bool = False,
                 shard: Optional[Tuple[int, int]] = None) -> DirComparison:
    """Compares every image under `actual` with the one at the same relative
    path under `baseline`, `jobs` pairs at once (default: one per processor).

    With no gate a pair is changed when any pixel differs beyond the
    tolerance; min_similarity, max_different_pixels and min_perceptual are
    gates instead. report names a folder that receives report.json,
    junit.xml, index.html and the difference images. update makes the
    baseline equal to the actual for changed and new paths (prune also
    removes deleted ones). shard=(index, count) compares part index (from 1)
    of count parts of the sorted path list. Raises RanviqueError when the run
    cannot be done or its report or update fails.
    """
    if not _core.has_dirs:
        raise RanviqueError("compare_dirs", "This build of ranvique has no folder comparison")
    from . import _choice, _colour, _int, _path, _rects, _DIFF_STYLES, _SIZE_POLICIES
    colour = _colour(diff_color)
    if shard is None:
        shard_index, shard_count = 0, 0
    else:
        shard_index, shard_count = shard
        _int(shard_count, "shard count", 1, 2 ** 31 - 1)
        _int(shard_index, "shard index", 1, shard_count)
    for globs, what in ((include, "include"), (exclude, "exclude")):
        if isinstance(globs, (str, bytes)):
            raise TypeError("%s must be a sequence of patterns, not one string" % what)
    r = _core.compare_dirs(
        _path(baseline, "baseline"), _path(actual, "actual"), _opt_path(report, "report"),
        0 if jobs is None else _int(jobs, "jobs", 1, 4096),
        [_path(g, "include") for g in include], [_path(g, "exclude") for g in exclude],
        _opt_path(mask_dir, "mask_dir"), _int(tolerance, "tolerance", 0, 255), _rects(ignore),
        None if mask is None else _path(mask, "mask"),
        _choice(size_policy, "size_policy", _SIZE_POLICIES), _choice(diff_style, "diff_style", _DIFF_STYLES),
        colour, 0 if max_pixels is None else _int(max_pixels, "max_pixels", 1, 2 ** 64 - 1),
        None if min_similarity is None else float(min_similarity),
        None if max_different_pixels is None else _int(max_different_pixels, "max_different_pixels", 0, 2 ** 64 - 1),
        None if min_perceptual is None else float(min_perceptual),
        bool(allow_new), bool(allow_deleted), bool(report_all), bool(update), bool(prune),
        shard_index, shard_count)
    if r["message"] is not None:
        raise RanviqueError("compare_dirs", r["message"])
    return DirComparison(outcome=_OUTCOMES[r["outcome"]], items=tuple(DirItem(**d) for d in r["items"]),
                         summary=DirSummary(*r["summary"]), notes=tuple(r["notes"]))
