"""Perceptual hashes of a folder of images with Dask, and the pairs that look alike.

    python3 dask_hashes.py FOLDER [MAX_DISTANCE]
"""

import itertools
import os
import sys

import dask.bag as db

import ranvique

EXTENSIONS = (".png", ".jpg", ".jpeg", ".bmp", ".gif", ".ppm", ".pgm", ".tga", ".psd", ".hdr", ".pic")


def hash_one(path):
    """(path, hash, None), or (path, None, message) for a file that cannot be hashed."""
    try:
        return path, ranvique.phash(path), None
    except ranvique.RanviqueError as e:
        return path, None, e.message


def hash_folder(folder, scheduler="processes"):
    paths = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.lower().endswith(EXTENSIONS))
    return db.from_sequence(paths, partition_size=8).map(hash_one).compute(scheduler=scheduler)


def look_alikes(hashes, max_distance=6):
    good = [(path, h) for path, h, _ in hashes if h is not None]
    return [(a, b, ranvique.hash_distance(ha, hb)) for (a, ha), (b, hb) in itertools.combinations(good, 2)
            if ranvique.hash_distance(ha, hb) <= max_distance]


if __name__ == "__main__":
    hashes = hash_folder(sys.argv[1])
    for path, h, error in hashes:
        print(path, "%016x" % h if error is None else "error: " + error)
    for a, b, d in look_alikes(hashes, int(sys.argv[2]) if len(sys.argv) > 2 else 6):
        print("alike (%d bits): %s %s" % (d, a, b))
