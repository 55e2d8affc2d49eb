"""Compare image files with the quillmar-ranvique comparison core.

    >>> import ranvique
    >>> ranvique.similarity("expected.png", "actual.png")
    98.95050048828125
    >>> ranvique.stats("expected.png", "actual.png")
    Stats(identical=False, similarity=98.95, different_pixels=1928, total_pixels=64000)
    >>> ranvique.diff("expected.png", "actual.png", "diff.png")
    >>> ranvique.perceptual("expected.png", "actual.png")
    78.125
    >>> r = ranvique.compare("expected.png", "actual.png", diff="diff.png", tolerance=4)
    >>> r.different_pixels, r.perceptual, r.diff
    (1890, 78.125, 'diff.png')

Paths may be str, bytes or path-like; they reach the core encoded with the
file system encoding. Every failure raises RanviqueError carrying the core's
message for that call. The work runs in a compiled module that releases the
interpreter's lock while it decodes and compares, without any lock of its
own: any number of threads may call at once, each getting its own result and
its own message.
"""

import os
from dataclasses import dataclass
from typing import NamedTuple, Optional, Sequence, Tuple, Union

from ._errors import LibraryNotFoundError, RanviqueError

try:
    from . import _core
except ImportError as e:  # pragma: no cover - a source tree without the build
    raise ImportError(
        "ranvique: the compiled module ranvique._core is missing or cannot be loaded (%s). "
        "Install the package (pip install --no-build-isolation ./python) or put the CMake build's "
        "python folder on PYTHONPATH." % e) from e

__version__ = _core.version
__all__ = ["similarity", "stats", "diff", "perceptual", "compare", "phash", "hash_distance", "compare_dirs",
           "Stats", "Comparison", "DirItem", "DirSummary", "DirComparison", "RanviqueError",
           "LibraryNotFoundError", "library_path"]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_SIZE_POLICIES = {"resample": 0, "fail": 1}
_DIFF_STYLES = {"faded": 0, "mask": 1}


class Stats(NamedTuple):
    """One pixel comparison (similarity rounded to two decimals, as in the library's text)."""
    identical: bool
    similarity: float
    different_pixels: int
    total_pixels: int


@dataclass(frozen=True)
class Comparison:
    """Everything one `compare` answers.

    similarity is the exact score (a float widened to a Python float);
    perceptual, primary_hash and secondary_hash are None when an image has no
    pixels to sample; size_mismatch holds the message when size_policy="fail"
    met two sizes (the pixel fields are then 0 and no difference image is
    written); diff is the path written, or None.
    """
    identical: bool
    similarity: float
    different_pixels: int
    total_pixels: int
    ignored_pixels: int
    perceptual: Optional[float]
    primary_hash: Optional[int]
    secondary_hash: Optional[int]
    diff: Optional[Union[str, bytes]] = None
    size_mismatch: Optional[str] = None
    primary_size: Tuple[int, int] = (0, 0)
    secondary_size: Tuple[int, int] = (0, 0)
    resampled: bool = False


def library_path() -> str:
    """The file of the compiled module that does the work."""
    return _core.__file__


def _path(p, what):
    try:
        b = os.fsencode(p)
    except TypeError:
        raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (what, type(p).__name__)) from None
    if b"\0" in b:
        raise ValueError("%s: embedded null byte" % what)
    return b


def _int(value, what, low, high):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("%s must be %d to %d, not %d" % (what, low, high, value))
    return value


def _choice(value, what, table):
    if value not in table:
        raise ValueError("%s must be one of %s, not %r" % (what, ", ".join(repr(k) for k in table), value))
    return table[value]


def _colour(value) -> Tuple[int, int, int]:
    try:
        r, g, b = value
    except (TypeError, ValueError):
        raise ValueError("diff_color must be (red, green, blue), not %r" % (value,)) from None
    return (_int(r, "diff_color", 0, 255), _int(g, "diff_color", 0, 255), _int(b, "diff_color", 0, 255))


def _rects(ignore):
    rects = []
    for n, r in enumerate(ignore):
        try:
            x, y, w, h = r
        except (TypeError, ValueError):
            raise TypeError("ignore[%d] must be (x, y, width, height), not %r" % (n, r)) from None
        limit = 2 ** 63 - 1
        rects.append(tuple(_int(v, "ignore[%d].%s" % (n, name), -limit, limit)
                           for v, name in zip((x, y, w, h), ("x", "y", "width", "height"))))
    return rects


def similarity(primary: PathArg, secondary: PathArg) -> float:
    """Pixel similarity of secondary to primary on the primary's canvas, 0.0 to 100.0."""
    return _core.similarity(_path(primary, "primary"), _path(secondary, "secondary"))


def stats(primary: PathArg, secondary: PathArg) -> Stats:
    """The pixel comparison as a Stats record (tolerance 2, similarity to two decimals)."""
    return Stats(*_core.stats(_path(primary, "primary"), _path(secondary, "secondary")))


def diff(primary: PathArg, secondary: PathArg, output: PathArg) -> None:
    """Writes the difference image to output (PNG, or BMP/JPEG by its extension)."""
    _core.diff(_path(primary, "primary"), _path(secondary, "secondary"), _path(output, "output"))


def perceptual(first: PathArg, second: PathArg) -> float:
    """Perceptual score of two images of any sizes, 0.0 to 100.0."""
    return _core.perceptual(_path(first, "first"), _path(second, "second"))


def compare(primary: PathArg, secondary: PathArg, *, diff: Optional[PathArg] = None, tolerance: int = 2,
            ignore: Sequence[Tuple[int, int, int, int]] = (), mask: Optional[PathArg] = None,
            size_policy: str = "resample", diff_style: str = "faded",
            diff_color: Tuple[int, int, int] = (255, 0, 0), max_pixels: Optional[int] = None,
            perceptual: bool = True) -> Comparison:
    """Compares two image files from one decode of each.

    tolerance: largest channel difference (0 to 255) that still matches.
    ignore: (x, y, width, height) rectangles on the primary's canvas.
    mask: an image of the primary's size; pixels with any colour not 0 are ignored.
    size_policy: "resample" (the secondary is resampled onto the primary's
    canvas) or "fail" (two sizes give a result with size_mismatch set).
    diff: where to write the difference image (PNG, or BMP/JPEG by the
    extension), drawn in diff_style "faded" or "mask" with diff_color.
    max_pixels: refuse an image whose header claims more pixels.
    perceptual: also compute both perceptual hashes and their score.
    """
    colour = _colour(diff_color)
    budget = 0 if max_pixels is None else _int(max_pixels, "max_pixels", 1, 2 ** 64 - 1)
    r = _core.compare(_path(primary, "primary"), _path(secondary, "secondary"),
                      None if diff is None else _path(diff, "diff"),
                      _int(tolerance, "tolerance", 0, 255), _rects(ignore),
                      None if mask is None else _path(mask, "mask"),
                      _choice(size_policy, "size_policy", _SIZE_POLICIES),
                      _choice(diff_style, "diff_style", _DIFF_STYLES), colour, budget, bool(perceptual))
    return Comparison(identical=r["identical"], similarity=r["similarity"],
                      different_pixels=r["different_pixels"], total_pixels=r["total_pixels"],
                      ignored_pixels=r["ignored_pixels"], perceptual=r["perceptual"],
                      primary_hash=r["primary_hash"], secondary_hash=r["secondary_hash"],
                      diff=os.fspath(diff) if diff is not None and r["diff_written"] else None, size_mismatch=r["size_mismatch"],
                      primary_size=r["primary_size"], secondary_size=r["secondary_size"],
                      resampled=r["resampled"])


def phash(path: PathArg, *, max_pixels: Optional[int] = None) -> int:
    """The 64-bit perceptual hash of one image file (bit k worth 2**k)."""
    budget = 0 if max_pixels is None else _int(max_pixels, "max_pixels", 1, 2 ** 64 - 1)
    return _core.phash(_path(path, "path"), budget)


def hash_distance(a: int, b: int) -> int:
    """Number of bits, 0 to 64, in which two perceptual hashes differ."""
    return _core.hash_distance(_int(a, "a", 0, 2 ** 64 - 1), _int(b, "b", 0, 2 ** 64 - 1))


from ._dirs import DirComparison, DirItem, DirSummary, compare_dirs  # noqa: E402  (uses the names above)
