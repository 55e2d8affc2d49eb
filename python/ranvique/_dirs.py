"""Folder comparison: two folders of images paired by relative path."""

from dataclasses import dataclass
import os
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Union

from . import _core
from ._errors import RanviqueError

if TYPE_CHECKING:  # pragma: no cover - the record is defined beside compare
    from . import Region

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_OUTCOMES = ("ok", "failed", "error")


@dataclass(frozen=True)
class DirItem:
    """One relative path and what became of it.

    status is "passed", "changed", "new", "deleted" or "error"; the numbers are
    set when the pair was compared (compared is True); similarity is None
    when the pair was not compared or its sizes differ under
    size_policy="fail" (size_mismatch says so); perceptual is the perceptual
    score, None when there is none. reason says why a changed path failed
    (the gates' reasons joined with "; "), error what went wrong; diff,
    baseline_image and actual_image are the report's files (relative to the
    report folder), or None when not written. decoded is False when the two
    files had the same bytes and the pair was answered from the header.
    antialiased_pixels, shifted_pixels, padded, region_count and regions are
    compare's (0, False, None and empty when their option is off or the pair
    was not compared on a common canvas).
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
    decoded: bool = True
    antialiased_pixels: int = 0
    shifted_pixels: int = 0
    padded: bool = False
    region_count: Optional[int] = None
    regions: Tuple["Region", ...] = ()


@dataclass(frozen=True)
class DirSummary:
    """How many paths ended in each status (the keys of every host's summary)."""
    passed: int
    changed: int
    new: int
    deleted: int
    errors: int

    @property
    def added(self) -> int:
        """The former name of `new`, kept for code written against it."""
        return self.new

    @property
    def total(self) -> int:
        return self.passed + self.changed + self.new + self.deleted + self.errors


@dataclass(frozen=True)
class DirComparison:
    """outcome: "ok" (every path passed or was allowed), "failed" (something
    changed, appeared or vanished) or "error" (an error on some path)."""
    outcome: str
    items: Tuple[DirItem, ...]
    summary: DirSummary
    notes: Tuple[str, ...]
    #: The report's run identity (32 hexadecimal digits), None without a
    #: report; approve(run=...) refuses a report that a later run replaced.
    run: Optional[str] = None

    @property
    def ok(self) -> bool:
        return self.outcome == "ok"


def _opt_path(value: Any, what: str) -> bytes:
    from . import _path
    return b"" if value is None else _path(value, what)


_SHARD_FORMS = "(K, N) or 'K/N' with 1 <= K <= N"


def _shard(shard: Any) -> Tuple[int, int]:
    """(index, count) from (K, N) or "K/N"; (0, 0) for None (every path)."""
    from . import _int
    if shard is None:
        return 0, 0
    if isinstance(shard, str):
        parts = shard.split("/")
        if len(parts) != 2 or not all(p.isascii() and p.isdigit() for p in parts):
            raise ValueError("shard must be %s, not %r" % (_SHARD_FORMS, shard))
        k, n = int(parts[0]), int(parts[1])
    else:
        try:
            k, n = shard
        except (TypeError, ValueError):
            raise ValueError("shard must be %s, not %r" % (_SHARD_FORMS, shard)) from None
    _int(n, "shard count", 1, _core.MAX_SHARDS)
    _int(k, "shard index", 1, n)
    return k, n


def compare_dirs(baseline: PathArg, actual: PathArg, *, report: Optional[PathArg] = None,
                 jobs: Optional[int] = None, include: Sequence[Union[str, bytes]] = (),
                 exclude: Sequence[Union[str, bytes]] = (), mask_dir: Optional[PathArg] = None,
                 tolerance: Optional[int] = None,
                 ignore: Sequence[Tuple[int, int, int, int]] = (), mask: Optional[PathArg] = None,
                 size_policy: str = "resample",
                 diff_style: str = "faded", diff_color: Union[str, Tuple[int, int, int]] = (255, 0, 0),
                 max_pixels: Optional[int] = None, min_similarity: Optional[float] = None,
                 max_different_pixels: Optional[int] = None, min_perceptual: Optional[float] = None,
                 allow_new: bool = False, allow_deleted: bool = False, allow_empty: bool = False,
                 report_all: bool = False, update: bool = False, prune: bool = False,
                 shard: Optional[Union[str, Tuple[int, int]]] = None,
                 decode_identical: bool = False, threshold: Union[None, bool, float] = None,
                 antialiasing: bool = False, shift: int = 0, regions: bool = False, max_regions: Optional[int] = None,
                 max_region_pixels: Optional[int] = None) -> DirComparison:
    """Compares every image under `actual` with the one at the same relative
    path under `baseline`, `jobs` pairs at once (1 to MAX_JOBS; default: one
    per processor, at most MAX_JOBS).

    Every pair is decided as compare decides it: with no gate a pair is
    changed when any pixel differs beyond the tolerance; min_similarity,
    max_different_pixels, max_region_pixels and min_perceptual are gates
    instead (a pair that fails any is changed, its reason says why). Each
    compared item carries its perceptual score. The comparison options
    (tolerance, ignore, mask, size_policy, diff_style, diff_color,
    max_pixels) and the rendering-noise options (threshold, antialiasing,
    shift, regions, max_regions) are compare's, and so are the items' fields
    they fill.

    include, exclude: globs that narrow the paths compared; a path counts
    when it matches some include (or none is given) and no exclude. In a
    glob, * is any run of characters but '/', ? one character but '/',
    [abc], [a-z] and [!abc] a class, ** as a whole segment any number of
    folders (also none); a pattern without '/' is matched against the file
    name alone. mask_dir: a mask at the same relative path under it applies
    to that pair (mask, when given, to pairs without one). report: a
    folder that receives report.json, junit.xml, index.html and the images
    it shows (report_all: passed paths' images too). allow_new,
    allow_deleted: new or deleted paths do not fail the run. allow_empty: a
    run that compares no path at all (a pattern that matched nothing, two
    empty folders) is not an error. update: copy the actual file over the
    baseline for changed and new paths (prune: also remove deleted ones
    from the baseline). shard: (K, N) or "K/N", compare only the K-th of N
    balanced parts of the sorted paths. decode_identical: decode pairs of
    files with the same bytes too (by default they pass from the header
    alone, decoded False, so a damaged image on both sides is not reported).

    Raises RanviqueError when the run cannot be done (a folder missing, no
    path to compare without allow_empty) or its report or update fails.
    """
    if not _core.has_dirs:
        raise RanviqueError("compare_dirs", "This build of ranvique has no folder comparison")
    from . import MAX_JOBS, _bool, _budget, _choice, _colour, _gates, _int, _noise, _path, _rects, _regions, _DIFF_STYLES
    from . import _SIZE_POLICIES
    colour = _colour(diff_color)
    shard_index, shard_count = _shard(shard)
    for globs, what in ((include, "include"), (exclude, "exclude")):
        if isinstance(globs, (str, bytes)):
            raise TypeError("%s must be a sequence of patterns, not one string" % what)
    gates = _gates(min_similarity, max_different_pixels, min_perceptual)
    noise = _noise(tolerance, threshold, antialiasing, shift, regions, max_regions, max_region_pixels)
    r = _core.compare_dirs(
        baseline=_path(baseline, "baseline"), actual=_path(actual, "actual"), report=_opt_path(report, "report"),
        jobs=0 if jobs is None else _int(jobs, "jobs", 1, MAX_JOBS),
        include=[_path(g, "include") for g in include], exclude=[_path(g, "exclude") for g in exclude],
        mask_dir=_opt_path(mask_dir, "mask_dir"), ignore=_rects(ignore), mask=None if mask is None else _path(mask, "mask"),
        size_policy=_choice(size_policy, "size_policy", _SIZE_POLICIES),
        diff_style=_choice(diff_style, "diff_style", _DIFF_STYLES), diff_colour=colour,
        max_pixels=_budget(max_pixels), min_similarity=gates[0], max_different_pixels=gates[1],
        min_perceptual=gates[2], allow_new=_bool(allow_new, "allow_new"), allow_deleted=_bool(allow_deleted, "allow_deleted"),
        allow_empty=_bool(allow_empty, "allow_empty"), report_all=_bool(report_all, "report_all"),
        update=_bool(update, "update"), prune=_bool(prune, "prune"),
        shard_index=shard_index, shard_count=shard_count, decode_identical=_bool(decode_identical, "decode_identical"), **noise)
    if r["message"] is not None:
        raise RanviqueError("compare_dirs", r["message"])
    return DirComparison(outcome=_OUTCOMES[r["outcome"]], items=tuple(DirItem(**dict(d, regions=_regions(d["regions"]))) for d in r["items"]),
                         summary=DirSummary(*r["summary"]), notes=tuple(r["notes"]), run=r["run"])


@dataclass(frozen=True)
class Approval:
    """One path that approve made equal (or found equal) to the actual.

    status is "changed" or "new" (the actual file was copied over the
    baseline file), "deleted" (the baseline file was removed) or "passed"
    (nothing to do); text is the line the command line prints:
    "approved changed: PATH", "approved new: PATH", "approved deleted: PATH",
    "already approved: PATH", "already passed: PATH". already_approved is
    True when the baseline already was the recorded actual (or, for a deleted
    path, gone): nothing was written for it.
    """
    path: str
    status: str
    text: str
    already_approved: bool = False


def approve(report_dir: PathArg, paths: Optional[Sequence[PathArg]] = None, *,
            all_changed: bool = False, run: Optional[str] = None) -> List[Approval]:
    """Makes the baseline equal to the actual for the given paths of the
    report in `report_dir` (written by compare_dirs(report=...) or `ranvique
    dirs --report`), as `ranvique approve` does: a changed or new path has its
    actual file copied over its baseline file (whole or not at all), a deleted
    path has its baseline file removed. Paths are as the report names them
    (relative to the compared folders). all_changed=True takes every changed,
    new and deleted path instead (no paths then).

    The folders are the ones the report records, whatever the current
    folder. run: the report's run identity (DirComparison.run, or the page's
    command): when given, a report folder that a later run overwrote is
    refused. A path whose baseline already is the recorded actual is
    "already approved" and needs nothing. A baseline file that is a link is
    written through when the link leads inside the baseline folder, and
    refused otherwise.

    Returns what was done, in path order. Raises RanviqueError, writing
    nothing, for a path not in the report or in error, for any file whose size
    or hash is not the one the report recorded, and for a report too old to
    record them; and when a write fails midway (the paths before it stay
    approved, the message says how many).
    """
    if not _core.has_dirs:
        raise RanviqueError("approve", "This build of ranvique has no folder comparison")
    from . import _bool, _path
    all_changed = _bool(all_changed, "all_changed")
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a sequence of paths, not one path")
    if all_changed and paths:
        raise ValueError("give paths or all_changed=True, not both")
    if not all_changed and not paths:
        raise ValueError("no paths to approve given (or all_changed=True)")
    if run is not None and not isinstance(run, str):
        raise TypeError("run must be a string, not %s" % type(run).__name__)
    r = _core.approve(report_dir=_path(report_dir, "report_dir"),
                      paths=[_path(p, "paths") for p in (paths or ())], all_changed=all_changed,
                      run=_path(run or "", "run"))
    if r["message"] is not None:
        raise RanviqueError("approve", r["message"])
    return [Approval(path=p, status=s, text=t, already_approved=a) for p, s, t, a in r["actions"]]
