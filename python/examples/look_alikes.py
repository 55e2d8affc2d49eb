"""The images of a folder that look alike, found with ranvique.dask: each
file hashed on a Dask worker, the pairs within MAX_DISTANCE bits (default 4)
found by the band join among the workers.

    python3 look_alikes.py FOLDER [MAX_DISTANCE] [SCHEDULER_ADDRESS]

With SCHEDULER_ADDRESS (tcp://host:8786, from dask-scheduler) the work runs
on that cluster, whose workers must see FOLDER under the same path; without
it, on Dask's default scheduler on this machine. Prints one line per pair
(the distance and the two paths), and on standard error how many files
were hashed.
"""

import os
import sys

import dask.bag as db

import ranvique.dask

EXTENSIONS = (".png", ".jpg", ".jpeg", ".bmp", ".gif", ".ppm", ".pgm", ".tga", ".psd", ".hdr", ".pic")


def image_paths(folder):
    """The image files under folder, by their extension, in path order."""
    return sorted(os.path.join(top, name) for top, _, names in os.walk(folder) for name in names
                  if name.lower().endswith(EXTENSIONS))


def look_alikes(folder, max_distance=4, **compute):
    """(pairs, hashed, listed): the look-alike pairs among the folder's images,
    how many files could be hashed (the others are left out) and how many
    were listed. compute's keywords go to Dask (scheduler=...)."""
    paths = image_paths(folder)
    hashes = ranvique.dask.hash_paths(db.from_sequence(paths, partition_size=256), errors="skip")
    hashes = hashes.persist(**compute)
    pairs = ranvique.dask.similar(hashes, max_distance, **compute)
    return pairs, hashes.count().compute(**compute), len(paths)


if __name__ == "__main__":
    if len(sys.argv) > 3:
        from distributed import Client
        Client(sys.argv[3])  # the default scheduler from now on
    pairs, hashed, listed = look_alikes(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 4)
    for a, b, d in pairs:
        print("%2d  %s  %s" % (d, a, b))
    print("%d of %d files hashed, %d pairs alike" % (hashed, listed, len(pairs)), file=sys.stderr)
