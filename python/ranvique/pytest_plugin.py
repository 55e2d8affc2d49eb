"""pytest plugin of ranvique (registered through the pytest11 entry point).

    def test_home_page(assert_image_matches, tmp_path):
        shot = render_home_page(tmp_path / "home.png")
        assert_image_matches(shot, "baselines/home.png", tolerance=3)

The same function is importable for use outside a fixture:
`from ranvique.pytest_plugin import assert_image_matches`.

The received image may also be held in memory: the bytes of an encoded
image (bytes, bytearray, memoryview), or a NumPy array of pixels (uint8,
shape (height, width, 4), (height, width, 3) or (height, width)):

    def test_home_page(assert_image_matches, driver):
        assert_image_matches(driver.get_screenshot_as_png(), "baselines/home.png")

The pair is decided by ranvique.compare in one call, with the baseline as
the primary image: its gates, its reasons. The default is strict: another
size fails (size_policy "fail") and, with no gate given, no pixel may differ
beyond the tolerance (max_different_pixels 0). On a failure the same call
writes the difference image beside the actual file (<stem>.<test>-<id>.diff.png, named as below) and the
assertion message gives the reasons, the numbers and where the images are,
in the words of every ranvique test helper (the Node matchers' too). A
received image in memory has no file: on a failure it is written beside the
baseline, so that baseline, received and difference lie together, under
names that carry the test's: <baseline stem>.<test>-<id>.received.png and
<baseline stem>.<test>-<id>.diff.png, where <test> is the test's name (other
characters than letters, digits, '.', '_' and '-' as '-', at most 40) and
<id> 8 hexadecimal digits of the SHA-1 of its whole node id, so that two
tests that share a baseline never write over each other's (outside a test:
<baseline stem>.received.png and .diff.png). Bytes are written as they are,
named by their format (.png, .jpg, .bmp, .gif, .psd, .hdr, .pic, .pgm, .ppm;
.tga for the format without a signature); an array is written as PNG by the
package's PNG writer. When the check passes again, the files that a failure
of this same check would have left (its received and difference images) are
removed, so that nothing stale stays beside the baseline.

Updating baselines: `pytest --ranvique-update` (or update=True) writes a
missing baseline from the actual image and replaces a baseline that fails
with it, each atomically (a temporary file in the baseline's folder, then a
rename), and the check passes; the end of the run lists what was written.
A received image in memory is written as on a failure: bytes as they are,
an array as PNG (and no received or difference image beside it). Without
update, a missing baseline fails and says how to write it.
"""

import hashlib
import os
import re
import shutil
import stat
import sys
import tempfile
from typing import Any, Callable, List, Optional, cast

import pytest

import ranvique

__all__ = ["assert_image_matches", "diff_path_for", "received_path_for", "current_test_id"]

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


def diff_path_for(actual: "ranvique.PathArg", test_id: Optional[str] = None) -> str:
    """Where the difference image of `actual` goes: beside it,
    <stem>.<test>-<id>.diff.png for the test test_id (None: the running test,
    as current_test_id gives it; "" or outside a test: <stem>.diff.png)."""
    return _beside_baseline(actual, test_id, ".diff.png")


def _in_memory(image: Any) -> bool:
    """True for a received image held in memory: bytes of an encoded image, or
    an array of pixels (anything else is a path)."""
    if isinstance(image, (bytes, bytearray, memoryview)):
        return True
    return not isinstance(image, (str, os.PathLike)) and hasattr(image, "__array_interface__")


def _encoded(image: Any) -> bool:
    return isinstance(image, (bytes, bytearray, memoryview))


def _extension(image: Any) -> str:
    """The extension of a received image in memory: its format's for bytes, .png for an array."""
    if not _encoded(image):
        return ".png"
    from ranvique import _core
    head = bytes(memoryview(image).cast("B")[:16]) if memoryview(image).c_contiguous else bytes(image)[:16]
    # The core tells the format; bytes without a signature are taken for TGA,
    # the one format the decoder reads that has none.
    return _core.format_extension(head) or ".tga"


def current_test_id() -> Optional[str]:
    """The node id of the pytest test running now ("tests/test_ui.py::test_home[dark]"), or None outside one."""
    current = os.environ.get("PYTEST_CURRENT_TEST")
    if not current:
        return None
    return current.rsplit(" (", 1)[0]


def _test_tag(test_id: Optional[str]) -> str:
    """".<name>-<8 hex digits>" for a test's outputs beside a baseline: its
    name (after the last '::') with runs of other characters than letters,
    digits, '.', '_' and '-' as one '-', at most 40 of them, and the first 8
    hexadecimal digits of the SHA-1 of the whole id in UTF-8; "" for none."""
    if not test_id:
        return ""
    name = re.sub(r"[^A-Za-z0-9._-]+", "-", test_id.rsplit("::", 1)[-1]).strip("-")[:40]
    return ".%s-%s" % (name, hashlib.sha1(test_id.encode("utf-8", "surrogateescape")).hexdigest()[:8])


def _beside_baseline(baseline: "ranvique.PathArg", test_id: Optional[str], suffix: str) -> str:
    """A name beside the file `baseline`: its stem, the test's tag, the suffix."""
    path = os.fsdecode(os.fspath(baseline))
    folder, name = os.path.split(path)
    stem = os.path.splitext(name)[0] or name
    return os.path.join(folder, stem + _test_tag(current_test_id() if test_id is None else test_id) + suffix)


def received_path_for(baseline: "ranvique.PathArg", image: Any = b"\x89PNG\r\n\x1a\n",
                      test_id: Optional[str] = None) -> str:
    """Where a received image in memory is written on a failure: beside the
    baseline, <stem>.<test>-<id>.received.png (bytes of another format: that
    format's extension), for the test test_id (None: the running test, as
    current_test_id gives it; "" or outside a test: <stem>.received.png)."""
    return _beside_baseline(baseline, test_id, ".received" + _extension(image))


def _memory_diff_path_for(baseline: "ranvique.PathArg", test_id: Optional[str] = None) -> str:
    """Where the difference image of a received image in memory goes: beside
    the baseline, <stem>.<test>-<id>.diff.png, named as received_path_for names."""
    return _beside_baseline(baseline, test_id, ".diff.png")


def _remove_stale(paths: List[str]) -> None:
    """Removes what an earlier failure of this check left, now that it passes."""
    for path in paths:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def _show(p: Any) -> str:
    if _in_memory(p):
        return "<memory>" if _encoded(p) else "<array>"
    return os.fsdecode(os.fspath(p))


def _write_image(image: Any, path: str) -> None:
    """Writes a received image to the file `path`: a file's or memory's bytes
    as they are, an array's pixels as PNG (the package's PNG writer)."""
    if _encoded(image) or not _in_memory(image):
        with open(path, "wb") as out:
            if _encoded(image):
                out.write(image)
            else:
                with open(image, "rb") as source:
                    shutil.copyfileobj(source, out)
    else:
        from ranvique import _core
        _core.write_png(os.fsencode(path), ranvique._image(image, "actual"), 0)


def _updating(update: Optional[bool]) -> bool:
    if update is not None:
        return ranvique._bool(update, "update")
    return bool(_configs and _configs[-1].getoption("ranvique_update", False))


def _tell(line: str) -> None:
    if _configs:
        _written.append(line)
    else:
        print("ranvique: " + line, file=sys.stderr)


def _new_file_mode() -> int:
    """The permissions open() gives a new file: 0o666 less the umask (read
    from the system where it says, so that no other thread sees it changed)."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            mask = next(int(line.split()[1], 8) for line in f if line.startswith("Umask:"))
    except (OSError, StopIteration, ValueError, IndexError):
        mask = os.umask(0o022)
        os.umask(mask)
    return 0o666 & ~mask


def _write_baseline(actual: Any, baseline: str) -> None:
    """Writes the actual image (a file, or in memory) over baseline atomically:
    readers see the old file or the new one, never a part. A link is
    followed when it leads inside the baseline's folder (its target is
    written), and refused otherwise: the rule of every host."""
    from . import _core
    from ._errors import RanviqueError
    if not _core.has_dirs:  # a build without the folder component: the path as given
        target_bytes, refusal = os.fsencode(os.path.abspath(baseline)), None
    else:
        target_bytes, refusal = _core.baseline_target(os.fsencode(os.path.dirname(os.path.abspath(baseline))),
                                                      os.fsencode(baseline))
    if target_bytes is None:
        raise RanviqueError("assert_image_matches", refusal)
    target = os.fsdecode(target_bytes)
    folder = os.path.dirname(target)
    os.makedirs(folder, exist_ok=True)
    # The baseline keeps its permissions; a new one gets the actual file's
    # (from memory: a new file's).
    if os.path.exists(target):
        mode = stat.S_IMODE(os.stat(target).st_mode)
    else:
        mode = _new_file_mode() if _in_memory(actual) else stat.S_IMODE(os.stat(actual).st_mode)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".", suffix=".tmp")
    os.close(fd)
    try:
        _write_image(actual, temporary)
        with open(temporary, "rb+") as written:
            os.fsync(written.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _message(shown_actual: str, shown_baseline: str, r: "ranvique.Comparison", options: Any,
             received_file: Optional[str], diff_file: Optional[str]) -> str:
    """The failure's message, from the template every ranvique test helper
    uses: the reasons, the numbers, then where the received and difference
    images are."""
    from ranvique import _core, _threshold
    tolerance = options.get("tolerance")
    return _core.helper_message(
        received=os.fsencode(shown_actual), baseline=os.fsencode(shown_baseline), matched=False,
        reasons=list(r.reasons), size_mismatch=r.size_mismatch is not None, primary_size=r.primary_size,
        secondary_size=r.secondary_size, similarity=r.similarity, different_pixels=r.different_pixels,
        total_pixels=r.total_pixels, ignored_pixels=r.ignored_pixels, threshold=_threshold(options.get("threshold")),
        tolerance=2 if tolerance is None else tolerance, antialiasing=bool(options.get("antialiasing")),
        antialiased_pixels=r.antialiased_pixels, shift=options.get("shift") or 0,
        shifted_pixels=r.shifted_pixels, padded=r.padded, perceptual=r.perceptual,
        received_file=b"" if received_file is None else os.fsencode(received_file),
        diff_file=b"" if diff_file is None else os.fsencode(diff_file))


def assert_image_matches(actual: "ranvique.ImageArg", baseline: "ranvique.PathArg", *,
                         min_similarity: Optional[float] = None, max_different_pixels: Optional[int] = None,
                         min_perceptual: Optional[float] = None, max_region_pixels: Optional[int] = None,
                         size_policy: str = "fail", update: Optional[bool] = None,
                         **options: Any) -> "ranvique.Comparison":
    """Asserts that the image `actual` matches the file `baseline`.

    actual is a path, the bytes of an encoded image (bytes, bytearray,
    memoryview: a screenshot as a browser driver hands it over, say) or a
    NumPy array of pixels (uint8, shape (height, width, 4), (height, width, 3)
    or (height, width)), as ranvique.compare takes them.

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
    (<stem>.<test>-<id>.diff.png, as diff_path_for names it for the running
    test; not when the sizes differ) by the same comparison, and
    AssertionError says, in the template of every ranvique test helper:

        <actual> does not match baseline <baseline>: <reasons joined with '; '>
          similarity 98.72319, 5 of 128 pixels differ (tolerance 2), 0 ignored, perceptual 98.4375
          received image: <actual>
          difference image: <stem>.<test>-<id>.diff.png

    (under a size mismatch "baseline 16x16, received 8x8" and "no difference
    image: the sizes differ"). An actual image in memory ("<memory>" or
    "<array>" in the message) is written beside the baseline on a failure,
    as received_path_for(baseline, actual) names it for the running test
    (<stem>.<test>-<id>.received.png: bytes as they are, with their
    format's extension; an array as PNG), and the difference image goes
    beside it (<stem>.<test>-<id>.diff.png). When the check passes, those
    files of an earlier failure of it are removed.

    update (default: pytest's --ranvique-update option): a missing baseline
    is written from the actual image, and a baseline that fails is replaced
    by it, atomically (from memory: bytes as they are, an array as PNG, and
    nothing else is written beside the baseline); the check then passes and
    the run lists what was written. update=False never
    writes. Without update a missing baseline fails, saying how to write it.
    An image that cannot be compared (a damaged or missing actual, say)
    raises RanviqueError.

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
    shown_actual, shown_baseline = _show(actual), os.fsdecode(os.fspath(baseline))
    memory = _in_memory(actual)
    test_id = current_test_id()
    # What a failure of this check leaves, removed again when it passes.
    if memory:
        outputs = [_memory_diff_path_for(baseline, test_id)]
        from ranvique import _core
        outputs += [_beside_baseline(baseline, test_id, ".received" + e) for e in sorted(_core.format_extensions())]
        outputs.append(_beside_baseline(baseline, test_id, ".received.tga"))
    else:
        outputs = [diff_path_for(cast("ranvique.PathArg", actual), test_id or "")]
    # From memory the difference image would go beside the baseline: in
    # update mode, where the baseline is replaced, it is not drawn.
    if memory:
        diff = None if updating else outputs[0]
    else:
        diff = outputs[0]

    if not os.path.exists(baseline):
        if not updating:
            raise AssertionError(
                "baseline %s does not exist (for %s): run pytest with --ranvique-update (or pass update=True) "
                "to write it from the actual image" % (shown_baseline, shown_actual))
        # The actual file must be an image before it becomes a baseline.
        result = ranvique.compare(actual, actual, size_policy=size_policy, **options)
        _write_baseline(actual, shown_baseline)
        _tell("wrote new baseline %s from %s" % (shown_baseline, shown_actual))
        _remove_stale(outputs)
        return result

    result = ranvique.compare(baseline, actual, diff=diff, diff_when="failed",
                              size_policy=size_policy, min_similarity=min_similarity,
                              max_different_pixels=max_different_pixels, min_perceptual=min_perceptual,
                              max_region_pixels=max_region_pixels, **options)
    if result.passed:
        _remove_stale(outputs)
        return result
    reasons = "; ".join(result.reasons)
    if updating:
        _write_baseline(actual, shown_baseline)
        _tell("replaced baseline %s with %s (%s)" % (shown_baseline, shown_actual, reasons))
        _remove_stale(outputs)
        return result

    received_file = shown_actual
    if memory:
        received_file = received_path_for(baseline, actual, test_id or "")
        _write_image(actual, received_file)
    raise AssertionError(_message(shown_actual, shown_baseline, result, options, received_file,
                                  None if result.diff is None else _show(result.diff)))


@pytest.fixture(name="assert_image_matches")
def assert_image_matches_fixture() -> Callable[..., "ranvique.Comparison"]:
    """The function assert_image_matches(actual, baseline, **options)."""
    return assert_image_matches
