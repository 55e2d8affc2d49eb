"""The noise rules written out plainly from their statement (the README's
"Rendering noise" section), slow and simple, as a model to check the program
against on random pictures. Pictures are lists of rows of (r, g, b, a)."""


def over_white(px):
    r, g, b, a = px
    if a == 255:
        return (float(r), float(g), float(b))
    return tuple(255.0 + float((c - 255) * a) / 255.0 for c in (r, g, b))


def luma(c):
    return c[0] * 0.29889531 + c[1] * 0.58662247 + c[2] * 0.11448223


def distance(a, b):
    p, q = over_white(a), over_white(b)
    dy = luma(p) - luma(q)
    di = (p[0] * 0.59597799 - p[1] * 0.27417610 - p[2] * 0.32180189) - \
         (q[0] * 0.59597799 - q[1] * 0.27417610 - q[2] * 0.32180189)
    dq = (p[0] * 0.21147017 - p[1] * 0.52261711 + p[2] * 0.31114694) - \
         (q[0] * 0.21147017 - q[1] * 0.52261711 + q[2] * 0.31114694)
    return 0.5053 * dy * dy + 0.299 * di * di + 0.1957 * dq * dq


def differs(a, b, threshold=None, tolerance=2):
    if a == b:
        return False
    if threshold is not None:
        return distance(a, b) > 35215.0 * threshold * threshold
    return max(abs(x - y) for x, y in zip(a, b)) > tolerance


def block(img, x, y):
    """The neighbours of (x, y), column by column, and whether it is on the border."""
    h, w = len(img), len(img[0])
    cells = [(nx, ny) for nx in range(max(x - 1, 0), min(x + 1, w - 1) + 1)
             for ny in range(max(y - 1, 0), min(y + 1, h - 1) + 1) if (nx, ny) != (x, y)]
    return cells, x in (0, w - 1) or y in (0, h - 1)


def flat(img, x, y):
    cells, border = block(img, x, y)
    equal = 1 if border else 0
    for nx, ny in cells:
        if img[ny][nx] == img[y][x]:
            equal += 1
            if equal > 2:
                return True
    return False


def antialiased(a, b, x, y):
    cells, border = block(a, x, y)
    equal = 1 if border else 0
    low = high = 0.0
    low_at = high_at = None
    for nx, ny in cells:
        d = 0.0 if a[ny][nx] == a[y][x] else luma(over_white(a[y][x])) - luma(over_white(a[ny][nx]))
        if d == 0:
            equal += 1
            if equal > 2:
                return False
        elif d < low:
            low, low_at = d, (nx, ny)
        elif d > high:
            high, high_at = d, (nx, ny)
    if low == 0 or high == 0:
        return False
    return (flat(a, *low_at) and flat(b, *low_at)) or (flat(a, *high_at) and flat(b, *high_at))


def found_near(px, img, x, y, reach, threshold, tolerance):
    h, w = len(img), len(img[0])
    return any(not differs(px, img[ny][nx], threshold, tolerance)
               for ny in range(max(y - reach, 0), min(y + reach, h - 1) + 1)
               for nx in range(max(x - reach, 0), min(x + reach, w - 1) + 1))


def classify(a, b, threshold=None, tolerance=2, antialiasing=False, shift=0):
    """{(x, y): 'counted' | 'antialiased' | 'shifted'} of the pixels that differ."""
    out = {}
    for y in range(len(a)):
        for x in range(len(a[0])):
            if not differs(a[y][x], b[y][x], threshold, tolerance):
                continue
            if antialiasing and (antialiased(a, b, x, y) or antialiased(b, a, x, y)):
                out[(x, y)] = "antialiased"
            elif shift and found_near(a[y][x], b, x, y, shift, threshold, tolerance) and \
                    found_near(b[y][x], a, x, y, shift, threshold, tolerance):
                out[(x, y)] = "shifted"
            else:
                out[(x, y)] = "counted"
    return out


def regions(classes):
    """The 8-connected regions of the counted pixels, largest first, ties in reading order of their first pixel."""
    counted = sorted((p for p, c in classes.items() if c == "counted"), key=lambda p: (p[1], p[0]))
    seen, found = set(), []
    for start in counted:
        if start in seen:
            continue
        seen.add(start)
        stack, pixels = [start], []
        while stack:
            x, y = stack.pop()
            pixels.append((x, y))
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    q = (x + dx, y + dy)
                    if classes.get(q) == "counted" and q not in seen:
                        seen.add(q)
                        stack.append(q)
        xs, ys = [p[0] for p in pixels], [p[1] for p in pixels]
        found.append({"x": min(xs), "y": min(ys), "width": max(xs) - min(xs) + 1, "height": max(ys) - min(ys) + 1,
                      "pixels": len(pixels)})
    return sorted(found, key=lambda r: -r["pixels"])  # stable: reading order on a tie
