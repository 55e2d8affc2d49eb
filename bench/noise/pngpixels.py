"""Reads the pixels of a PNG with the standard library alone (8-bit greyscale, grey + alpha,
RGB, RGBA or palette; not interlaced), which is what Chromium's screenshots are. Used to
check that two font configurations give different pixels without needing the CLI."""
import functools
import struct
import zlib

FRINGE = 16
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


@functools.lru_cache(maxsize=4)
def read_rgb(path):
    """Returns (width, height, bytes of RGB triples, row after row)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % path)
    pos, idat, palette = 8, [], None
    width = height = depth = ctype = interlace = None
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if tag == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif tag == b"PLTE":
            palette = body
        elif tag == b"IDAT":
            idat.append(body)
        elif tag == b"IEND":
            break
    if depth != 8 or interlace or ctype not in CHANNELS:
        raise ValueError("%s: only 8-bit, non-interlaced PNG is read here" % path)
    n = CHANNELS[ctype]
    raw = zlib.decompress(b"".join(idat))
    stride = width * n
    prev = bytearray(stride)
    out = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(n, stride):
                row[i] = (row[i] + row[i - n]) & 255
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prev[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = row[i - n] if i >= n else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - n] if i >= n else 0
                b, c = prev[i], prev[i - n] if i >= n else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = row
        if n == 3:
            out += row
        elif n == 4:
            for i in range(0, stride, 4):
                out += row[i:i + 3]
        elif n == 2:
            for i in range(0, stride, 2):
                out += bytes((row[i],)) * 3
        elif ctype == 0:
            for v in row:
                out += bytes((v,)) * 3
        else:
            for v in row:
                out += palette[3 * v:3 * v + 3]
    return width, height, bytes(out)


def compare(path_a, path_b):
    """Returns a summary of two same-size images: pixels that differ at all, pixels where some
    channel differs by more than 2, and in each image the pixels whose channels spread by more
    than FRINGE (largest minus smallest of R, G, B). The pages' text and backgrounds are near
    grey, so such pixels are links, coloured bars and the colour fringes of subpixel text."""
    wa, ha, a = read_rgb(path_a)
    wb, hb, b = read_rgb(path_b)
    if (wa, ha) != (wb, hb):
        return dict(size_a=(wa, ha), size_b=(wb, hb))
    any_diff = over2 = col_a = col_b = 0
    for i in range(0, len(a), 3):
        pa, pb = a[i:i + 3], b[i:i + 3]
        if pa != pb:
            any_diff += 1
            if max(abs(pa[0] - pb[0]), abs(pa[1] - pb[1]), abs(pa[2] - pb[2])) > 2:
                over2 += 1
        if max(pa) - min(pa) > FRINGE:
            col_a += 1
        if max(pb) - min(pb) > FRINGE:
            col_b += 1
    return dict(size=(wa, ha), differing=any_diff, over_2=over2, coloured_a=col_a, coloured_b=col_b)
