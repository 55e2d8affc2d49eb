"""pytest plugin of ranvique (registered through the pytest11 entry point).

    def test_home_page(assert_image_matches, tmp_path):
        shot = render_home_page(tmp_path / "home.png")
        assert_image_matches(shot, "baselines/home.png", tolerance=3)

The same function is importable for use outside a fixture:
`from ranvique.pytest_plugin import assert_image_matches`. On failure it
writes the difference image beside the actual file (<stem>.diff.png) and the
assertion message says where, with the numbers.
"""

import os
from typing import Any, Callable, Optional

import pytest

import ranvique

__all__ = ["assert_image_matches", "diff_path_for"]


def diff_path_for(actual: "ranvique.PathArg") -> str:
    """Where the difference image of `actual` goes: beside it, <stem>.diff.png."""
    path = os.fsdecode(os.fspath(actual))
    folder, name = os.path.split(path)
    stem = os.path.splitext(name)[0] or name
    return os.path.join(folder, stem + ".diff.png")


def _show(p: "ranvique.PathArg") -> str:
    return os.fsdecode(os.fspath(p))


def assert_image_matches(actual: "ranvique.PathArg", baseline: "ranvique.PathArg", *,
                         min_similarity: Optional[float] = None, max_different_pixels: Optional[int] = None,
                         **options: Any) -> "ranvique.Comparison":
    """Asserts that the image file `actual` matches `baseline`.

    The baseline is the primary (its canvas counts); `options` are those of
    ranvique.compare (tolerance, ignore, mask, size_policy, diff_style,
    diff_color, max_pixels). Passes when no pixel differs beyond the
    tolerance, or, with gates given, when every gate holds: similarity at
    least min_similarity, at most max_different_pixels differing pixels. Two
    sizes under size_policy="fail" always fail. Returns the comparison.
    """
    __tracebackhide__ = True
    if "diff" in options:
        raise TypeError("assert_image_matches writes the difference image itself (beside the actual file)")
    if min_similarity is None and max_different_pixels is None:
        max_different_pixels = 0
    result = ranvique.compare(baseline, actual, **options)
    failures = []
    if result.size_mismatch is not None:
        failures.append(result.size_mismatch)
    else:
        if max_different_pixels is not None and result.different_pixels > max_different_pixels:
            failures.append("%d of %d pixels differ (allowed %d)"
                            % (result.different_pixels, result.total_pixels, max_different_pixels))
        if min_similarity is not None and result.similarity < min_similarity:
            failures.append("similarity %.4f%% is below %s%%" % (result.similarity, min_similarity))
    if not failures:
        return result

    lines = ["image %s does not match baseline %s: %s" % (_show(actual), _show(baseline), "; ".join(failures)),
             "  similarity %.4f%%, %d of %d pixels differ (tolerance %d), %d ignored"
             % (result.similarity, result.different_pixels, result.total_pixels, options.get("tolerance", 2),
                result.ignored_pixels)]
    if result.perceptual is not None:
        lines[-1] += ", perceptual %.4f" % result.perceptual
    if result.size_mismatch is None:
        target = diff_path_for(actual)
        ranvique.compare(baseline, actual, diff=target, **options)
        lines.append("  difference image: %s" % target)
    else:
        lines.append("  no difference image: the sizes differ")
    raise AssertionError("\n".join(lines))


@pytest.fixture(name="assert_image_matches")
def assert_image_matches_fixture() -> Callable[..., "ranvique.Comparison"]:
    """The function assert_image_matches(actual, baseline, **options)."""
    return assert_image_matches
