"""A user's script, checked by mypy --strict against the installed package
(install.sh): the package's types must be found and must fit."""

from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import List, Optional, Tuple

import ranvique
from ranvique.pytest_plugin import assert_image_matches


def numbers(a: Path, b: str) -> Tuple[float, int, Optional[float], Optional[int]]:
    r: ranvique.Comparison = ranvique.compare(a, b, tolerance=3, ignore=[(0, 0, 4, 4)], diff_color=(0, 0, 255))
    s: ranvique.Stats = ranvique.stats(a, b)
    return r.similarity, s.different_pixels, r.perceptual, r.primary_hash


def hashes(paths: List[str]) -> List[int]:
    with ThreadPoolExecutor(4) as pool:
        return list(pool.map(ranvique.phash, paths))


def distance(a: bytes, b: bytes) -> int:
    return ranvique.hash_distance(ranvique.phash(a), ranvique.phash(b))


def check(actual: str, baseline: str) -> float:
    return assert_image_matches(actual, baseline, min_similarity=99.0).similarity


def folders(base: str, actual: str) -> List[str]:
    result = ranvique.compare_dirs(base, actual, jobs=2)
    return [item.path for item in result.items if item.status != "passed"]


def failure() -> str:
    try:
        ranvique.similarity("a.png", "b.png")
    except ranvique.RanviqueError as e:
        return e.function + ": " + e.message
    return ""
