"""pytest plugin of ranvique (registered through the pytest11 entry point).

    def test_home_page(assert_image_matches, tmp_path):
        shot = render_home_page(tmp_path / "home.png")
        assert_image_matches(shot, "baselines/home.png", tolerance=3)

The same function is importable for use outside a fixture:
`from ranvique.pytest_plugin import assert_image_matches`.

The pair is decided by ranvique.compare in one call, with the baseline as
the primary image: its gates, its reasons. The default is strict: another
size fails (size_policy "fail") and, with no gate given, no pixel may differ
beyond the tolerance (max_different_pixels 0). On a failure the same call
writes the difference image beside the actual file (<stem>.diff.png) and the
assertion message gives the reasons, the numbers and that path.

Updating baselines: `pytest --ranvique-update` (or update=True) writes a
missing baseline from the actual file and replaces a baseline that fails
with the actual file, each atomically (a temporary file in the baseline's
folder, then a rename), and the check passes; the end of the run lists what
was written. Without it, a missing baseline fails and says how to write it.
"""

import os
import shutil
import stat
import sys
import tempfile
from typing import Any, Callable, List, Optional

import pytest

import ranvique

__all__ = ["assert_image_matches", "diff_path_for"]

# The pytest runs that loaded the plugin (a run inside a run stacks), and the
# baselines written in update mode, listed at the end of the run.
_configs: List[Any] = []
_written: List[str] = []


def pytest_addoption(parser: Any) -> None:
    parser.getgroup("ranvique").addoption(
        "--ranvique-update", action="store_true", default=False,
        help="assert_image_matches writes a missing baseline and replaces a failing one with the actual "
             "image (then passes)")


def pytest_configure(config: Any) -> None:
    _configs.append(config)


def pytest_unconfigure(config: Any) -> None:
    if config in _configs:
        _configs.remove(config)
    if not _configs:
        del _written[:]


def pytest_terminal_summary(terminalreporter: Any) -> None:
    if _written:
        terminalreporter.section("ranvique baselines")
        for line in _written:
            terminalreporter.write_line(line)


def diff_path_for(actual: "ranvique.PathArg") -> str:
    """Where the difference image of `actual` goes: beside it, <stem>.diff.png."""
    path = os.fsdecode(os.fspath(actual))
    folder, name = os.path.split(path)
    stem = os.path.splitext(name)[0] or name
    return os.path.join(folder, stem + ".diff.png")


def _show(p: "ranvique.PathArg") -> str:
    return os.fsdecode(os.fspath(p))


def _updating(update: Optional[bool]) -> bool:
    if update is not None:
        return bool(update)
    return bool(_configs and _configs[-1].getoption("ranvique_update", False))


def _tell(line: str) -> None:
    if _configs:
        _written.append(line)
    else:
        print("ranvique: " + line, file=sys.stderr)


def _write_baseline(actual: str, baseline: str) -> None:
    """Copies actual over baseline atomically: readers see the old file or the
    new one, never a part. A link is followed: its target is written."""
    target = os.path.realpath(baseline)
    folder = os.path.dirname(target)
    os.makedirs(folder, exist_ok=True)
    # The baseline keeps its permissions; a new one gets the actual file's.
    mode = stat.S_IMODE(os.stat(target if os.path.exists(target) else actual).st_mode)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as out, open(actual, "rb") as source:
            shutil.copyfileobj(source, out)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _numbers(r: "ranvique.Comparison", similarity: float, options: Any) -> str:
    from ranvique import _core, _threshold
    threshold = _threshold(options.get("threshold"))
    rule = ("threshold %s" % ("%g" % threshold) if threshold >= 0.0
            else "tolerance %s" % (2 if options.get("tolerance") is None else options["tolerance"]))
    text = "  similarity %s, %d of %d pixels differ (%s), %d ignored" % (
        _core.format_score(similarity), r.different_pixels, r.total_pixels, rule, r.ignored_pixels)
    if options.get("antialiasing"):
        text += ", %d anti-aliased" % r.antialiased_pixels
    if options.get("shift"):
        text += ", %d shifted" % r.shifted_pixels
    if r.padded:
        text += ", padded"
    if r.perceptual is not None:
        text += ", perceptual %s" % _core.format_score(r.perceptual)
    return text


def assert_image_matches(actual: "ranvique.PathArg", baseline: "ranvique.PathArg", *,
                         min_similarity: Optional[float] = None, max_different_pixels: Optional[int] = None,
                         min_perceptual: Optional[float] = None, max_region_pixels: Optional[int] = None,
                         size_policy: str = "fail", update: Optional[bool] = None,
                         **options: Any) -> "ranvique.Comparison":
    """Asserts that the image file `actual` matches `baseline`.

    The baseline is the primary image (its canvas counts). Gates, as in
    ranvique.compare: min_similarity (similarity at least this, 0 to 100),
    max_different_pixels (at most this many pixels differ beyond the
    tolerance), max_region_pixels (no changed region of more pixels than
    this), min_perceptual (perceptual score at least this, 0 to 100).
    With no gate given, max_different_pixels is 0. size_policy is "fail" by
    default: an actual image of another size fails ("resample" compares it
    resampled onto the baseline's canvas, "pad" on a canvas of the larger
    width and height). `options` are the other options of ranvique.compare
    (tolerance, ignore, mask, diff_style, diff_color, max_pixels, perceptual,
    and the rendering-noise options threshold, antialiasing, shift, regions,
    max_regions).

    On a failure the difference image is written beside the actual file
    (<stem>.diff.png; not when the sizes differ) by the same comparison, and
    AssertionError says: "<actual> does not match baseline <baseline>:
    <reasons joined with '; '>", then the numbers and the image's path.

    update (default: pytest's --ranvique-update option): a missing baseline
    is written from the actual file, and a baseline that fails is replaced
    by it, atomically; the check then passes and the run lists what was
    written. update=False never writes. Without update a missing baseline
    fails, saying how to write it. A file that cannot be compared (a damaged
    or missing actual, say) raises RanviqueError.

    Returns the comparison (for a baseline written new: the actual against
    itself, which also checks that it is an image).
    """
    __tracebackhide__ = True
    for key in ("diff", "diff_when"):
        if key in options:
            raise TypeError("assert_image_matches writes the difference image itself (beside the actual file); "
                            "%s is not an option of it" % key)
    if min_similarity is None and max_different_pixels is None and min_perceptual is None and \
            max_region_pixels is None:
        max_different_pixels = 0
    updating = _updating(update)
    shown_actual, shown_baseline = _show(actual), _show(baseline)

    if not os.path.exists(baseline):
        if not updating:
            raise AssertionError(
                "baseline %s does not exist (for %s): run pytest with --ranvique-update (or pass update=True) "
                "to write it from the actual image" % (shown_baseline, shown_actual))
        # The actual file must be an image before it becomes a baseline.
        result = ranvique.compare(actual, actual, size_policy=size_policy, **options)
        _write_baseline(shown_actual, shown_baseline)
        _tell("wrote new baseline %s from %s" % (shown_baseline, shown_actual))
        return result

    result = ranvique.compare(baseline, actual, diff=diff_path_for(actual), diff_when="failed",
                              size_policy=size_policy, min_similarity=min_similarity,
                              max_different_pixels=max_different_pixels, min_perceptual=min_perceptual,
                              max_region_pixels=max_region_pixels, **options)
    if result.passed:
        return result
    reasons = "; ".join(result.reasons)
    if updating:
        _write_baseline(shown_actual, shown_baseline)
        _tell("replaced baseline %s with %s (%s)" % (shown_baseline, shown_actual, reasons))
        return result

    lines = ["%s does not match baseline %s: %s" % (shown_actual, shown_baseline, reasons)]
    if result.similarity is not None:
        lines.append(_numbers(result, result.similarity, options))
    if result.diff is not None:
        lines.append("  difference image: %s" % _show(result.diff))
    elif result.size_mismatch is not None:
        lines.append("  no difference image: the sizes differ")
    raise AssertionError("\n".join(lines))


@pytest.fixture(name="assert_image_matches")
def assert_image_matches_fixture() -> Callable[..., "ranvique.Comparison"]:
    """The function assert_image_matches(actual, baseline, **options)."""
    return assert_image_matches
