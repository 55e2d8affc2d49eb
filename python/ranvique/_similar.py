"""Look-alike search: the pairs of images whose perceptual hashes differ in at
most a given number of bits, and their connected groups.

The search is the core's (an exact Hamming search over 64-bit hashes); paths
are hashed in the core on its own threads. This module only checks and
converts the items and shapes the answer."""

import array
import os
import string
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _core

# An item: a path (hashed here), or (key, hash) with the hash as an int or as
# the 16 hexadecimal digits `ranvique hash` prints.
HashArg = Union[int, str]
SimilarItem = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", Tuple[Any, HashArg]]

# The radius's bound and the hosts' default, defined once in the core.
MAX_SIMILAR_DISTANCE: int = _core.MAX_SIMILAR_DISTANCE
DEFAULT_SIMILAR_DISTANCE: int = _core.DEFAULT_SIMILAR_DISTANCE
_ERRORS = ("raise", "skip")


class SimilarPair(NamedTuple):
    """Two items whose hashes differ in `distance` bits (0 to max_distance);
    a and b are the items' keys (or paths, as given), a the earlier one."""
    a: Any
    b: Any
    distance: int


class SimilarMember(NamedTuple):
    """One item of a group: its key (or path, as given), its hash, and how many
    bits its hash differs from the group's first member's."""
    path: Any
    hash: int
    distance: int


def _hash_value(value: Any, what: str) -> int:
    """A 64-bit hash from an int (0 to 2**64 - 1) or from 16 hexadecimal digits."""
    if isinstance(value, str):
        if len(value) != 16 or any(c not in string.hexdigits for c in value):
            raise ValueError("%s must be 16 hexadecimal digits (as `ranvique hash` prints), not %r" % (what, value))
        return int(value, 16)
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int or 16 hexadecimal digits, not %s" % (what, type(value).__name__))
    if not 0 <= value <= 2 ** 64 - 1:
        raise ValueError("%s must be 0 to 2**64 - 1, not %d" % (what, value))
    return value


def _keyed(item: Any, what: str) -> Tuple[Any, int]:
    """(key, hash) of one (key, hash) item, checked."""
    if isinstance(item, (str, bytes, bytearray)) or not isinstance(item, (tuple, list)) or len(item) != 2:
        raise TypeError("%s must be a path (str or os.PathLike) or a (key, hash) pair, not %s"
                        % (what, type(item).__name__))
    return item[0], _hash_value(item[1], what + " hash")


def _distance(max_distance: Any) -> int:
    """The radius, checked by the core (its message for one out of range)."""
    if isinstance(max_distance, bool) or not isinstance(max_distance, int):
        raise TypeError("max_distance must be an int, not %s" % type(max_distance).__name__)
    # One beyond a C int is asked about as -1, its own number put back.
    fits = -2 ** 31 < max_distance < 2 ** 31
    message = _core.check_similar_distance(max_distance if fits else -1)
    if message is not None:
        raise ValueError(message if fits else message.replace(" -1 ", " %d " % max_distance))
    return max_distance


def _jobs(jobs: Any) -> int:
    from . import MAX_JOBS, _int
    return 0 if jobs is None else _int(jobs, "jobs", 1, MAX_JOBS)


def _errors(errors: Any) -> str:
    if errors not in _ERRORS:
        raise ValueError("errors must be one of %s, not %r" % (", ".join(repr(e) for e in _ERRORS), errors))
    return str(errors)


def hash_items(items: Iterable[SimilarItem], *, max_pixels: Optional[int] = None, jobs: Optional[int] = None,
               errors: str = "raise") -> Tuple[List[Any], List[int]]:
    """The items' keys and hashes, in their order: (key, hash) items as given,
    paths hashed in the core (each file read once, `jobs` files at once)."""
    from . import _budget, _path
    errors = _errors(errors)
    keys: List[Any] = []
    hashes: List[Optional[int]] = []
    paths: List[bytes] = []
    where: List[int] = []
    for n, item in enumerate(items):
        if isinstance(item, (str, os.PathLike)):
            where.append(len(keys))
            paths.append(_path(item, "items[%d]" % n))
            keys.append(item)
            hashes.append(None)
        else:
            key, h = _keyed(item, "items[%d]" % n)
            keys.append(key)
            hashes.append(h)
    if paths:
        for i, (hashed, message) in zip(where, _core.hash_files(paths, _budget(max_pixels), _jobs(jobs))):
            if hashed is None and errors == "raise":
                from ._errors import RanviqueError
                raise RanviqueError("phash", str(message))
            hashes[i] = hashed
    # A file that could not be hashed (errors="skip") is left out.
    kept = [n for n, h in enumerate(hashes) if h is not None]
    return [keys[n] for n in kept], [h for h in hashes if h is not None]


def search(hashes: Sequence[int], max_distance: int, threads: int = 0) -> List[Tuple[int, int, int]]:
    """(i, j, distance) of every pair of indices i < j within max_distance,
    sorted: the core's search on `threads` threads (0: one per processor)."""
    return _core.find_similar(array.array("Q", hashes), max_distance, threads)


def similar(items: Iterable[SimilarItem], max_distance: int = DEFAULT_SIMILAR_DISTANCE, *,
            max_pixels: Optional[int] = None, jobs: Optional[int] = None,
            errors: str = "raise") -> List[SimilarPair]:
    """Every pair of items whose perceptual hashes differ in at most
    max_distance bits (0 to 16, default 4).

    An item is a path (str or os.PathLike), hashed here, or a (key, hash)
    pair whose hash is an int (bit k worth 2**k, as phash gives it) or the 16
    hexadecimal digits `ranvique hash` prints; the key may be anything.
    Returns SimilarPair(a, b, distance) records, a and b being the items'
    keys (paths as given), a before b in the items' order, the list sorted
    by the positions of a and then of b. The search is exact: no pair within
    the radius is missed and none beyond it is reported.

    Paths are hashed in the core, each file read once, `jobs` files at once
    (default: one per processor); max_pixels as in phash. A file that cannot
    be hashed raises RanviqueError with the core's message (errors="raise",
    the default), or is left out of the search (errors="skip").
    A radius out of range raises ValueError with the core's message; an item
    of another type TypeError, a malformed hash ValueError."""
    d = _distance(max_distance)
    keys, hashes = hash_items(items, max_pixels=max_pixels, jobs=jobs, errors=errors)
    return [SimilarPair(keys[i], keys[j], dist) for i, j, dist in search(hashes, d, _jobs(jobs))]


def components(n: int, pairs: Iterable[Tuple[int, int, int]]) -> List[List[int]]:
    """The connected components of more than one index among 0..n-1, each in
    ascending order, ordered by their first index."""
    parent = list(range(n))

    def root(i: int) -> int:
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    linked = bytearray(n)
    for i, j, _ in pairs:
        linked[i] = linked[j] = 1
        ri, rj = root(i), root(j)
        # The smaller index is the root: a component's root is its first member.
        if ri < rj:
            parent[rj] = ri
        elif rj < ri:
            parent[ri] = rj
    groups: Dict[int, List[int]] = {}
    for i in range(n):
        if linked[i]:
            groups.setdefault(root(i), []).append(i)
    return list(groups.values())


def similar_groups(items: Iterable[SimilarItem], max_distance: int = DEFAULT_SIMILAR_DISTANCE, *,
                   max_pixels: Optional[int] = None, jobs: Optional[int] = None,
                   errors: str = "raise") -> List[Tuple[SimilarMember, ...]]:
    """The groups of look-alike items: the connected components of the pairs
    that `similar` finds (arguments as there). Each group is a tuple of
    SimilarMember(path, hash, distance), in the items' order; distance is
    from the group's first member. Groups chain: two members of one group
    may differ in more than max_distance bits when members between them
    link them. Items alike to no other are in no group. The groups are
    ordered by their first member's position."""
    d = _distance(max_distance)
    keys, hashes = hash_items(items, max_pixels=max_pixels, jobs=jobs, errors=errors)
    groups = components(len(hashes), search(hashes, d, _jobs(jobs)))
    return [tuple(SimilarMember(keys[i], hashes[i], _core.hash_distance(hashes[g[0]], hashes[i])) for i in g)
            for g in groups]
