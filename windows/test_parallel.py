"""The Windows program compares on several threads: batch, hash and dirs give,
with --jobs 4, the same output in the same order as with --jobs 1.

Runs ranvique.exe through an emulator (Wine): RANVIQUE_CLI names the program,
RANVIQUE_EMULATOR the emulator. The pairs mix large and tiny images, errors
and identical files, so that later pairs finish before earlier ones.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "tests"))
import imagefiles  # noqa: E402

CLI = os.environ["RANVIQUE_CLI"]
EMULATOR = os.environ.get("RANVIQUE_EMULATOR", "")


def run(args, cwd):
    """Runs the program in cwd; returns its exit status, stdout, stderr (line
    ends as on Linux) and the most threads seen in its process at once (0 where
    /proc does not show them). Wine runs the program's threads as threads of
    the process it starts. A run that Wine itself lost (its client could not
    talk to the wine server, now and then seen under load) runs again."""
    for _ in range(3):
        result = run_once(args, cwd)
        if not result[2].startswith(b"wine client error:"):
            break
    return result


def run_once(args, cwd):
    command = ([EMULATOR] if EMULATOR else []) + [CLI] + args
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        threads = 0
        deadline = time.monotonic() + 240
        while process.poll() is None:
            try:
                threads = max(threads, len(os.listdir("/proc/%d/task" % process.pid)))
            except OSError:
                pass
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise AssertionError("%s did not finish in 240 s" % args)
            time.sleep(0.002)
        out.seek(0)
        err.seek(0)
        return (process.returncode, out.read().replace(b"\r\n", b"\n"), err.read().replace(b"\r\n", b"\n"),
                threads)


# A report's run identity as report.json and the page write it: new for every report.
RUN_ID = re.compile(rb'("run": ?")[0-9a-f]{32}"')


def tree(folder):
    """Every file under folder: relative path -> bytes, a report's run identity as 32 zeros."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, folder)] = RUN_ID.sub(rb'\g<1>' + b"0" * 32 + b'"', imagefiles.read(path))
    return files


def write_images(folder):
    """Large (320 x 200) and tiny (16 x 8) images, changed and unchanged, and damaged files."""
    os.makedirs(folder, exist_ok=True)
    w, h = 320, 200
    large = imagefiles.pattern(w, h)
    tiny = imagefiles.pattern(16, 8)
    p = {
        "large": imagefiles.write_ppm(os.path.join(folder, "large.ppm"), w, h, large),
        "large-copy": imagefiles.write_ppm(os.path.join(folder, "large-copy.ppm"), w, h, large),
        "large-spots": imagefiles.write_png(os.path.join(folder, "large-spots.png"), w, h,
                                            [px + (255,) for px in
                                             imagefiles.with_red(large, range(0, w * h, 211))]),
        "large-half": imagefiles.write_ppm(os.path.join(folder, "large-half.ppm"), w // 2, h // 2,
                                           imagefiles.pattern(w // 2, h // 2)),
        "tiny": imagefiles.write_ppm(os.path.join(folder, "tiny.ppm"), 16, 8, tiny),
        "tiny-spots": imagefiles.write_ppm(os.path.join(folder, "tiny-spots.ppm"), 16, 8,
                                           imagefiles.with_red(tiny, [0, 17, 34])),
    }
    os.makedirs(os.path.join(folder, "set"))
    fixtures = imagefiles.write_set(os.path.join(folder, "set"))
    p["broken"], p["missing"] = fixtures["broken"], fixtures["missing"]
    return p


class Parallel(unittest.TestCase):
    # The program runs in a folder next to "images" and names every file
    # relative to it: Windows programs take a leading '/' for an option.
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ranvique-parallel-")
        cls.files = write_images(os.path.join(cls.dir, "images"))
        cls.p = {name: os.path.join("..", os.path.relpath(path, cls.dir)).replace(os.sep, "/")
                 for name, path in cls.files.items()}
        # The threads of a run that starts none of its own (Wine's and the
        # main thread).
        cls.idle_threads = run(["--version"], cls.dir)[3]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_both(self, name, args, status):
        """Runs args with --jobs 1 and --jobs 4, each in a fresh folder of its
        own; checks the exit status, that stdout, stderr and the files written
        are the same, and that --jobs 4 ran four workers at once. Returns
        stdout."""
        results = {}
        for jobs in ("1", "4"):
            cwd = os.path.join(self.dir, "%s-jobs%s" % (name, jobs))
            os.makedirs(cwd)
            code, out, err, threads = run(args + ["--jobs", jobs], cwd)
            self.assertEqual(code, status, (jobs, out, err))
            results[jobs] = (out, err, tree(cwd), threads)
        for part, what in enumerate(("standard output", "standard error", "files written")):
            self.assertEqual(results["4"][part], results["1"][part], what)
        if self.idle_threads:
            # Four workers while the calling thread waits for their results.
            self.assertGreaterEqual(results["4"][3], self.idle_threads + 4, "threads seen")
        return results["1"][0].decode()

    def test_batch_same_lines_in_the_same_order(self):
        p = self.p
        kinds = [
            (p["large"], p["large-spots"], "diff-%d.png"),
            (p["tiny"], p["tiny"], ""),
            (p["large"], p["missing"], ""),
            (p["tiny"], p["tiny-spots"], "diff-%d.bmp"),
            (p["large"], p["large-half"], "diff-%d.png"),
            (p["broken"], p["tiny"], ""),
            (p["large"], p["large-copy"], "diff-%d.png"),
            (p["tiny-spots"], p["tiny"], ""),
        ]
        rows = []
        for i in range(40):
            a, b, out = kinds[i % len(kinds)]
            rows.append("%s\t%s\t%s\n" % (a, b, out % i if out else ""))
        rows[29] = "only-one-field\n"
        with open(os.path.join(self.dir, "pairs.tsv"), "w", encoding="utf-8") as f:
            f.writelines(rows)
        out = self.run_both("batch", ["batch", "--hashes", "--max-different-pixels", "100", "../pairs.tsv"], 2)
        lines = out.splitlines()
        self.assertEqual(len(lines), 40)
        for n, line in enumerate(lines):
            self.assertTrue(line.startswith('{"line":%d,' % (n + 1)), line)
        self.assertIn('"error":"line 30: expected 2 to 4 tab-separated fields, found 1"', lines[29])
        self.assertIn('"identical":true', lines[1])
        self.assertIn("Unable to open file", lines[2])
        self.assertIn('"different_pixels":3,', lines[3])
        self.assertIn('"pass":false', lines[0])

    def test_hash_same_lines_in_the_same_order(self):
        p = self.p
        names = ["large", "tiny", "missing", "large-spots", "broken", "large-half", "tiny-spots"] * 4
        out = self.run_both("hash", ["hash"] + [p[n] for n in names], 2)
        lines = out.splitlines()
        self.assertEqual([l.split("\t", 1)[1] for l in lines if "\t" in l],
                         [p[n] for n in names if n not in ("missing", "broken")])
        self.assertEqual(len(lines), len(names) - 8)

    def test_a_path_from_the_root_is_a_path(self):
        # "/x" must not be read as a Windows-style option.
        image = os.path.join(self.dir, "images", os.path.basename(self.files["tiny"]))
        code, out, err, _ = run(["stats", image, image], self.dir)
        self.assertEqual((code, err), (0, b""), out)
        self.assertTrue(out.startswith(b'{"identical":true,'), out)

    def make_folders(self):
        """Two folders of pairs, changed and unchanged, one path added and
        one deleted; returns their names for the program."""
        baseline = os.path.join(self.dir, "baseline")
        actual = os.path.join(self.dir, "actual")
        if os.path.isdir(baseline):
            return "../baseline", "../actual"
        p = self.files
        pairs = [("large", "large-spots"), ("tiny", "tiny"), ("large", "large"), ("broken", "tiny"),
                 ("large", "large-half"), ("tiny", "tiny-spots"), ("large", "large-copy")]
        for i in range(28):
            a, b = pairs[i % len(pairs)]
            folder = "shots" if i % 2 else "more"
            for root, name in ((baseline, a), (actual, b)):
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                # One name on both sides; the decoder goes by the contents.
                shutil.copy(p[name], os.path.join(root, folder, "%02d.png" % i))
        os.makedirs(os.path.join(actual, "new"))
        shutil.copy(p["tiny"], os.path.join(actual, "new", "added.ppm"))
        os.makedirs(os.path.join(baseline, "gone"))
        shutil.copy(p["tiny"], os.path.join(baseline, "gone", "deleted.ppm"))
        return "../baseline", "../actual"

    def test_dirs_same_lines_in_the_same_order(self):
        baseline, actual = self.make_folders()
        out = self.run_both("dirs", ["dirs", baseline, actual, "--max-different-pixels", "100"], 2)
        lines = out.splitlines()
        self.assertEqual(len(lines), 30)
        self.assertEqual(sum('"error"' in l for l in lines), 4)

    def test_dirs_report_the_same(self):
        baseline, actual = self.make_folders()
        self.run_both("report", ["dirs", baseline, actual, "--report", "report", "--report-all"], 2)
        written = os.listdir(os.path.join(self.dir, "report-jobs1", "report"))
        self.assertTrue({"report.json", "junit.xml", "index.html"} <= set(written), written)


if __name__ == "__main__":
    unittest.main()
