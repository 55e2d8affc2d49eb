#!/usr/bin/env python3
"""Writes a screenshot-like folder suite for timing `ranvique dirs`: OUT/baseline and OUT/actual with
N pairs of W x H PNG files (default 1,000 pairs of 1280x800), a quarter of them with a small edit; the
other three quarters are byte-identical copies, as the unchanged screenshots of a real suite are.
Also writes OUT/pairs.tsv, the same pairs as a batch list (diff outputs under OUT/batch-diffs).

    python3 dirs/bench/make_suite.py OUT [--pairs N] [--width W] [--height H]

Deterministic: the same arguments give the same files. Single-threaded and light on memory."""

import argparse
import os
import random
import struct
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, rows):
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def screen(width, height, rng):
    """Rows of a page-like screenshot: a header bar, a side bar, text lines as dark dashes, a few boxes."""
    bg = bytes((250, 250, 252))
    header = bytes(rng.choice([(33, 37, 41), (25, 118, 210), (46, 125, 50)]))
    side_w = rng.randrange(160, 280)
    side = bytes((236, 239, 243)) * side_w
    rows = []
    line_cache = {}
    for y in range(height):
        if y < 56:
            rows.append(header * width)
            continue
        band = (y - 56) // 22
        in_text = (y - 56) % 22 < 12
        key = (band % 7, in_text)
        if key not in line_cache:
            row = bytearray(side + bg * (width - side_w))
            if in_text:
                x = side_w + 24
                lr = random.Random(band % 7)
                while x < width - 40:
                    w = min(lr.randrange(20, 90), width - 40 - x)
                    row[3 * x:3 * (x + w)] = bytes((60, 64, 72)) * w
                    x += w + lr.randrange(6, 14)
            line_cache[key] = bytes(row)
        rows.append(line_cache[key])
    assert all(len(r) == 3 * width for r in rows)
    for _ in range(3):  # coloured boxes (images, buttons)
        bx, by = rng.randrange(side_w, width - 200), rng.randrange(80, height - 120)
        bw, bh = rng.randrange(60, 200), rng.randrange(30, 120)
        colour = bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256)))
        for y in range(by, by + bh):
            r = bytearray(rows[y])
            r[3 * bx:3 * (bx + bw)] = colour * bw
            rows[y] = bytes(r)
    return rows


def edit(rows, width, height, rng):
    """A small change: a 40 x 14 patch of another colour somewhere on the page."""
    rows = list(rows)
    x, y = rng.randrange(0, width - 40), rng.randrange(60, height - 14)
    for yy in range(y, y + 14):
        r = bytearray(rows[yy])
        r[3 * x:3 * (x + 40)] = bytes((220, 40, 40)) * 40
        rows[yy] = bytes(r)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--pairs", type=int, default=1000)
    ap.add_argument("--width", type=int, default=1280)
    ap.add_argument("--height", type=int, default=800)
    a = ap.parse_args()
    base_dir, act_dir = os.path.join(a.out, "baseline"), os.path.join(a.out, "actual")
    diffs = os.path.join(a.out, "batch-diffs")
    os.makedirs(diffs, exist_ok=True)
    lines = []
    for i in range(a.pairs):
        rng = random.Random(i)
        rel = os.path.join("area%02d" % (i % 20), "screen-%04d.png" % i)
        rows = screen(a.width, a.height, rng)
        data = png(a.width, a.height, rows)
        changed = i % 4 == 3
        other = png(a.width, a.height, edit(rows, a.width, a.height, rng)) if changed else data
        for top, content in ((base_dir, data), (act_dir, other)):
            path = os.path.join(top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        lines.append("%s\t%s\t%s\n" % (os.path.join(base_dir, rel), os.path.join(act_dir, rel),
                                       os.path.join(diffs, "%04d.png" % i)))
    with open(os.path.join(a.out, "pairs.tsv"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
