"""Small test images written by hand: binary PPM (P6) files and damaged files."""

import json
import os
import shutil
import struct
import tempfile
import unittest
import zlib


# The verdict cases that every host runs (the repository's verdict/tests/cases.json)
# and the folder of their images.
VERDICT_IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "verdict", "tests", "images")
with open(os.path.join(VERDICT_IMAGES, "..", "cases.json"), encoding="utf-8") as _f:
    VERDICT_CASES = json.load(_f)["cases"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pattern(width, height):
    """An RGB gradient, row by row, as a list of (r, g, b)."""
    return [((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), (x * 7 + y * 13) % 256)
            for y in range(height) for x in range(width)]


def write_ppm(path, width, height, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(c for px in pixels for c in px))
    return path


def write_png(path, width, height, pixels, colour_type=6):
    """An 8-bit PNG of (r, g, b, a) pixels (stored rows, filter 0); colour
    type 2 takes (r, g, b) pixels, 0 (grey) one-value tuples."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + bytes(c for px in pixels[y * width:(y + 1) * width] for c in px)
                    for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


def with_red(pixels, indexes):
    """A copy of pixels with the listed pixels set to pure red."""
    out = list(pixels)
    for i in indexes:
        out[i] = (255, 0, 0)
    return out


def write_set(folder):
    """The usual fixtures in folder; returns a dict of name -> path (bytes-free str)."""
    w, h = 16, 8
    base = pattern(w, h)
    paths = {
        "base": write_ppm(os.path.join(folder, "base.ppm"), w, h, base),
        "copy": write_ppm(os.path.join(folder, "copy.ppm"), w, h, base),
        "spots": write_ppm(os.path.join(folder, "spots.ppm"), w, h, with_red(base, [0, 17, 34, 51, 68])),
        "inverted": write_ppm(os.path.join(folder, "inverted.ppm"), w, h,
                              [(255 - r, 255 - g, 255 - b) for r, g, b in base]),
        "big": write_ppm(os.path.join(folder, "big.ppm"), 2 * w, 2 * h, pattern(2 * w, 2 * h)),
    }
    broken = os.path.join(folder, "broken.png")
    with open(broken, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + b"\x00" * 5)
    paths["broken"] = broken
    paths["missing"] = os.path.join(folder, "missing.ppm")
    return paths


class FixtureCase(unittest.TestCase):
    """A test case with the usual fixtures in a fresh folder: self.dir, self.p."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ranvique-test-")
        cls.p = write_set(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)


def progress_during(call, tick=None, enough=lambda: True):
    """Runs call() up to five times while another Python thread counts (and
    calls tick() at each count), with a switch interval far longer than the
    test: that thread can run during a call only if the call released the
    interpreter's lock (it gives the lock back at every turn, sleep(0), so
    the caller always gets it back). Stops once a call saw progress and
    enough() holds. Returns the progress of each call and the last result."""
    import sys
    import threading
    import time
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1
            if tick:
                tick()
            time.sleep(0)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    spinner = threading.Thread(target=spin)
    spinner.start()
    progress, result = [], None
    try:
        for _ in range(5):
            before = counter[0]
            result = call()
            progress.append(counter[0] - before)
            if progress[-1] > 0 and enough():
                break
    finally:
        stop.set()
        sys.setswitchinterval(old)
        spinner.join()
    return progress, result
