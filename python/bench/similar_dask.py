"""The look-alike search over a million synthetic hashes: ranvique.similar in
one process, and ranvique.dask's band join on a local dask.distributed
cluster of two worker processes.

    PYTHONPATH=build/release/python python3 python/bench/similar_dask.py [--mode dask|single] [--count 1000000] [--radius 4 8]

The hashes are random 64-bit values, 1% of them near-copies of another one
(1 to D bits flipped, the original elsewhere in the collection, mostly in
another partition). Each worker makes its own partitions from their indices,
so no process ever holds all the hashes, as with a real collection hashed on
the workers (the single-process run and the check of the answer gather
them). For each radius this prints the time, the pairs found
with a fingerprint of them (the two modes must print the same) and the peak
resident memory: of the one process (--mode single), or of the client and
each worker (the cluster is restarted between radii so that the peaks are
each radius's own).
"""

import argparse
import resource
import sys
import time

import dask.bag as db
import distributed

import ranvique
import ranvique.dask

MASK = 2 ** 64 - 1
SEED = 0x5EED


def mix(x):
    """splitmix64's finaliser: the hash at an index, a pure function of it."""
    z = (x * 0x9E3779B97F4A7C15 + SEED) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def hash_at(i, count, radius):
    """Item i's hash: random, or (1 in 100) a copy of item i + count // 2 with 1 to radius bits flipped."""
    if i % 100 != 7:
        return mix(i)
    j = (i + count // 2) % count
    h = mix(j if j % 100 != 7 else (j + 1) % count)
    r = mix(i ^ 0xABCDEF)
    flips = 1 + r % radius if radius else 0
    bits = set()
    while len(bits) < flips:
        r = mix(r)
        bits.add(r % 64)
    for b in bits:
        h ^= 1 << b
    return h


def partition(ks, count, parts, radius):
    out = []
    for k in ks:
        lo, hi = count * k // parts, count * (k + 1) // parts
        out += [(i, hash_at(i, count, radius)) for i in range(lo, hi)]
    return out


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def digest(pairs):
    """A short fingerprint of an answer, to hold the two runs' answers together."""
    import hashlib
    return hashlib.sha256(repr([tuple(p) for p in pairs]).encode()).hexdigest()[:16]


def run_single(n, parts, radii):
    for radius in radii:
        items = partition(range(parts), n, parts, radius)
        started = time.perf_counter()
        found = ranvique.similar(items, radius)
        took = time.perf_counter() - started
        print("single  D=%d  %d hashes  %d pairs (%s)  %.1f s  peak %.0f MiB"
              % (radius, n, len(found), digest(found), took, peak_mib()), flush=True)
        del items, found


def run_dask(n, parts, radii):
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster.scheduler_address) as client:
        for radius in radii:
            client.restart()
            bag = db.from_sequence(range(parts), npartitions=parts).map_partitions(partition, n, parts, radius)
            started = time.perf_counter()
            found = ranvique.dask.similar(bag, radius)
            took = time.perf_counter() - started
            workers = sorted(client.run(peak_mib).values())
            print("dask    D=%d  %d hashes  %d pairs (%s)  %.1f s  peak: workers %s MiB, client %.0f MiB"
                  % (radius, n, len(found), digest(found), took, " + ".join("%.0f" % w for w in workers),
                     peak_mib()), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000000)
    ap.add_argument("--radius", type=int, nargs="+", default=[4, 8])
    ap.add_argument("--partitions", type=int, default=32)
    ap.add_argument("--mode", choices=["dask", "single"], default="dask",
                    help="the cluster, or one process (run apart, so that its peak is its own)")
    args = ap.parse_args()
    (run_dask if args.mode == "dask" else run_single)(args.count, args.partitions, args.radius)
    return 0


if __name__ == "__main__":
    sys.exit(main())
