"""A screenshot compared from memory against the same screenshot written to
a file first.

    PYTHONPATH=build/release/python python3 python/bench/memory.py [--runs 15] [--folder /tmp/ranvique-bench-memory]

A test that holds a 1280 x 800 screenshot (the PNG bytes a browser driver
hands over, or its pixels as an array) can compare it with its baseline
file directly, or write it to a file and compare the two files. This times,
as the median of --runs repetitions of each:

  bytes:       ranvique.compare(baseline, png_bytes)
  file:        write png_bytes to a file, then ranvique.compare(baseline, file)
  array:       ranvique.compare(baseline, numpy_array)            (when NumPy is there)
  array file:  ranvique._core.write_png the array to a file, then compare the files

with the default options (the perceptual pass on) and with perceptual=False,
the screenshot differing from the baseline in a few lines of "text". The
images are made here; nothing is committed.
"""

import argparse
import os
import statistics
import struct
import sys
import time
import zlib

import ranvique
from ranvique import _core

WIDTH, HEIGHT = 1280, 800


def png_bytes(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def px(r, g, b):
    return bytes((r, g, b, 255))


def screenshot(seed):
    """Rows of a page: a header bar, a side bar, lines of 'text' of varying length."""
    bg, bar, side, ink = px(250, 250, 250), px(30, 60, 120), px(235, 238, 242), px(40, 40, 40)
    rows = []
    for y in range(HEIGHT):
        if y < 56:
            rows.append(bar * WIDTH)
            continue
        line = (y - 56) % 22
        if 6 <= line < 16:
            n = (y * 31 + (seed if 300 <= y < 340 else 0) * 17) % 61
            words = b"".join(ink * (20 + (n + k * 7) % 40) + bg * 8 for k in range(8 + n % 9))
            body = (bg * 40 + words)[:(WIDTH - 220) * 4]
            body += bg * (WIDTH - 220 - len(body) // 4)
        else:
            body = bg * (WIDTH - 220)
        rows.append(side * 220 + body)
    return rows


def medians_ms(runs, calls):
    """The median time of each call; the calls take turns in every round, so
    that a machine busy with other work slows them alike."""
    times = [[] for _ in calls]
    for _ in range(runs):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            times[k].append((time.perf_counter() - start) * 1000.0)
    return [statistics.median(t) for t in times]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--folder", default="/tmp/ranvique-bench-memory")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    baseline = os.path.join(args.folder, "baseline.png")
    with open(baseline, "wb") as f:
        f.write(png_bytes(screenshot(0)))
    shot_rows = screenshot(1)
    shot = png_bytes(shot_rows)
    shot_file = os.path.join(args.folder, "shot.png")

    def through_file(**options):
        with open(shot_file, "wb") as f:
            f.write(shot)
        return ranvique.compare(baseline, shot_file, **options)

    cases = [("bytes", lambda **o: ranvique.compare(baseline, shot, **o)), ("file", through_file)]
    try:
        import numpy
    except ImportError:
        numpy = None
    if numpy is not None:
        array = numpy.frombuffer(b"".join(shot_rows), numpy.uint8).reshape(HEIGHT, WIDTH, 4)
        array_file = os.path.join(args.folder, "array.png")

        def array_through_file(**options):
            _core.write_png(os.fsencode(array_file), array, 0)
            return ranvique.compare(baseline, array_file, **options)
        cases += [("array", lambda **o: ranvique.compare(baseline, array, **o)), ("array file", array_through_file)]

    want = ranvique.compare(baseline, shot_file if os.path.exists(shot_file) else shot)
    print("%d x %d screenshot, %d bytes of PNG; %d pixels differ; median of %d runs (Python %s)"
          % (WIDTH, HEIGHT, len(shot), want.different_pixels, args.runs, sys.version.split()[0]))
    print("%-12s %16s %20s" % ("", "default (ms)", "perceptual=False (ms)"))
    for _, call in cases:
        assert call().different_pixels == want.different_pixels
    full = medians_ms(args.runs, [call for _, call in cases])
    pixels = medians_ms(args.runs, [lambda call=call: call(perceptual=False) for _, call in cases])
    for (name, _), a, b in zip(cases, full, pixels):
        print("%-12s %16.2f %20.2f" % (name, a, b))


if __name__ == "__main__":
    main()
