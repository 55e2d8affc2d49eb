"""A user's script, checked by mypy --strict against the installed package
(install.sh) and the build tree's (test_typing.py): the package's types must
be found and must fit."""

from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import List, Optional, Tuple

import ranvique
from ranvique.pytest_plugin import assert_image_matches


def numbers(a: Path, b: str) -> Tuple[Optional[float], int, Optional[float], Optional[int]]:
    r: ranvique.Comparison = ranvique.compare(a, b, tolerance=3, ignore=[(0, 0, 4, 4)], diff_color=(0, 0, 255))
    s: ranvique.Stats = ranvique.stats(a, b)
    return r.similarity, s.different_pixels, r.perceptual, r.primary_hash


def verdict(a: str, b: str) -> Tuple[bool, List[str]]:
    r = ranvique.compare(a, b, diff="d.png", diff_when="failed", diff_color="#00FF00", min_similarity=99.5,
                         max_different_pixels=10, min_perceptual=90)
    similarity: float = r.similarity if r.similarity is not None else 0.0
    return r.passed and similarity > 0, list(r.reasons)


def hashes(paths: List[str]) -> List[int]:
    with ThreadPoolExecutor(4) as pool:
        return list(pool.map(ranvique.phash, paths))


def distance(a: bytes, b: bytes) -> int:
    return ranvique.hash_distance(ranvique.phash(a, max_pixels=ranvique.DEFAULT_MAX_PIXELS), ranvique.phash(b))


def in_memory(shot: bytes, data: bytearray, baseline: Path) -> bool:
    r = ranvique.compare(baseline, shot, diff="d.png")
    assert_image_matches(memoryview(data), baseline)
    return r.passed and ranvique.phash(data) > 0


def check(actual: str, baseline: str) -> Optional[float]:
    assert_image_matches(actual, baseline, min_perceptual=95.0, size_policy="resample", update=True)
    return assert_image_matches(actual, baseline, min_similarity=99.0).similarity


def folders(base: str, actual: str) -> List[str]:
    result = ranvique.compare_dirs(base, actual, jobs=ranvique.MAX_JOBS, shard="1/2", allow_empty=True,
                                   diff_color="FF00FF", min_perceptual=90.0)
    other = ranvique.compare_dirs(base, actual, shard=(2, 2))
    counts: int = result.summary.new + result.summary.added + other.summary.total
    return [item.path for item in result.items if item.status != "passed"] + [str(counts)]


def failure() -> str:
    try:
        ranvique.similarity("a.png", "b.png")
    except ranvique.RanviqueError as e:
        return e.function + ": " + e.message
    return ""


def noise(a: str, b: str) -> List[Tuple[int, int, int, int, int]]:
    r = ranvique.compare(a, b, threshold=True, antialiasing=True, shift=1, regions=True, max_regions=5,
                         max_region_pixels=25, size_policy="pad")
    forgiven: int = r.antialiased_pixels + r.shifted_pixels
    count: int = r.region_count if r.region_count is not None else forgiven
    largest: List[ranvique.Region] = list(r.regions)
    items = ranvique.compare_dirs(a, b, threshold=0.1, regions=True).items
    padded: bool = r.padded or any(i.padded for i in items)
    return [(g.x, g.y, g.width, g.height, g.pixels + count + int(padded)) for g in largest]


def look_alikes(paths: List[str]) -> List[Tuple[str, str, int]]:
    pairs = ranvique.similar(paths, 4, jobs=2, errors="skip")
    keyed = ranvique.similar([("a", 5), ("b", "00000000000000FF")], max_distance=ranvique.MAX_JOBS % 17)
    groups = ranvique.similar_groups(paths)
    first: List[int] = [g[0].hash + g[0].distance for g in groups]
    return [(str(p.a), str(p.b), p.distance + len(keyed) + len(first)) for p in pairs]

