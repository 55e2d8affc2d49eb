#!/usr/bin/env python3
"""Wall-clock figures of the command-line host on a screenshot-suite workload, for one or
more builds of `ranvique` side by side (run from the repository root):

    python3 bench/cli/run.py [--runs N] [--pairs N] [--out FILE] [--options="OPTS"]... [LABEL=]CLI ...

Without a CLI it times build/release/cli/ranvique. The workload is made here (once, into
build/bench-cli; --data elsewhere) by dirs/bench/make_suite.py: N pairs (default 200) of
1280 x 800 PNG screenshots, a quarter of them with a small edit and the other three quarters
byte-identical copies, as a real suite's unchanged screenshots are; and by make_large_pair.py:
a 4000 x 3000 pair. Figures, each for every CLI:

  (a) `batch --jobs 2 --diff-only-changed` of the whole suite, a diff path on every line;
  (b) the same command on the changed pairs alone;
  (c) writing one 1280 x 800 difference image: `diff` of one changed pair minus `stats` of
      the same pair (both decode and compare the same way; the difference is the drawing
      and the encoding of the image, and writing it out);
  (d) `diff` of the 12-megapixel pair against decoding both files one after the other
      (bench/cli/decode_files.cpp, stb_image built with -O3), as a ratio; `stats` of the
      pair beside it;
  (e) the peak resident memory (max RSS of the process) of (d).
  --big WxH sets the size of the large pair of (d) and (e) (default 4000 x 3000).

Every timing is the median of the runs (wall clock; the CPU time, user + system, of the
same runs is shown beside it); the CLIs take turns within each round so that load on a
shared machine falls on all of them alike. Before timing, each CLI's batch answers are
checked against the first CLI's (a field that only says the pixels were not decoded is set
aside). --quick runs a tiny workload once: a check that the script works, not a figure.

--options="OPTS" (repeatable) adds, for every CLI, a column that passes OPTS (split as a shell
would) to each of its commands, beside the column of the CLI's default rule; a closing line then
gives each such column's time against the default column of the same CLI (wall clock, and CPU
time, which a busy machine disturbs less), for (a), (b), (d) and `stats` of the large pair. E.g. `--options="--threshold 0.1 --antialiasing"` measures what the
options cost on the same build and workload. The batch answers of a column are checked only
against those of the first CLI with the same options (other options give other counts).
"""
import argparse
import json
import os
import platform
import shlex
import statistics
import subprocess
import sys
import time

ROOT = os.getcwd()
HERE = os.path.dirname(os.path.abspath(__file__))
STB = os.path.join(ROOT, "third_party", "stb", "include")
UNDECODED_FIELDS = ("decoded",)


def measure(cmd):
    """Runs cmd once; returns (wall s, CPU s, max RSS KiB, exit status, stdout)."""
    t = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, use = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, use.ru_utime + use.ru_stime, use.ru_maxrss, proc.returncode, out


class Series:
    def __init__(self):
        self.wall, self.cpu, self.rss = [], [], []

    def add(self, wall, cpu, rss):
        self.wall.append(wall)
        self.cpu.append(cpu)
        self.rss.append(rss)

    def med(self):
        return statistics.median(self.wall), statistics.median(self.cpu), statistics.median(self.rss)


def timed(jobs, runs, expect=(0, 1)):
    """jobs: list of (key, cmd). Runs every job once per round, round after round; returns key -> Series."""
    res = {key: Series() for key, _ in jobs}
    for _ in range(runs):
        for key, cmd in jobs:
            wall, cpu, rss, code, _ = measure(cmd)
            if code not in expect:
                sys.exit("bench: %s exited with %d" % (" ".join(cmd), code))
            res[key].add(wall, cpu, rss)
    return res


def batch_answers(cli, lst, opts=()):
    cmd = [cli, "batch", "--jobs", "2", "--diff-only-changed", lst] + list(opts)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    code, out = proc.returncode, proc.stdout
    if code not in (0, 1):
        sys.exit("bench: %s exited with %d: %s" % (" ".join(cmd), code,
                                                    proc.stderr.decode(errors="replace").strip()))
    rows = []
    for line in out.decode().splitlines():
        row = json.loads(line)
        if "error" in row:
            sys.exit("bench: %s: line %s: %s" % (cli, row.get("line"), row["error"]))
        rows.append({k: v for k, v in row.items() if k not in UNDECODED_FIELDS})
    return rows


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def processor():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def prepare(data, pairs, width, height, big_w, big_h):
    suite = os.path.join(data, "suite-%d-%dx%d" % (pairs, width, height))
    lst = os.path.join(suite, "pairs.tsv")
    if not os.path.exists(lst):
        subprocess.run([sys.executable, os.path.join(ROOT, "dirs", "bench", "make_suite.py"), suite,
                        "--pairs", str(pairs), "--width", str(width), "--height", str(height)], check=True)
    changed, identical = [], 0
    with open(lst) as f:
        lines = f.readlines()
    for line in lines:
        a, b = line.split("\t")[:2]
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() == fb.read():
                identical += 1
            else:
                changed.append(line)
    changed_lst = os.path.join(suite, "changed.tsv")
    with open(changed_lst, "w") as f:
        f.writelines(changed)
    big = os.path.join(data, "big-%dx%d" % (big_w, big_h))
    if not os.path.exists(os.path.join(big, "big-b.png")):
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_pair.py"), big, str(big_w), str(big_h)],
                       check=True)
    decoder = os.path.join(data, "decode_files")
    src = os.path.join(HERE, "decode_files.cpp")
    if not os.path.exists(decoder) or os.path.getmtime(decoder) < os.path.getmtime(src):
        inc = STB if os.path.isdir(STB) else "/usr/include/stb"
        subprocess.run(["g++", "-O3", "-ffp-contract=off", "-I", inc, src, "-o", decoder], check=True)
    one = changed[0].split("\t")[:2]
    return dict(suite=lst, changed=changed_lst, n=len(lines), n_changed=len(changed), n_identical=identical,
                one=one, big=(os.path.join(big, "big-a.png"), os.path.join(big, "big-b.png")), decoder=decoder)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("cli", nargs="*", help="[LABEL=]path of a ranvique build (default build/release/cli/ranvique)")
    ap.add_argument("--runs", type=int, default=5, help="rounds for (a) and (b) (default 5)")
    ap.add_argument("--small-runs", type=int, default=21, help="rounds for (c) (default 21)")
    ap.add_argument("--big-runs", type=int, default=7, help="rounds for (d) and (e) (default 7)")
    ap.add_argument("--pairs", type=int, default=200)
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench-cli"))
    ap.add_argument("--out", help="also write the table (Markdown) to this file")
    ap.add_argument("--quick", action="store_true", help="a tiny workload, one run each: checks the script")
    ap.add_argument("--options", action="append", default=[], metavar="OPTS",
                    help="also time every CLI with these comparison options (repeatable; write --options=\"...\")")
    ap.add_argument("--big", default="4000x3000", metavar="WxH",
                    help="size of the large pair of (d) and (e) (default 4000x3000)")
    a = ap.parse_args()
    big_size = tuple(int(v) for v in a.big.split("x"))
    size, big = ((1280, 800), big_size) if not a.quick else ((480, 320), (160, 120))
    if a.quick:
        a.pairs, a.runs, a.small_runs, a.big_runs = 8, 1, 1, 1
    clis = []
    for spec in a.cli or [os.path.join(ROOT, "build", "release", "cli", "ranvique")]:
        label, _, path = spec.rpartition("=")
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            sys.exit("bench: no program at %s" % path)
        clis.append((label or path, path))
    # Columns: every CLI with its default rule, then with each --options set; (label, path, options).
    opt_sets = [shlex.split(o) for o in a.options]
    cols = [(label, path, []) for label, path in clis]
    cols += [("%s %s" % (label, " ".join(o)), path, o) for o in opt_sets for label, path in clis]

    w = prepare(a.data, a.pairs, size[0], size[1], big[0], big[1])
    start_load, started = load(), time.strftime("%Y-%m-%d %H:%M:%S %Z")
    t0 = time.perf_counter()

    reference = {}
    for label, cli, opts in cols:
        rows = batch_answers(cli, w["suite"], opts)
        key = tuple(opts)
        if key not in reference:
            reference[key] = (label, rows)
        elif rows != reference[key][1]:
            sys.exit("bench: the batch answers of %s differ from those of %s" % (label, reference[key][0]))

    outdir = os.path.join(a.data, "out")
    os.makedirs(outdir, exist_ok=True)
    batch = lambda cli, lst, o: [cli, "batch", "--jobs", "2", "--diff-only-changed", lst] + o
    r = timed([(("a", l), batch(c, w["suite"], o)) for l, c, o in cols] +
              [(("b", l), batch(c, w["changed"], o)) for l, c, o in cols], a.runs)
    one_a, one_b = w["one"]
    r.update(timed([(("c-stats", l), [c, "stats", one_a, one_b] + o) for l, c, o in cols] +
                   [(("c-diff", l), [c, "diff", one_a, one_b, os.path.join(outdir, "one-diff.png")] + o)
                    for l, c, o in cols], a.small_runs))
    big_a, big_b = w["big"]
    r.update(timed([("decode", [w["decoder"], big_a, big_b])] +
                   [(("d-diff", l), [c, "diff", big_a, big_b, os.path.join(outdir, "big-diff.png")] + o)
                    for l, c, o in cols] +
                   [(("d-stats", l), [c, "stats", big_a, big_b] + o) for l, c, o in cols], a.big_runs,
                  expect=(0,)))
    elapsed, end_load = time.perf_counter() - t0, load()

    def fmt(s):
        wall, cpu, _ = s.med()
        return "%.3f s (CPU %.3f s)" % (wall, cpu)

    dec_wall, dec_cpu, dec_rss = r["decode"].med()
    labels = [l for l, _, _ in cols]
    out = []
    out.append("Processor: %s (%d logical CPUs); %s; %s." % (processor(), os.cpu_count() or 0,
                                                             platform.platform(), started))
    out.append("Load average (1, 5, 15 min) at the start %s, at the end %s; timing took %.0f s." %
               (start_load, end_load, elapsed))
    out.append("Workload: %d pairs of %dx%d PNG (%d changed, %d byte-identical); a %dx%d pair for (d), (e)." %
               (w["n"], size[0], size[1], w["n_changed"], w["n_identical"], big[0], big[1]))
    out.append("Medians of %d rounds for (a), (b), %d for (c), %d for (d), (e); wall clock, with the CPU time "
               "(user + system) of the same runs." % (a.runs, a.small_runs, a.big_runs))
    out.append("")
    out.append("| figure | " + " | ".join(labels) + " |")
    out.append("|---|" + "---:|" * len(labels))
    out.append("| (a) suite, `batch --jobs 2 --diff-only-changed` | " +
               " | ".join(fmt(r[("a", l)]) for l in labels) + " |")
    out.append("| (b) changed pairs only, same command | " + " | ".join(fmt(r[("b", l)]) for l in labels) + " |")
    out.append("| (c) one %dx%d difference image: `diff` − `stats` | " % size + " | ".join(
        "%.1f ms (CPU %.1f ms)" % (1000 * (r[("c-diff", l)].med()[0] - r[("c-stats", l)].med()[0]),
                                   1000 * (r[("c-diff", l)].med()[1] - r[("c-stats", l)].med()[1]))
        for l in labels) + " |")
    out.append("|   `diff` / `stats` of that pair | " + " | ".join(
        "%.1f / %.1f ms" % (1000 * r[("c-diff", l)].med()[0], 1000 * r[("c-stats", l)].med()[0])
        for l in labels) + " |")
    out.append("| (d) %g MP `diff` ÷ decoding both (%.3f s, CPU %.3f s) | " %
               (round(big[0] * big[1] / 1e6, 1), dec_wall, dec_cpu) + " | ".join(
        "%.2f× (%.3f s; CPU %.2f×)" % (r[("d-diff", l)].med()[0] / dec_wall, r[("d-diff", l)].med()[0],
                                        r[("d-diff", l)].med()[1] / dec_cpu) for l in labels) + " |")
    out.append("|   `stats` of the same pair ÷ decoding both | " + " | ".join(
        "%.2f× (%.3f s)" % (r[("d-stats", l)].med()[0] / dec_wall, r[("d-stats", l)].med()[0]) for l in labels) +
        " |")
    out.append("| (e) peak memory (max RSS) of (d)'s `diff`; decoding both: %.0f MiB | " % (dec_rss / 1024) +
               " | ".join("%.0f MiB" % (r[("d-diff", l)].med()[2] / 1024) for l in labels) + " |")
    if len(clis) >= 2:
        first, last = clis[0][0], clis[-1][0]
        c0 = r[("c-diff", first)].med()[0] - r[("c-stats", first)].med()[0]
        c1 = r[("c-diff", last)].med()[0] - r[("c-stats", last)].med()[0]
        out.append("")
        out.append("%s against %s: (a) %.2f×, (b) %.2f×, (c) %.2f× the time." % (
            last, first, r[("a", last)].med()[0] / r[("a", first)].med()[0],
            r[("b", last)].med()[0] / r[("b", first)].med()[0], c1 / c0 if c0 > 0 else float("nan")))
    if opt_sets:
        out.append("")
        for label, _, opts in cols:
            if not opts:
                continue
            base = label[:-len(" ".join(opts)) - 1]
            ratio = lambda key: "%.2f× (CPU %.2f×)" % tuple(
                r[(key, label)].med()[i] / r[(key, base)].med()[i] for i in (0, 1))
            out.append("%s against %s: (a) %s, (b) %s, (d) `diff` %s, `stats` %s the time." % (
                label, base, ratio("a"), ratio("b"), ratio("d-diff"), ratio("d-stats")))
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
