"""Many threads at once: every call gets its own result and its own message."""

import os
from concurrent.futures import ThreadPoolExecutor

import pytest

import imagefiles
import ranvique

PAIRS = 200


@pytest.fixture(scope="module")
def workload(tmp_path_factory, reference):
    """200 pairs: copies with their own red spots, and every tenth pair with a
    damaged or missing file of its own name; the expected answer of each
    comes from the exported library, one call at a time."""
    folder = str(tmp_path_factory.mktemp("threads"))
    w, h = 24, 16
    base = imagefiles.pattern(w, h)
    primary = imagefiles.write_ppm(os.path.join(folder, "primary.ppm"), w, h, base)
    broken = b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR" + b"\x00" * 5
    jobs = []
    for n in range(PAIRS):
        if n % 20 == 3:
            second = os.path.join(folder, "broken-%03d.png" % n)
            with open(second, "wb") as f:
                f.write(broken)
        elif n % 20 == 13:
            second = os.path.join(folder, "missing-%03d.ppm" % n)
        else:
            spots = [(n * 7 + k * 29) % (w * h) for k in range(n % 9)]
            second = imagefiles.write_ppm(os.path.join(folder, "second-%03d.ppm" % n), w, h,
                                          imagefiles.with_red(base, spots))
        jobs.append((primary, second, reference.stats(primary, second), reference.similarity(primary, second),
                     reference.perceptual(primary, second)))
    return jobs


def answer(job):
    """What one call of each kind gives, failures as ("error", function, message)."""
    primary, second = job[0], job[1]
    out = []
    for call in (lambda: ranvique.stats(primary, second), lambda: ranvique.similarity(primary, second),
                 lambda: ranvique.perceptual(primary, second), lambda: ranvique.compare(primary, second)):
        try:
            out.append(call())
        except ranvique.RanviqueError as e:
            out.append(("error", e.function, e.message))
    return out


def expected(job):
    primary, second, s, sim, perc = job
    if isinstance(s, tuple):
        return [("error", "stats", s[1]), ("error", "similarity", sim[1]), ("error", "perceptual", perc[1]),
                ("error", "compare", s[1])]
    return [ranvique.Stats(s["identical"], s["similarity"], s["different_pixels"], s["total_pixels"]), sim, perc,
            (s["identical"], sim, s["different_pixels"], s["total_pixels"], perc)]


def test_eight_threads_over_two_hundred_pairs(workload):
    with ThreadPoolExecutor(max_workers=8) as pool:
        answers = list(pool.map(answer, workload))
    failures = 0
    for job, got in zip(workload, answers):
        want = expected(job)
        if isinstance(got[3], ranvique.Comparison):
            c = got[3]
            got[3] = (c.identical, c.similarity, c.different_pixels, c.total_pixels, c.perceptual)
        else:
            failures += 1
            assert os.path.basename(job[1]) in got[3][2]
        assert got == want, job[1]
    assert failures == 20


def test_the_interpreter_lock_is_released_inside_a_call(tmp_path):
    """A Python thread runs while another is inside a call (see progress_during)."""
    w, h = 1600, 1200
    big = str(tmp_path / "big.ppm")
    with open(big, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(range(48, 96)) * (w * h * 3 // 48))
    progress, _ = imagefiles.progress_during(lambda: ranvique.compare(big, big))
    assert progress[-1] > 0, progress
