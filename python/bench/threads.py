"""Threads against the compiled module: 200 screenshot-sized PNG pairs.

    PYTHONPATH=build/release/python RANVIQUE_LIBRARY=build/release/libquillmar-ranvique.so \\
        python3 python/bench/threads.py [--pairs 200] [--folder /tmp/ranvique-bench-threads]

Times ranvique.compare over the pairs on a ThreadPoolExecutor of 1 and of 2
workers, and, for the same pairs, the former ctypes binding (its source is
read from git history, the library from RANVIQUE_LIBRARY) answering the same
questions with stats and perceptual, on 1 and 2 workers. The images are made
here (1280 x 800 RGBA, flat areas and text-like stripes as in screenshots)
and kept in the folder for the next run; nothing is committed.
"""

import argparse
import importlib.util
import os
import struct
import subprocess
import sys
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

import ranvique

WIDTH, HEIGHT = 1280, 800
BASES = 20


def png(path, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def px(r, g, b):
    return bytes((r, g, b, 255))


def screenshot(seed):
    """Rows of a page: a header bar, a side bar, lines of 'text' of varying length."""
    bg, bar, side, ink = px(250, 250, 250), px(30 + seed * 5 % 200, 60, 120), px(235, 238, 242), px(40, 40, 40)
    rows = []
    for y in range(HEIGHT):
        if y < 56:
            rows.append(bar * WIDTH)
            continue
        left = side * 220
        line = (y - 56) % 22
        if 6 <= line < 16:
            n = (y * 31 + seed * 17) % 61
            words = b"".join(ink * (20 + (n + k * 7) % 40) + bg * 8 for k in range(8 + n % 9))
            body = (bg * 40 + words)[:(WIDTH - 220) * 4]
            body += bg * (WIDTH - 220 - len(body) // 4)
        else:
            body = bg * (WIDTH - 220)
        rows.append(left + body)
    return rows


def changed(rows, n):
    """A copy with a box drawn where n says (a moved button, a new badge)."""
    rows = list(rows)
    x0, y0 = 300 + (n * 97) % 800, 80 + (n * 53) % 600
    colour = px(200, (n * 40) % 256, 60)
    for y in range(y0, y0 + 40 + n % 60):
        r = rows[y]
        rows[y] = r[:x0 * 4] + colour * 120 + r[(x0 + 120) * 4:]
    return rows


def make_pairs(folder, count):
    os.makedirs(folder, exist_ok=True)
    bases = {}
    pairs = []
    for n in range(count):
        b = n % BASES
        primary = os.path.join(folder, "base-%02d.png" % b)
        secondary = os.path.join(folder, "shot-%03d.png" % n)
        if not os.path.exists(primary) or not os.path.exists(secondary):
            if b not in bases:
                bases[b] = screenshot(b)
                png(primary, bases[b])
            png(secondary, changed(bases[b], n))
        pairs.append((primary, secondary))
    return pairs


def load_ctypes_binding():
    """The former ctypes package: the file as it was before the commit that took ctypes out."""
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.abspath(__file__)), check=True).stdout.strip()
    commit = subprocess.run(["git", "log", "-1", "--format=%H", "-S", "import ctypes", "--",
                             "python/ranvique/__init__.py"], capture_output=True, text=True, cwd=root,
                            check=True).stdout.strip()
    source = subprocess.run(["git", "show", "%s^:python/ranvique/__init__.py" % commit], capture_output=True,
                            text=True, cwd=root, check=True).stdout
    spec = importlib.util.spec_from_loader("ranvique_ctypes", loader=None)
    module = importlib.util.module_from_spec(spec)
    exec(compile(source, "ranvique_ctypes/__init__.py", "exec"), module.__dict__)
    return module, "before " + commit[:10]


def timed(workers, function, pairs, repeats):
    """Best wall time of the repeats, the processor time of that run over its
    wall time (how many cores were busy), and the results."""
    best = None
    for _ in range(repeats):
        cpu, start = time.process_time(), time.perf_counter()
        with ThreadPoolExecutor(max_workers=workers) as pool:
            results = list(pool.map(function, pairs))
        elapsed, used = time.perf_counter() - start, time.process_time() - cpu
        if best is None or elapsed < best[0]:
            best = (elapsed, used / elapsed)
    return best, results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=200)
    ap.add_argument("--folder", default="/tmp/ranvique-bench-threads")
    ap.add_argument("--repeats", type=int, default=2)
    args = ap.parse_args()

    pairs = make_pairs(args.folder, args.pairs)
    load = os.getloadavg()
    print("%d pairs of %dx%d PNGs in %s; %d processors; module %s" % (
        len(pairs), WIDTH, HEIGHT, args.folder, os.cpu_count(), ranvique.library_path()))

    rows = []
    new = lambda p: ranvique.compare(*p)  # noqa: E731
    t1, r1 = timed(1, new, pairs, args.repeats)
    t2, r2 = timed(2, new, pairs, args.repeats)
    assert r1 == r2
    rows += [("compare (compiled module)", 1, t1), ("compare (compiled module)", 2, t2)]

    if os.environ.get("RANVIQUE_LIBRARY"):
        old, commit = load_ctypes_binding()
        both = lambda p: (old.stats(*p), old.perceptual(*p))  # noqa: E731
        o1, q1 = timed(1, both, pairs, args.repeats)
        o2, q2 = timed(2, both, pairs, args.repeats)
        assert q1 == q2
        for (s, perc), c in zip(q1, r1):
            assert (s.identical, s.different_pixels, s.total_pixels, perc) == (
                c.identical, c.different_pixels, c.total_pixels, c.perceptual)
        rows += [("stats + perceptual (ctypes, %s)" % commit, 1, o1),
                 ("stats + perceptual (ctypes, %s)" % commit, 2, o2)]
    else:
        print("RANVIQUE_LIBRARY not set: the ctypes binding is left out")

    print("load average before: %.2f %.2f %.2f" % load)
    print("| binding | workers | seconds | pairs/s | speed-up over 1 worker | cores busy |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    one = {}
    for name, workers, (t, busy) in rows:
        one.setdefault(name, t)
        print("| %s | %d | %.2f | %.1f | %.2fx | %.2f |" % (name, workers, t, len(pairs) / t, one[name] / t, busy))
    if len(rows) == 4:
        print("compare on 2 workers against ctypes stats+perceptual on 1: %.2fx" % (rows[2][2][0] / rows[1][2][0]))


if __name__ == "__main__":
    sys.exit(main())
