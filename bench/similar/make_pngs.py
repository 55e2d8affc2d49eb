#!/usr/bin/env python3
"""Writes COUNT 1280x800 RGB PNGs into FOLDER for the hashing benchmark:
screenshot-like pages (flat panels, bars of "text", a gradient header and a
photo-like noisy picture), each page drawn from its own seed; one in a
hundred is a near-copy of an earlier page (its pixels a little brighter),
so that the search has pairs to find.

    make_pngs.py FOLDER COUNT

Needs numpy (Debian: python3-numpy). Files that exist are kept."""

import os
import struct
import sys
import zlib
from multiprocessing import Pool

import numpy as np

W, H = 1280, 800


def page(seed):
    rng = np.random.default_rng(seed)
    img = np.empty((H, W, 3), np.uint8)
    img[:] = rng.integers(200, 256, 3)
    # A gradient header.
    top = rng.integers(40, 120)
    ramp = np.linspace(0, 1, W)[None, :, None]
    a, b = rng.integers(0, 256, 3), rng.integers(0, 256, 3)
    img[:top] = (a + (b - a) * ramp).astype(np.uint8)
    # Panels with bars of "text".
    for _ in range(rng.integers(3, 8)):
        x0, y0 = rng.integers(0, W - 200), rng.integers(top, H - 100)
        w, h = rng.integers(150, 600), rng.integers(80, 400)
        img[y0:y0 + h, x0:x0 + w] = rng.integers(0, 256, 3)
        ink = rng.integers(0, 256, 3)
        for y in range(y0 + 8, min(H, y0 + h) - 8, 14):
            length = rng.integers(20, max(21, w - 16))
            img[y:y + 7, x0 + 8:min(W, x0 + 8 + length)] = ink
    # A photo-like picture.
    x0, y0 = rng.integers(0, W - 320), rng.integers(top, H - 240)
    base = rng.integers(0, 200, 3)
    img[y0:y0 + 240, x0:x0 + 320] = (base + rng.integers(0, 56, (240, 320, 3))).astype(np.uint8)
    return img


def png(img):
    rows = np.concatenate([np.zeros((H, 1), np.uint8), img.reshape(H, W * 3)], axis=1)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)) + chunk(b"IEND", b""))


def write(args):
    folder, k = args
    path = os.path.join(folder, "page%05d.png" % k)
    if os.path.exists(path):
        return
    if k % 100 == 99:
        img = np.clip(page(k // 2).astype(np.int16) + 6, 0, 255).astype(np.uint8)  # near-copy of page k // 2
    else:
        img = page(k)
    data = png(img)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    with Pool(os.cpu_count()) as pool:
        pool.map(write, [(folder, k) for k in range(count)], chunksize=16)


if __name__ == "__main__":
    main()
