"""Look-alike search on Dask: hashing and the Hamming search spread over the
workers of any Dask scheduler (the default one, or a dask.distributed
cluster), for collections too large for one process.

    >>> import dask.bag as db
    >>> import ranvique.dask
    >>> hashes = ranvique.dask.hash_paths(db.from_sequence(paths, partition_size=256))
    >>> pairs = ranvique.dask.similar_pairs(hashes, max_distance=4)   # a dask Bag
    >>> pairs.take(3)                      # or pairs.compute(), or ranvique.dask.similar(...)

The search is a band join. The 64 bits of a hash are cut into D+1 disjoint
bands (the core's cut, from ranvique's compiled module); two hashes within D
bits of each other are equal on at least one band. Every hash is keyed by
(band index, band value), its bucket, once per band; the buckets are
shuffled among the workers in as many shares as the bag has partitions (a
bucket lies whole in one share), and in each share the core finds the
pairs within D bits inside the buckets. A pair is kept only in the bucket
of the first band on which its two hashes agree, so each pair comes out
once. No step brings all the hashes into one process: only the pairs found
are gathered when they are computed.

Needs Dask (Debian: python3-dask; python3-distributed for a cluster); the
rest of the package does not.
"""

import array
import operator
import os
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from dask.bag.core import Bag, from_sequence

from . import _core
from ._similar import DEFAULT_SIMILAR_DISTANCE, SimilarPair, _distance, _errors, _keyed

__all__ = ["hash_paths", "similar_pairs", "similar", "bands"]

# Where an item stood in its bag: (partition, position). Orders the pairs as
# the items were ordered, without counting the partitions first.
_Index = Tuple[int, int]


def bands(max_distance: int) -> List[Tuple[int, int]]:
    """The core's cut of the 64 bits into max_distance + 1 bands, as (lowest
    bit, width) pairs from bit 0 upwards."""
    return _core.similar_bands(_distance(max_distance))


def _hash_partition(paths: Iterable[Any], budget: int, errors: str) -> List[Tuple[Any, int]]:
    """(path, hash) of each path of one partition, hashed in the core."""
    from . import _path
    paths = list(paths)
    encoded = []
    for p in paths:
        if not isinstance(p, (str, os.PathLike)):
            raise TypeError("hash_paths: a path must be str or os.PathLike, not %s" % type(p).__name__)
        encoded.append(_path(p, "path"))
    out = []
    for p, (h, message) in zip(paths, _core.hash_files(encoded, budget, 1)):
        if h is None:
            if errors == "raise":
                from ._errors import RanviqueError
                raise RanviqueError("phash", str(message))
            continue
        out.append((p, h))
    return out


def hash_paths(bag_or_paths: Union[Bag, Iterable[Any]], *, max_pixels: Optional[int] = None,
               errors: str = "raise") -> Bag:
    """A dask Bag of (path, hash), each path hashed on a worker in the core
    (each file read once; the workers must see the same files under the same
    paths). bag_or_paths is a Bag of paths (str or os.PathLike), or a
    sequence of them (made into a Bag). max_pixels as in ranvique.phash. A
    file that cannot be hashed fails the computation with RanviqueError and
    the core's message (errors="raise", the default), or is left out
    (errors="skip")."""
    from . import _budget
    errors = _errors(errors)
    budget = _budget(max_pixels)
    bag = bag_or_paths if isinstance(bag_or_paths, Bag) else from_sequence(list(bag_or_paths))
    return bag.map_partitions(_hash_partition, budget, errors)


def _as_bag(hashes: Union[Bag, Iterable[Any]]) -> Bag:
    if isinstance(hashes, Bag):
        return hashes
    if isinstance(hashes, (str, bytes)):
        raise TypeError("similar_pairs: hashes must be a dask Bag or a sequence of (key, hash) pairs, not %s"
                        % type(hashes).__name__)
    return from_sequence(list(hashes))


def _number(items: Iterable[Any], partition: List[int]) -> List[Tuple[_Index, Any, int]]:
    """(index, key, hash) of each (key, hash) item of one partition, checked."""
    k = partition[0]
    return [((k, n),) + _keyed(item, "item") for n, item in enumerate(items)]


_Record = Tuple[_Index, Any, int]
# Spreads buckets over the shares: an odd 64-bit multiplier (splitmix64's).
_SPREAD = 0x9E3779B97F4A7C15
_MASK = 2 ** 64 - 1


def _route(records: Iterable[_Record], cut: Sequence[Tuple[int, int]],
           shares: int) -> List[Tuple[int, List[Tuple[int, _Record]]]]:
    """Each record once per band, as (band, record), sent to the share its
    bucket (band index, band value) falls in: [(share, [(band, record)...])]
    for the shares that get any. A bucket lies whole in one share."""
    masks = [(band, shift, (1 << width) - 1, band * _SPREAD) for band, (shift, width) in enumerate(cut)]
    out: List[List[Tuple[int, _Record]]] = [[] for _ in range(shares)]
    for r in records:
        for band, shift, mask, offset in masks:
            # The share of a bucket is worked out alike by every worker (not
            # by hash(), which may differ between Python versions).
            bucket = (((r[2] >> shift) & mask) + offset) * _SPREAD & _MASK
            out[(bucket >> 32) % shares].append((band, r))
    return [(k, s) for k, s in enumerate(out) if s]


def _search_shares(shares: Iterable[Tuple[int, List[Tuple[int, List[Tuple[int, _Record]]]]]],
                   cut: Sequence[Tuple[int, int]], max_distance: int) -> List[Tuple[_Index, _Index, Any, Any, int]]:
    """The pairs of the buckets of some shares: (index of a, index of b, key
    of a, key of b, distance), a the earlier item. For each band, the core
    searches the share's distinct values of the band's buckets at once; a
    pair is kept when its two values are in one bucket (they agree on the
    band) and agree on no earlier band (that band's bucket has it). A pair
    of values stands for every pair of the items holding them."""
    out: List[Tuple[_Index, _Index, Any, Any, int]] = []

    def emit(first: List[_Record], second: List[_Record], d: int) -> None:
        for ri in first:
            for rj in second:
                a, b = (ri, rj) if ri[0] < rj[0] else (rj, ri)
                out.append((a[0], b[0], a[1], b[1], d))

    for _, pieces in shares:
        holders: List[Dict[int, List[_Record]]] = [{} for _ in cut]
        for _, piece in pieces:
            for band, r in piece:
                holders[band].setdefault(r[2], []).append(r)
        for band, held in enumerate(holders):
            # Equal values agree on band 0: their pairs belong to its buckets.
            if band == 0:
                for same in held.values():
                    for n in range(len(same) - 1):
                        emit(same[n:n + 1], same[n + 1:], 0)
            if len(held) < 2:
                continue
            values = list(held)
            shift, width = cut[band]
            mask = (1 << width) - 1
            earlier = [(s, (1 << w) - 1) for s, w in cut[:band]]
            for i, j, d in _core.find_similar(array.array("Q", values), max_distance, 1):
                x = values[i] ^ values[j]
                if (x >> shift) & mask:
                    continue  # two buckets of the band: not this band's pair
                if any((x >> s) & m == 0 for s, m in earlier):
                    continue  # an earlier band's bucket has it
                emit(held[values[i]], held[values[j]], d)
    return out


def _indexed_pairs(hashes: Union[Bag, Iterable[Any]], max_distance: int) -> Bag:
    d = _distance(max_distance)
    cut = _core.similar_bands(d)
    bag = _as_bag(hashes)
    # As many shares as partitions: the shuffle gives each partition one.
    shares = bag.npartitions
    records = bag.map_partitions(_number, from_sequence(range(shares), partition_size=1))
    routed = records.map_partitions(_route, cut, shares)
    return routed.groupby(operator.itemgetter(0), shuffle="tasks").map_partitions(_search_shares, cut, d)


def _pair(found: Tuple[_Index, _Index, Any, Any, int]) -> SimilarPair:
    return SimilarPair(found[2], found[3], found[4])


def similar_pairs(hashes: Union[Bag, Iterable[Any]],
                  max_distance: int = DEFAULT_SIMILAR_DISTANCE) -> Bag:
    """A dask Bag of SimilarPair(a, b, distance): every pair of items whose
    hashes differ in at most max_distance bits (0 to 16, default 4), each
    pair once, a the item earlier in the input. The bag's order is not
    defined; ranvique.dask.similar gives the pairs as a sorted list.

    hashes is a Bag (as hash_paths gives it) or a sequence of (key, hash)
    items, the hash an int or the 16 hexadecimal digits `ranvique hash`
    prints. A radius out of range raises ValueError at once; a bad item
    fails the computation (TypeError or ValueError). Nothing runs until the
    bag is computed, on whichever scheduler is in use (a
    dask.distributed.Client's, say)."""
    return _indexed_pairs(hashes, max_distance).map(_pair)


def similar(hashes: Union[Bag, Iterable[Any]], max_distance: int = DEFAULT_SIMILAR_DISTANCE,
            **compute: Any) -> List[SimilarPair]:
    """similar_pairs computed (compute's keywords go to Dask's compute, e.g.
    scheduler=) and sorted by the items' order: the same list as
    ranvique.similar gives for the same items."""
    found = _indexed_pairs(hashes, max_distance).compute(**compute)
    return [_pair(f) for f in sorted(found, key=lambda f: (f[0], f[1]))]
