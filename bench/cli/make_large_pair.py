#!/usr/bin/env python3
"""Writes a large screenshot-like PNG pair for the command-line benchmarks:

    make_large_pair.py DIR WIDTH HEIGHT    DIR/big-a.png and DIR/big-b.png (with a small edit)

A page (header bar, lines of 'text') whose lower half is a textured picture,
so that decoding is real work and not only memory. Only the standard library.
"""
import os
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


def page(width, height):
    bg, header, ink = bytes((245, 246, 250)) * width, bytes((30, 60, 120)) * width, bytes((40, 40, 48))
    rows = []
    for y in range(height):
        if y < height // 12:
            rows.append(header)
        elif y < height // 2:
            row = bytearray(bg)
            if y % 18 < 11:
                x, k = width // 10, y // 18
                while x < width * 9 // 10:
                    end = min(x + 6 + (k * 7919) % 40, width * 9 // 10)
                    row[3 * x:3 * end] = ink * (end - x)
                    x, k = end + 8, k + 1
            rows.append(bytes(row))
        else:
            rows.append(bytes(c for x in range(width) for c in (
                (x * 3 + y * 5 + ((x * y) >> 6)) & 255, (x ^ y) & 255, ((x + y) * 7 >> 2) & 255)))
    return rows


def main():
    out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    rows = page(w, h)
    png(os.path.join(out, "big-a.png"), w, h, rows)
    x0, y0 = w // 3, h // 4
    for y in range(y0, y0 + 24):
        r = bytearray(rows[y])
        r[3 * x0:3 * (x0 + 64)] = bytes((220, 60, 40)) * 64
        rows[y] = bytes(r)
    png(os.path.join(out, "big-b.png"), w, h, rows)


if __name__ == "__main__":
    main()
