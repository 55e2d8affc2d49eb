"""Fixture folders for the folder comparison: tiny PNG files written in code."""

import os
import struct
import zlib


def png_bytes(width, height, pixels):
    """An 8-bit RGB PNG of (r, g, b) pixels, row by row."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for r, g, b in pixels[y * width:(y + 1) * width]:
            raw += bytes((r, g, b))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


def pattern(width, height, seed=0):
    return [((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), (x * 7 + y * 13 + seed) % 256)
            for y in range(height) for x in range(width)]


def with_red(pixels, indexes):
    out = list(pixels)
    for i in indexes:
        out[i] = (255, 0, 0)
    return out


W, H = 16, 8
BASE = pattern(W, H)
SPOTS = with_red(BASE, [0, 17, 34, 51, 68])  # 5 pixels differ: similarity 98.72, perceptual 98.4375
BROKEN = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + b"\x00" * 5

# Names that a report must show as text: spaces, markup, non-ASCII, a byte that is not UTF-8.
XSS = "<img src=x onerror=alert(1)>.png"
SPACE = "with space & 'quotes'.png"
UNICODE = "ünïcödé.png"
LATIN1 = b"caf\xe9.png"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_suite(root):
    """baseline/ and actual/ under root; returns {relative path (bytes): expected status}."""
    base = os.path.join(os.fsencode(root), b"baseline")
    act = os.path.join(os.fsencode(root), b"actual")
    same = png_bytes(W, H, BASE)
    spots = png_bytes(W, H, SPOTS)
    expected = {}

    def pair(rel, b, a, status):
        rel = os.fsencode(rel)
        if b is not None:
            write(os.path.join(base, rel), b)
        if a is not None:
            write(os.path.join(act, rel), a)
        expected[rel] = status

    pair("same.png", same, same, "passed")
    pair("sub/deeper/changed.png", same, spots, "changed")
    pair("new.png", None, same, "new")
    pair("gone.png", same, None, "deleted")
    pair("broken.png", same, BROKEN, "error")
    pair(XSS, same, spots, "changed")
    pair(SPACE, same, same, "passed")
    pair(UNICODE, same, same, "passed")
    pair(LATIN1, same, same, "passed")
    # Files that do not count: other extensions.
    write(os.path.join(base, b"notes.txt"), b"not an image")
    write(os.path.join(act, b"notes.txt"), b"changed text")
    return base, act, expected
