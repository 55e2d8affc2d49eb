#!/usr/bin/env python3
"""Wall-clock figures of the command-line host (run from the repository root):

    python3 bench/cli/run.py [BEFORE_CLI]

(a) a batch of 200 screenshot-sized PNG pairs (1280 x 800, a quarter of them
    changed) at --jobs 2, with --diff-only-changed; BEFORE_CLI (an earlier
    build of ranvique) runs the same list with a difference image for every
    pair, the closest it has;
(b) `ranvique diff` and `ranvique stats` on a 12-megapixel PNG pair, against
    decoding both files one after the other.
Each figure is the fastest of several runs. Images go to build/bench-cli.
"""
import os
import subprocess
import sys
import time

ROOT = os.getcwd()
DATA = os.path.join(ROOT, "build", "bench-cli")
CLI = os.path.join(ROOT, "build", "release", "cli", "ranvique")
STB = os.path.join(ROOT, "third_party", "stb", "include")


def fastest(cmd, runs=5, **kw):
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        d = time.perf_counter() - t
        best = d if best is None or d < best else best
    return best


def main():
    before = sys.argv[1] if len(sys.argv) > 1 else None
    here = os.path.dirname(os.path.abspath(__file__))
    suite = os.path.join(DATA, "suite-200")
    if not os.path.exists(os.path.join(suite, "pairs.tsv")):
        subprocess.run([sys.executable, os.path.join(ROOT, "dirs", "bench", "make_suite.py"), suite, "--pairs", "200"],
                       check=True)
    if not os.path.exists(os.path.join(DATA, "big-b.png")):
        subprocess.run([sys.executable, os.path.join(here, "make_large_pair.py"), DATA, "4000", "3000"], check=True)
    decoder = os.path.join(DATA, "decode_files")
    inc = STB if os.path.isdir(STB) else "/usr/include/stb"
    subprocess.run(["g++", "-O3", "-ffp-contract=off", "-I", inc, os.path.join(here, "decode_files.cpp"), "-o",
                    decoder], check=True)

    lst = os.path.join(suite, "pairs.tsv")
    print("(a) batch of 200 pairs of 1280x800 PNG, --jobs 2")
    after = fastest([CLI, "batch", "--jobs", "2", "--diff-only-changed", lst], runs=3)
    print("  ranvique batch --diff-only-changed: %.2f s" % after)
    every = fastest([CLI, "batch", "--jobs", "2", lst], runs=3)
    print("  ranvique batch, a diff for every pair: %.2f s" % every)
    if before:
        b = fastest([before, "batch", "--jobs", "2", lst], runs=3)
        print("  before: batch, a diff for every pair: %.2f s (%.2fx the time of --diff-only-changed)" % (b, b / after))

    a, b = os.path.join(DATA, "big-a.png"), os.path.join(DATA, "big-b.png")
    out = os.path.join(DATA, "big-diff.png")
    print("(b) 12-megapixel PNG pair (4000x3000)")
    dec = fastest([decoder, a, b])
    print("  decoding both, one after the other: %.3f s" % dec)
    for name, cmd in (("stats", [CLI, "stats", a, b]), ("diff", [CLI, "diff", a, b, out])):
        t = fastest(cmd)
        print("  ranvique %s: %.3f s = %.2f x the two decodes" % (name, t, t / dec))
        if before:
            t = fastest([before] + cmd[1:])
            print("  before: ranvique %s: %.3f s = %.2f x the two decodes" % (name, t, t / dec))


if __name__ == "__main__":
    main()
