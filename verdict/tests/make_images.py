#!/usr/bin/env python3
"""Writes the small PNG files of the verdict cases (cases.json) into images/.

The images are committed; this script says how they were made. Plain zlib,
no imaging package: 8-bit RGBA, no filter.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def base(x, y):
    # A soft gradient with a dark square: enough structure for the perceptual hash.
    if 4 <= x < 10 and 4 <= y < 10:
        return (20, 30, 40, 255)
    return (10 * x, 8 * y, 120, 255)


def edge(shift):
    """White with a black 8x8 square at 4 + shift, 4."""
    def pixel(x, y):
        inside = 4 + shift <= x < 12 + shift and 4 <= y < 12
        return (0, 0, 0, 255) if inside else (255, 255, 255, 255)
    return pixel


def main():
    out = os.path.join(HERE, "images")
    os.makedirs(out, exist_ok=True)
    png(os.path.join(out, "base.png"), 16, 16, base)
    # One pixel off by 40 in red.
    png(os.path.join(out, "one-pixel.png"), 16, 16,
        lambda x, y: (base(x, y)[0] + 40,) + base(x, y)[1:] if (x, y) == (1, 1) else base(x, y))
    # The square moved three pixels right: many pixels differ, the picture is alike.
    png(os.path.join(out, "moved.png"), 16, 16,
        lambda x, y: (20, 30, 40, 255) if 7 <= x < 13 and 4 <= y < 10 else (10 * x, 8 * y, 120, 255))
    # The colours turned around: another picture.
    png(os.path.join(out, "inverted.png"), 16, 16, lambda x, y: tuple(255 - c for c in base(x, y)[:3]) + (255,))
    # Half the size.
    png(os.path.join(out, "half.png"), 8, 8, lambda x, y: base(2 * x, 2 * y))
    # The rendering-noise cases.
    # A faint change: a 4x4 patch of the gradient 6 bluer, beyond the channel
    # tolerance but far below any perceptual threshold worth the name.
    png(os.path.join(out, "faint.png"), 16, 16,
        lambda x, y: base(x, y)[:2] + (base(x, y)[2] + 6, 255) if 11 <= x < 15 and 11 <= y < 15 else base(x, y))
    # A black square on white, the same with its right edge smoothed by a
    # grey column just outside it, and the square moved one pixel right.
    png(os.path.join(out, "edge.png"), 16, 16, edge(0))
    png(os.path.join(out, "edge-smooth.png"), 16, 16,
        lambda x, y: (128, 128, 128, 255) if x == 12 and 4 <= y < 12 else edge(0)(x, y))
    png(os.path.join(out, "edge-moved.png"), 16, 16, edge(1))
    # The base image on a wider canvas whose added columns are transparent
    # black: padded onto one canvas, the two are equal pixel for pixel.
    png(os.path.join(out, "wide.png"), 20, 16, lambda x, y: base(x, y) if x < 16 else (0, 0, 0, 0))


if __name__ == "__main__":
    main()
