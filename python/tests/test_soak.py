"""Soak: 10,000 comparisons from 8 threads in one process, damaged files
among them. Every call must give the answer it gives alone, and the resident
size at the end must stay within 5% of that after the first 1,000 calls (a
leak of a few hundred bytes a call would show). Prints both sizes."""

import ctypes
import os
from concurrent.futures import ThreadPoolExecutor

import ranvique

CALLS, WARM_UP, THREADS = 10_000, 1_000, 8


def resident_kib():
    """Anonymous resident memory (not the code and files mapped in, which grow
    as code paths are first run), after the allocator has handed back what it
    holds free: what the process really keeps."""
    ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("RssAnon:"))


def outcome(pair):
    kind, a, b = pair
    try:
        if kind == "phash":
            return ("hash", ranvique.phash(a))
        return ("result", ranvique.compare(a, b, tolerance=3))
    except ranvique.RanviqueError as e:
        return ("error", e.message)


def test_ten_thousand_calls_on_eight_threads_keep_their_answers_and_memory_flat(images, tmp_path):
    broken = str(tmp_path / "cut.png")
    with open(images["png"], "rb") as f:
        data = f.read()
    with open(broken, "wb") as f:
        f.write(data[: len(data) // 2])
    pairs = [("compare", images["base"], images["spots"]), ("compare", images["png"], images["png_dim"]),
             ("compare", images["base"], images["big"]), ("compare", images["base"], images["broken"]),
             ("compare", images["missing"], images["base"]), ("compare", broken, images["png"]),
             ("compare", images["png_alpha"], images["tall"]), ("phash", images["png"], None),
             ("phash", images["empty"], None), ("compare", images["base"], images["copy"])]
    expected = [outcome(p) for p in pairs]
    assert {e[0] for e in expected} == {"result", "error", "hash"}
    wrong = []

    def check(i):
        k = i % len(pairs)
        got = outcome(pairs[k])
        if got != expected[k]:
            wrong.append((i, got, expected[k]))

    def run(first, last):
        # In blocks, so that the executor's own queue of futures stays small.
        for block in range(first, last, 100):
            list(pool.map(check, range(block, min(block + 100, last))))

    with ThreadPoolExecutor(THREADS) as pool:
        run(0, WARM_UP)
        after_warm_up = resident_kib()
        run(WARM_UP, CALLS)
        at_end = resident_kib()
    print("resident after %d calls: %d KiB; after %d: %d KiB" % (WARM_UP, after_warm_up, CALLS, at_end))
    assert wrong == []
    assert at_end <= after_warm_up * 1.05
