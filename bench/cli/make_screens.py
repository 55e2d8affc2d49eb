#!/usr/bin/env python3
"""Makes screenshot-like PNG files for the command-line benchmarks.

    make_screens.py pairs DIR COUNT [WIDTH HEIGHT]   DIR/a/NNNN.png and DIR/b/NNNN.png,
                                                   every fourth pair with a small edit
    make_screens.py one DIR WIDTH HEIGHT           DIR/big-a.png and DIR/big-b.png (edited): the page
                                                   with a textured picture filling its lower half

Only the standard library: rows are built as bytes and compressed with zlib.
"""
import os
import shutil
import struct
import sys
import zlib


def png(path, width, height, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def scene(width, height, seed):
    """A page-like picture: a light background, a header bar, panels and lines of 'text'."""
    bg = bytes((245 - seed % 7, 246, 250 - seed % 5)) * width
    header = bytes((30 + seed % 40, 60, 120)) * width
    rows = []
    for y in range(height):
        if y < height // 12:
            rows.append(header)
            continue
        row = bytearray(bg)
        band = (y // 18 + seed) % 9
        if y % 18 < 11 and band < 7:
            # a line of text: dark runs of varying length
            x = width // 10
            k = seed * 31 + y // 18
            while x < width * 9 // 10:
                run = 6 + (k * 7919) % 40
                k += 1
                end = min(x + run, width * 9 // 10)
                row[3 * x:3 * end] = bytes((40, 40, 48)) * (end - x)
                x = end + 8
        # a picture panel on the right: a smooth two-way gradient with fine texture
        if height // 5 <= y < height * 3 // 5:
            x0, x1 = width * 6 // 10, width * 9 // 10
            row[3 * x0:3 * x1] = bytes(c for x in range(x0, x1) for c in (
                (x + 2 * y + seed) & 255, (3 * y - x) & 255, ((x * y) >> 7) & 255))
        rows.append(bytes(row))
    return rows


def edit(rows, width, height, seed):
    """A small change: a coloured box somewhere in the page."""
    rows = list(rows)
    x0, y0 = (seed * 97) % (width - 80), height // 6 + (seed * 53) % (height // 2)
    for y in range(y0, y0 + 24):
        r = bytearray(rows[y])
        r[3 * x0:3 * (x0 + 64)] = bytes((220, 60, 40)) * 64
        rows[y] = bytes(r)
    return rows


def main():
    mode, out = sys.argv[1], sys.argv[2]
    if mode == "pairs":
        count = int(sys.argv[3])
        w, h = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (1280, 800)
        os.makedirs(os.path.join(out, "a"), exist_ok=True)
        os.makedirs(os.path.join(out, "b"), exist_ok=True)
        scenes = {}
        for i in range(count):
            s = i % 10
            a = os.path.join(out, "a", "%04d.png" % i)
            b = os.path.join(out, "b", "%04d.png" % i)
            if s not in scenes:
                scenes[s] = a
                png(a, w, h, scene(w, h, s))
            else:
                shutil.copyfile(scenes[s], a)
            if i % 4 == 3:
                png(b, w, h, edit(scene(w, h, s), w, h, i))
            else:
                shutil.copyfile(a, b)
    else:
        w, h = int(sys.argv[3]), int(sys.argv[4])
        os.makedirs(out, exist_ok=True)
        rows = scene(w, h, 3)
        # A textured lower half, so that decoding is real work and not only memory.
        for y in range(h // 2, h):
            rows[y] = bytes(c for x in range(w) for c in (
                (x * 3 + y * 5 + ((x * y) >> 6)) & 255, (x ^ y) & 255, ((x + y) * 7 >> 2) & 255))
        png(os.path.join(out, "big-a.png"), w, h, rows)
        png(os.path.join(out, "big-b.png"), w, h, edit(rows, w, h, 5))


if __name__ == "__main__":
    main()
