"""Compare image files with the quillmar-ranvique comparison core.

    >>> import ranvique
    >>> ranvique.similarity("expected.png", "actual.png")
    98.95045471191406
    >>> ranvique.stats("expected.png", "actual.png")
    Stats(identical=False, similarity=98.95, different_pixels=1928, total_pixels=64000)
    >>> ranvique.diff("expected.png", "actual.png", "diff.png")
    >>> ranvique.perceptual("expected.png", "actual.png")
    78.125
    >>> r = ranvique.compare("expected.png", "actual.png", diff="diff.png", tolerance=4)
    >>> r.different_pixels, r.perceptual, r.diff
    (1928, 78.125, 'diff.png')
    >>> r = ranvique.compare("expected.png", "actual.png", min_similarity=99, max_different_pixels=0)
    >>> r.passed, r.reasons
    (False, ('similarity 98.950455 is below the minimum 99', '1928 of 64000 pixels differ'))
    >>> r = ranvique.compare("expected.png", "actual.png", threshold=True, antialiasing=True, max_region_pixels=25)
    >>> r.different_pixels, r.antialiased_pixels, r.region_count, r.regions[0]
    (1922, 6, 2, Region(x=56, y=26, width=34, height=49, pixels=961))
    >>> r.reasons
    ('a changed region of 961 pixels at 56,26 (34x49), more than the maximum 25',)

compare gives the verdict of gates (min_similarity, max_different_pixels,
max_region_pixels, min_perceptual) as every ranvique host gives it, and takes
the rendering-noise options (threshold, antialiasing, shift, regions,
size_policy="pad"); compare_dirs compares two
folders; similar and similar_groups find the look-alikes among many images
by their perceptual hashes (ranvique.dask: on a Dask cluster); the pytest
plugin (ranvique.pytest_plugin) asserts that a screenshot matches its
baseline.

Images in memory (compare, phash and the plugin), a screenshot's bytes as a
browser driver hands them over, say:

    >>> with open("actual.png", "rb") as f:
    ...     shot = f.read()
    >>> ranvique.compare("expected.png", shot).different_pixels
    1928

An image argument of compare and phash is a path (str or path-like), the
bytes of an encoded image file (bytes, bytearray or memoryview: read in
place, named "<memory>" in messages) or an array of pixels (a NumPy array
of dtype uint8 and shape (height, width, 4) RGBA, (height, width, 3) RGB or
(height, width) grey: compared without decoding, named "<array>" in
messages). A bytes object there is the image, not its path (give a path
that is not UTF-8 as os.fsdecode(path)). NumPy is not needed otherwise and
never imported by the package.

Paths (of the four functions similarity, stats, diff and perceptual, which
take files only, and of diff, mask and output files) may be str, bytes or
path-like; they reach the core encoded with the file system encoding. Every
failure raises RanviqueError carrying the core's message for that call. The
work runs in a compiled module that releases the interpreter's lock while it
decodes and compares, without any lock of its own: any number of threads may
call at once, each getting its own result and its own message. An image in
memory stays locked against resizing (a bytearray, say) while it is read.
"""

import numbers
import os
import string
from dataclasses import dataclass
from typing import Any, Dict, List, NamedTuple, Optional, Protocol, Sequence, Tuple, Union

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
           "approve", "Approval", "Stats", "Comparison", "Region", "DirItem", "DirSummary", "DirComparison",
           "RanviqueError", "LibraryNotFoundError", "library_path", "DEFAULT_MAX_PIXELS", "MAX_JOBS", "CHROMIUM_CAPTURE_ARGS", "PathArg",
           "ImageArg", "PixelArray", "similar", "similar_groups", "SimilarPair", "SimilarMember",
           "MAX_SIMILAR_DISTANCE", "DEFAULT_SIMILAR_DISTANCE"]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class PixelArray(Protocol):
    """An array of pixels (a NumPy array, for one): uint8, of shape
    (height, width, 4) RGBA, (height, width, 3) RGB or (height, width) grey."""

    @property
    def __array_interface__(self) -> Dict[str, Any]: ...


# An image: a path, the bytes of an encoded image file, or an array of pixels.
ImageArg = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, PixelArray]
# A colour: (red, green, blue), or six hexadecimal digits "RRGGBB" / "#RRGGBB".
Colour = Union[str, Tuple[int, int, int]]

# The hosts' shared defaults, defined once in the compiled module. Pixel
# budget of compare, phash and compare_dirs when max_pixels is None: an image
# whose header claims more pixels is refused before it is decoded, so a small
# damaged file cannot make a call allocate gigabytes (the four functions
# similarity, stats, diff and perceptual keep the library's own behaviour: no
# limit). MAX_JOBS: the most pairs compare_dirs compares at once.
# The comparison's options as the core declares them (name as on the command
# line: bounds, default, help); the checks below take their bounds from it.
_OPTIONS: Dict[str, Dict[str, Any]] = {e["name"]: e for e in _core.option_table()}
DEFAULT_MAX_PIXELS: int = _OPTIONS["max-pixels"]["default"]
MAX_JOBS: int = _core.MAX_JOBS
# The capture preset: Chromium's flags that take rendering noise out of
# screenshots at the source (greyscale text instead of subpixel colour
# fringes, colours in sRGB), for the browser a test drives; see the README's
# "Capturing screenshots without noise".
CHROMIUM_CAPTURE_ARGS: Tuple[str, ...] = _core.CHROMIUM_CAPTURE_ARGS

_SIZE_POLICIES = {word: n for n, word in enumerate(_OPTIONS["size-policy"]["choices"])}
_DIFF_STYLES = {word: n for n, word in enumerate(_OPTIONS["diff-style"]["choices"])}
_DIFF_WHEN = {"always": 0, "changed": 1, "failed": 2}


class Stats(NamedTuple):
    """One pixel comparison (similarity rounded to two decimals, as in the library's text)."""
    identical: bool
    similarity: float
    different_pixels: int
    total_pixels: int


class Region(NamedTuple):
    """A changed region: 8-connected counted differing pixels, its bounding
    box on the canvas and how many pixels it has."""
    x: int
    y: int
    width: int
    height: int
    pixels: int


@dataclass(frozen=True)
class Comparison:
    """Everything one `compare` answers.

    similarity is the exact score (a float widened to a Python float), None
    when the sizes differ under size_policy="fail" (no pixel was compared;
    size_mismatch then holds the message, the pixel counts are 0 and no
    difference image is written); perceptual, primary_hash and secondary_hash
    are None when the perceptual pass was not asked for or an image has no
    pixels to sample; diff is the path of the difference image written, or
    None. passed is the verdict of the gates given to compare (True with no
    gate unless the sizes differ under "fail"); reasons says why it failed,
    one text per failed gate, in a fixed order: the sizes, the similarity,
    the differing pixels, the largest region, the perceptual score. decoded
    is False when the two files had the same bytes and the pair was answered
    from the image's header (every other field as a decoded identical
    pair's).

    The rendering-noise numbers are always there, neutral when their option
    is off: antialiased_pixels (antialiasing=True) and shifted_pixels
    (shift) count the differing pixels not counted in different_pixels, 0
    otherwise; padded is True when two sizes were padded onto one canvas
    (size_policy="pad"; total_pixels is then that canvas); region_count is
    how many changed regions there are and regions the largest of them
    (Region records, largest first, at most max_regions) when the regions
    were looked for (regions=True or the gate max_region_pixels), else
    region_count is None and regions is empty (also under a size mismatch).
    """
    identical: bool
    similarity: Optional[float]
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
    passed: bool = True
    reasons: Tuple[str, ...] = ()
    decoded: bool = True
    antialiased_pixels: int = 0
    shifted_pixels: int = 0
    padded: bool = False
    region_count: Optional[int] = None
    regions: Tuple[Region, ...] = ()


def library_path() -> str:
    """The file of the compiled module that does the work."""
    return _core.__file__


def _path(p: Any, what: str) -> bytes:
    try:
        b = os.fsencode(p)
    except TypeError:
        raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (what, type(p).__name__)) from None
    if b"\0" in b:
        raise ValueError("%s: embedded null byte" % what)
    return b


_PIXEL_SHAPES = "(height, width, 4), (height, width, 3) or (height, width)"


def _image(p: Any, what: str) -> Any:
    """An image argument as the compiled module takes it: a path as bytes,
    encoded bytes as a one-dimensional memoryview of them (no copy), an array
    of pixels as it is (the module reads it through the buffer protocol)."""
    if isinstance(p, (bytes, bytearray, memoryview)):
        view = memoryview(p)
        if not view.c_contiguous:
            raise ValueError("%s: a memoryview of image file bytes must be contiguous" % what)
        return view if view.ndim == 1 and view.format == "B" else view.cast("B")
    interface = getattr(p, "__array_interface__", None)
    if interface is not None and not isinstance(p, (str, os.PathLike)):
        return _pixels(p, interface, what)
    if not isinstance(p, (str, os.PathLike)):
        raise TypeError("%s must be a path (str or os.PathLike), image file bytes (bytes, bytearray, memoryview) "
                        "or an array of pixels, not %s" % (what, type(p).__name__))
    return _path(p, what)


def _pixels(array: Any, interface: Any, what: str) -> Any:
    """Checks an array of pixels by its array interface (NumPy not imported)."""
    try:
        typestr, shape = interface["typestr"], tuple(interface["shape"])
    except (TypeError, KeyError):
        raise TypeError("%s: %s has no usable array interface" % (what, type(array).__name__)) from None
    if typestr[1:] != "u1":
        raise TypeError("%s: an array of pixels must have dtype uint8, not %s"
                        % (what, getattr(array, "dtype", typestr)))
    if not (len(shape) == 2 or (len(shape) == 3 and shape[2] in (3, 4))):
        raise ValueError("%s: an array of pixels must have the shape %s, not %s" % (what, _PIXEL_SHAPES, shape))
    try:
        memoryview(array).release()
    except TypeError:
        # An array-like without the buffer protocol: its pixels as an array.
        import numpy
        return numpy.asarray(array)
    return array


def _int(value: Any, what: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("%s must be %d to %d, not %d" % (what, low, high, value))
    return value


def _bool(value: Any, what: str) -> bool:
    """An on/off option: True or False only (the string 'false' or a 1 is
    refused, never taken for its truthiness), in the Node package's words."""
    if not isinstance(value, bool):
        raise TypeError("%s must be a boolean, not %s" % (what, type(value).__name__))
    return value


def _choice(value: Any, what: str, table: Dict[str, int]) -> int:
    if value not in table:
        raise ValueError("%s must be one of %s, not %r" % (what, ", ".join(repr(k) for k in table), value))
    return table[value]


_COLOUR_FORMS = "(red, green, blue), 'RRGGBB' or '#RRGGBB'"


def _colour(value: Any, what: str = "diff_color") -> Tuple[int, int, int]:
    if isinstance(value, str):
        digits = value[1:] if value.startswith("#") else value
        if len(digits) != 6 or any(c not in string.hexdigits for c in digits):
            raise ValueError("%s must be %s, not %r" % (what, _COLOUR_FORMS, value))
        return (int(digits[0:2], 16), int(digits[2:4], 16), int(digits[4:6], 16))
    try:
        r, g, b = value
    except (TypeError, ValueError):
        raise ValueError("%s must be %s, not %r" % (what, _COLOUR_FORMS, value)) from None
    return (_int(r, what, 0, 255), _int(g, what, 0, 255), _int(b, what, 0, 255))


def _bound(value: float) -> str:
    """A bound for a message: 100, not 100.0."""
    return "%d" % value if float(value).is_integer() else repr(value)


def _percent(value: Any, what: str) -> Optional[float]:
    """A gate on a score: None (not set) or a number from 0 to 100 (the bounds
    of the option of that name)."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %s" % (what, type(value).__name__))
    option = _OPTIONS[what.replace("_", "-")]
    v = float(value)
    if not option["min"] <= v <= option["max"]:
        raise ValueError("%s must be a number from %s to %s, not %r"
                         % (what, _bound(option["min"]), _bound(option["max"]), value))
    return v


# The threshold that threshold=True stands for, and the whole-number options'
# bounds and defaults, as the core's option table declares them.
_THRESHOLD = _OPTIONS["threshold"]
_DEFAULT_THRESHOLD: float = _THRESHOLD["when_on"]


def _whole(value: Any, name: str) -> int:
    """A whole-number option within the bounds of the table's entry `name`;
    messages name it as the keyword (max_regions)."""
    option = _OPTIONS[name]
    return _int(value, name.replace("-", "_"), option["min"], option["max"])


def _threshold(value: Any) -> float:
    """The perceptual threshold for the compiled module: -1 when off (None or
    False), 0.1 for True, else a number from 0 to 1."""
    if value is None or value is False:
        return -1.0
    if value is True:
        return _DEFAULT_THRESHOLD
    if not isinstance(value, numbers.Real):
        raise TypeError("threshold must be a number or True, not %s" % type(value).__name__)
    v = float(value)
    if not _THRESHOLD["min"] <= v <= _THRESHOLD["max"]:
        raise ValueError("threshold must be a number from %s to %s, not %r"
                         % (_bound(_THRESHOLD["min"]), _bound(_THRESHOLD["max"]), value))
    return v


def _noise(tolerance: Any, threshold: Any, antialiasing: Any, shift: Any, regions: Any, max_regions: Any,
           max_region_pixels: Any) -> Dict[str, Any]:
    """The tolerance and the rendering-noise options as the compiled module's
    keywords. A threshold replaces the tolerance: the two are not given together."""
    t = _threshold(threshold)
    if t >= 0.0 and tolerance is not None:
        raise ValueError("threshold and tolerance exclude each other: the threshold replaces the tolerance")
    # max_regions alone asks for the regions too (as the command line's --max-regions).
    listing = _bool(regions, "regions") or max_regions is not None
    return {"tolerance": _OPTIONS["tolerance"]["default"] if tolerance is None else _whole(tolerance, "tolerance"),
            "threshold": t, "antialiasing": _bool(antialiasing, "antialiasing"), "shift": _whole(shift, "shift"),
            "regions": listing,
            "max_regions": _OPTIONS["max-regions"]["default"] if max_regions is None
            else _whole(max_regions, "max-regions"),
            "max_region_pixels": None if max_region_pixels is None
            else _whole(max_region_pixels, "max-region-pixels")}


def _regions(items: Sequence[Tuple[int, int, int, int, int]]) -> Tuple[Region, ...]:
    return tuple(Region(*r) for r in items)


def _gates(min_similarity: Any, max_different_pixels: Any,
           min_perceptual: Any) -> Tuple[Optional[float], Optional[int], Optional[float]]:
    return (_percent(min_similarity, "min_similarity"),
            None if max_different_pixels is None
            else _whole(max_different_pixels, "max-different-pixels"),
            _percent(min_perceptual, "min_perceptual"))


def _rects(ignore: Any) -> List[Tuple[int, int, int, int]]:
    rects: List[Tuple[int, int, int, int]] = []
    for n, r in enumerate(ignore):
        try:
            x, y, w, h = r
        except (TypeError, ValueError):
            raise TypeError("ignore[%d] must be (x, y, width, height), not %r" % (n, r)) from None
        limit = 2 ** 63 - 1
        x, y, w, h = (_int(v, "ignore[%d].%s" % (n, name), -limit, limit)
                      for v, name in zip((x, y, w, h), ("x", "y", "width", "height")))
        rects.append((x, y, w, h))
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


def _budget(max_pixels: Optional[int]) -> int:
    return DEFAULT_MAX_PIXELS if max_pixels is None else _whole(max_pixels, "max-pixels")


def compare(primary: ImageArg, secondary: ImageArg, *, diff: Optional[PathArg] = None,
            tolerance: Optional[int] = None, ignore: Sequence[Tuple[int, int, int, int]] = (), mask: Optional[PathArg] = None,
            size_policy: str = "resample", diff_style: str = "faded",
            diff_color: Colour = (255, 0, 0), max_pixels: Optional[int] = None,
            perceptual: bool = True, min_similarity: Optional[float] = None,
            max_different_pixels: Optional[int] = None, min_perceptual: Optional[float] = None,
            diff_when: str = "always", decode_identical: bool = False,
            threshold: Union[None, bool, float] = None, antialiasing: bool = False, shift: int = 0,
            regions: bool = False, max_regions: Optional[int] = None,
            max_region_pixels: Optional[int] = None) -> Comparison:
    """Compares two images from one decode of each and gives the verdict.

    Each image is a path (str or path-like), the bytes of an encoded image
    file (bytes, bytearray or memoryview, read in place: the same decoder,
    results and messages as the file, with the name "<memory>") or an array
    of pixels (NumPy, dtype uint8, shape (height, width, 4) RGBA,
    (height, width, 3) RGB or (height, width) grey: the result of the
    equivalent PNG file, without decoding; named "<array>"). Another dtype
    raises TypeError, another shape ValueError.

    Each file is read once. Two files with the same bytes are answered from
    the image's header without decoding its pixels (format, size and
    max_pixels still checked; with perceptual=True one file is decoded to hash
    it): identical, similarity 100, decoded False. A damaged image present on
    both sides then passes; decode_identical=True decodes and compares such
    pairs too, so that the damage raises RanviqueError.

    The primary's canvas counts: a secondary of another size is resampled
    onto it (size_policy "resample") or fails the pair ("fail"); "pad" puts
    both on a canvas of the larger width and height instead.

    Gates (each is checked only when given; passed and reasons of the result
    say how the pair fared, reasons in the words of every ranvique host):
      min_similarity P: fail unless the pixel similarity is at least P (0 to 100).
      max_different_pixels N: fail unless at most N pixels differ.
      max_region_pixels N: fail when a changed region (8-connected differing
      pixels) has more than N pixels; lists the regions. Scattered noise of
      a few pixels passes, a compact change does not: "a changed region of
      120 pixels at 10,20 (30x8), more than the maximum 100".
      min_perceptual P: fail unless the perceptual score is at least P (0 to
      100); computed for the gate even with perceptual=False.
    With no gate a pair passes, unless its sizes differ under "fail".

    Comparison options:
      tolerance: largest channel difference (0 to 255) that still counts as
      matching (None: 2); moves the count of differing pixels and the
      difference image, not the similarity.
      ignore: (x, y, width, height) rectangles of the primary's canvas (parts
      outside the canvas are clipped).
      mask: an image of the primary's size; wherever its pixel has a red,
      green or blue that is not 0, the position is ignored (alpha is not
      looked at). Ignored pixels (rectangles and mask together, each pixel
      once) count in neither the differing pixels nor the similarity; they
      are counted as ignored_pixels and drawn blue (0, 0, 255) in the faded
      difference image. A canvas ignored everywhere scores 100.
      size_policy: "resample" (default), "fail": another size is a failed
      comparison, with reason and size_mismatch "Sizes differ: 1280x800
      against 1280x720", similarity None and no difference image, or "pad":
      both images on a canvas of the larger width and the larger height, at
      its top-left corner, outside an image transparent black (0, 0, 0, 0);
      padded is then True and total_pixels the canvas.
      max_pixels: refuse an image whose header claims more pixels than this,
      before decoding it; None gives DEFAULT_MAX_PIXELS (100,000,000), 0 no limit.
      perceptual: also compute both perceptual hashes and their score
      (default True).

    Rendering noise (each off by default; see the README's section on it):
      threshold T: count a pixel as differing when its perceptual colour
      distance exceeds T (0 to 1; True: 0.1) instead of by the tolerance,
      which may then not be given (ValueError): colours blended over white,
      d = 0.5053 dY^2 + 0.299 dI^2 + 0.1957 dQ^2 in YIQ, differing when
      d > 35215 * T^2. The similarity is unchanged.
      antialiasing: do not count a differing pixel that is anti-aliased in
      either image (an edge's smoothing between a darker and a brighter
      neighbour, one of them on a flat area in both images); counted as
      antialiased_pixels, drawn yellow (255, 255, 0).
      shift N (0 to 3): do not count a differing pixel whose colour is found
      within N pixels in the other image, both ways; counted as
      shifted_pixels, drawn cyan (0, 255, 255).
      regions: list the changed regions (8-connected differing pixels):
      region_count, and regions largest first, at most max_regions (1 to
      10000, default 100) of them; max_regions given alone lists them too.

    The difference image:
      diff: the file to write, PNG, BMP or JPEG by its extension (.png, .bmp,
      .jpg, .jpeg; none: PNG). A path that names one of the inputs (the two
      images or the mask, by any name) or has another extension is refused
      with RanviqueError before any file is read.
      diff_when: "always" (default: whenever the pair has a common canvas),
      "changed" (when some pixel differs beyond the tolerance or the pair
      fails) or "failed" (when the pair fails). The result's diff is the
      path when the image was written, else None.
      diff_style: "faded" (default: a faded grey copy of the primary with the
      differing pixels in colour) or "mask" (only the differing pixels, on a
      fully transparent canvas, for overlaying).
      diff_color: colour of the differing pixels: (r, g, b), "RRGGBB" or
      "#RRGGBB" (default (255, 0, 0), "FF0000").

    Raises RanviqueError with the core's message when a file cannot be
    compared, or the difference image is refused or cannot be written.
    """
    colour = _colour(diff_color)
    budget = _budget(max_pixels)
    gates = _gates(min_similarity, max_different_pixels, min_perceptual)
    noise = _noise(tolerance, threshold, antialiasing, shift, regions, max_regions, max_region_pixels)
    r = _core.compare(primary=_image(primary, "primary"), secondary=_image(secondary, "secondary"),
                      diff=None if diff is None else _path(diff, "diff"), ignore=_rects(ignore),
                      mask=None if mask is None else _path(mask, "mask"),
                      size_policy=_choice(size_policy, "size_policy", _SIZE_POLICIES),
                      diff_style=_choice(diff_style, "diff_style", _DIFF_STYLES), diff_colour=colour,
                      max_pixels=budget, perceptual=_bool(perceptual, "perceptual"), min_similarity=gates[0],
                      max_different_pixels=gates[1], min_perceptual=gates[2],
                      diff_when=_choice(diff_when, "diff_when", _DIFF_WHEN),
                      decode_identical=_bool(decode_identical, "decode_identical"), **noise)
    # The record is the module's fields (declared once in the core), but two:
    # diff is the caller's path, when written, and perceptual_message stays out.
    fields: Dict[str, Any] = {k: v for k, v in r.items() if k not in ("diff_written", "perceptual_message")}
    fields.update(diff=os.fspath(diff) if diff is not None and r["diff_written"] else None,
                  regions=_regions(r["regions"]))
    return Comparison(**fields)


def phash(path: ImageArg, *, max_pixels: Optional[int] = None) -> int:
    """The 64-bit perceptual hash of one image (bit k worth 2**k).

    The image as in compare: a path, encoded bytes in memory or an array of
    pixels. max_pixels as in compare: None gives DEFAULT_MAX_PIXELS, 0 no
    limit."""
    return _core.phash(_image(path, "path"), _budget(max_pixels))


def hash_distance(a: int, b: int) -> int:
    """Number of bits, 0 to 64, in which two perceptual hashes differ."""
    return _core.hash_distance(_int(a, "a", 0, 2 ** 64 - 1), _int(b, "b", 0, 2 ** 64 - 1))


from ._dirs import Approval, DirComparison, DirItem, DirSummary, approve, compare_dirs  # noqa: E402  (uses the names above)
from ._similar import (DEFAULT_SIMILAR_DISTANCE, MAX_SIMILAR_DISTANCE, SimilarMember, SimilarPair,  # noqa: E402
                       similar, similar_groups)
