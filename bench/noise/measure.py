#!/usr/bin/env python3
"""Counts what a `ranvique` build finds in the rendering-noise pairs of make_pages.py, under
several sets of comparison options, and prints Markdown tables:

    python3 bench/noise/measure.py RANVIQUE [--data build/noise] [--list pairs.tsv] [--set "OPTIONS"]... [--out FILE]

For every option set it runs `RANVIQUE batch --jobs 2 DATA/pairs.tsv OPTIONS` once and reads the
JSON lines: `different_pixels` of every pair (baseline/ against noise/, noise-rgb/,
noise-unhinted/ and changed/), with `antialiased_pixels` and `shifted_pixels` beside it where the
answer has them. Then the same again with `--regions` added, for the largest changed region of
every pair. The option sets (default, or as many --set as given):

    (none)                                   today's rule (any channel differs by more than 2)
    --threshold 0.1
    --threshold 0.1 --antialiasing
    --threshold 0.1 --antialiasing --shift 1

An option set that `batch` refuses (exit status 2 without answers, e.g. "unknown option") is
asked of `stats` pair by pair instead (wall time then the sum of those runs), and one that both
refuse is reported as unsupported with the build's message, so the script runs against any build. Good
options keep the noise/ counts low while the changed/ counts stay clearly above zero.

--list names another list of DATA (preset-pairs.tsv: the pages rendered with the capture preset,
make_pages.py --preset). An option set with a gate (--max-region-pixels, say) also gets a table of
the verdict of every pair: "pass", or "fail" with the verdict's reason.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import time

DEFAULT_SETS = ["", "--threshold 0.1", "--threshold 0.1 --antialiasing", "--threshold 0.1 --antialiasing --shift 1"]
FOLDER_ORDER = ["noise", "noise-rgb", "noise-unhinted", "changed"]


def folder_kind(folder):
    """A folder's kind, with or without the preset- prefix: noise, noise-rgb, ... or changed."""
    return folder[len("preset-"):] if folder.startswith("preset-") else folder


def verdict_cell(row):
    if row is None:
        return "missing"
    if "error" in row:
        return "error: %s" % row["error"]
    if "pass" not in row:
        return "-"
    return "pass" if row["pass"] else "**fail**: %s" % row.get("reason", "(no reason given)")


def run_batch(cli, lst, options):
    """Returns (rows by line number, None, wall s), or (None, why the build refused, wall s)."""
    cmd = [cli, "batch", "--jobs", "2", lst] + options
    t = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t
    rows = {}
    for line in proc.stdout.decode(errors="replace").splitlines():
        try:
            row = json.loads(line)
        except ValueError:
            continue
        if isinstance(row, dict) and "line" in row:
            rows[row["line"]] = row
    if proc.returncode == 2 and not rows:
        err = proc.stderr.decode(errors="replace").strip().splitlines()
        why = err[0] if err else "exit status 2"
        # A build may take an option in `stats` before `batch` has it: ask pair by pair then.
        rows, wall = run_stats(cli, lst, options)
        return (rows, None, wall) if rows is not None else (None, why, wall)
    if proc.returncode not in (0, 1, 2):
        sys.exit("measure: %s exited with %d" % (" ".join(cmd), proc.returncode))
    return rows, None, wall


def run_stats(cli, lst, options):
    rows, wall = {}, 0.0
    with open(lst) as f:
        for n, line in enumerate(f, 1):
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) < 2:
                continue
            t = time.perf_counter()
            proc = subprocess.run([cli, "stats", fields[0], fields[1]] + options, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            wall += time.perf_counter() - t
            if proc.returncode == 2:
                if not rows:
                    return None, wall
                rows[n] = {"line": n, "error": proc.stderr.decode(errors="replace").strip()}
                continue
            try:
                rows[n] = dict(json.loads(proc.stdout.decode(errors="replace").splitlines()[0]), line=n)
            except (ValueError, IndexError):
                rows[n] = {"line": n, "error": "no JSON answer"}
    return rows, wall


def pair_label(secondary):
    folder = os.path.basename(os.path.dirname(secondary))
    return folder, os.path.splitext(os.path.basename(secondary))[0]


def count_cell(row):
    if row is None:
        return "missing"
    if "error" in row:
        return "error: %s" % row["error"]
    if "different_pixels" not in row:
        return "?"
    extra = ["%s %d" % (short, row[key]) for key, short in (("antialiased_pixels", "aa"), ("shifted_pixels", "shift"))
             if isinstance(row.get(key), int)]
    return "%d" % row["different_pixels"] + (" (%s)" % ", ".join(extra) if extra else "")


def region_size(region):
    if isinstance(region, (int, float)):
        return int(region)
    if isinstance(region, dict):
        for key in ("pixels", "pixel_count", "count", "area", "size"):
            if isinstance(region.get(key), (int, float)):
                return int(region[key])
        if "width" in region and "height" in region:
            return int(region["width"]) * int(region["height"])
    return None


def region_box(region):
    if isinstance(region, dict) and all(k in region for k in ("x", "y", "width", "height")):
        return " %dx%d at %d,%d" % (region["width"], region["height"], region["x"], region["y"])
    return ""


def region_cell(row):
    """The largest region of an answer: the first of its `regions` (they come largest first),
    and how many there are in all (`region_count`)."""
    if row is None:
        return "missing"
    if "error" in row:
        return "error: %s" % row["error"]
    regions = row.get("regions") or []
    count = row.get("region_count")
    largest = (region_size(regions[0]), regions[0]) if regions and region_size(regions[0]) is not None else None
    if largest is None:
        if count == 0 or row.get("different_pixels") == 0:
            return "none"
        keys = [k for k in row if "region" in k]
        return "? (fields: %s)" % (", ".join(keys) or "no region field")
    text = "%d px%s" % (largest[0], region_box(largest[1]))
    return text + (" of %d regions" % count if count is not None else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("cli", help="path of a ranvique build")
    ap.add_argument("--data", default=os.path.join("build", "noise"), help="make_pages.py's folder")
    ap.add_argument("--list", default="pairs.tsv", help="the batch list in DATA (default pairs.tsv)")
    ap.add_argument("--set", action="append", dest="sets", metavar="OPTIONS",
                    help="an option set (repeatable; default: the four sets above)")
    ap.add_argument("--no-regions", action="store_true", help="skip the runs with --regions")
    ap.add_argument("--out", help="also write the tables to this file")
    a = ap.parse_args()
    cli = os.path.abspath(a.cli)
    if not os.access(cli, os.X_OK):
        sys.exit("measure: no program at %s" % cli)
    lst = os.path.join(a.data, a.list)
    if not os.path.exists(lst):
        sys.exit("measure: no %s: run bench/noise/make_pages.py first" % lst)
    pairs = []
    with open(lst) as f:
        for n, line in enumerate(f, 1):
            if line.strip():
                pairs.append((n, pair_label(line.rstrip("\r\n").split("\t")[1])))
    pairs.sort(key=lambda p: (FOLDER_ORDER.index(folder_kind(p[1][0])) if folder_kind(p[1][0]) in FOLDER_ORDER
                              else len(FOLDER_ORDER), p[0]))
    sets = a.sets if a.sets else DEFAULT_SETS
    t0 = time.perf_counter()

    counts, regions, notes = [], [], []
    for s in sets:
        opts = shlex.split(s)
        name = "`%s`" % s if s else "default"
        rows, why, wall = run_batch(cli, lst, opts)
        counts.append((name, rows, why))
        notes.append("%s: %s" % (name, "%.2f s" % wall if rows is not None else "unsupported (%s)" % why))
        if not a.no_regions:
            rrows, rwhy, rwall = run_batch(cli, lst, opts + ["--regions"])
            regions.append((name, rrows, rwhy))
            notes.append("%s `--regions`: %s" % (name, "%.2f s" % rwall if rrows is not None
                                                 else "unsupported (%s)" % rwhy))

    def table(title, columns, cell):
        columns = [c for c in columns if c[1] is not None]
        if not columns:
            return []
        out = ["### " + title, "", "| pair | " + " | ".join(c[0] for c in columns) + " |",
               "|---|" + "---:|" * len(columns)]
        for n, (folder, page) in pairs:
            out.append("| %s/%s | " % (folder, page) + " | ".join(cell(rows.get(n)) for _, rows, _ in columns) + " |")
        return out + [""]

    def spread(rows):
        """The largest count among the noise pairs and the smallest among the real changes."""
        got = lambda f: [rows[n]["different_pixels"] for n, (folder, _) in pairs
                         if f(folder) and "different_pixels" in rows.get(n, {})]
        noise, real = got(lambda f: folder_kind(f).startswith("noise")), got(lambda f: folder_kind(f) == "changed")
        return "%s / %s" % (max(noise) if noise else "-", min(real) if real else "-")

    out = ["Build: %s; pairs: %s (baseline/ against each folder); `batch --jobs 2`." % (cli, os.path.abspath(lst)),
           ""]
    out += table("Differing pixels (antialiased and shifted pixels in brackets where reported)", counts,
                 count_cell)
    out += ["Largest noise count / smallest real-change count: " +
            "; ".join("%s %s" % (name, spread(rows)) for name, rows, _ in counts if rows is not None) + ".", ""]
    out += table("Largest changed region (with `--regions`)", regions, region_cell)
    out += table("Verdict (option sets with a gate)",
                 [(name, rows if rows and any("pass" in r for r in rows.values()) else None, why)
                  for name, rows, why in counts], verdict_cell)
    refused = [(n, w) for n, r, w in counts] + [(n + " `--regions`", w) for n, r, w in regions]
    refused = [(n, w) for (n, w) in refused if w is not None]
    out += ["Wall time of each batch run (%d pairs of 1280x800): %s." % (
                len(pairs), "; ".join(n for n in notes if "unsupported" not in n) or "none ran"),
            "Unsupported by this build: %s." % ("; ".join("%s (%s)" % nw for nw in refused) or "nothing"),
            "measure: %.1f s in all." % (time.perf_counter() - t0)]
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
