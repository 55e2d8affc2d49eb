"""`ranvique approve`, run as a user runs it: a folder comparison with --report, then approving paths from it."""

import json
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from approve_table import CASES, run_case

CLI = os.environ.get("RANVIQUE_CLI", "ranvique")

AGAIN = "; run the comparison again to approve from a report of the folders as they are"


def ppm(width, height, seed):
    """A small binary PPM whose bytes depend only on its arguments."""
    body = bytes((x * 31 + y * 17 + seed * 7 + c * 5) % 256 for y in range(height) for x in range(width) for c in range(3))
    return b"P6\n%d %d\n255\n" % (width, height) + body


A, B, C = ppm(8, 4, 1), ppm(8, 4, 2), ppm(8, 4, 3)
NON_UTF8 = b"\xff\xfe name.ppm"
UTF8 = "é ü/naïve.ppm".encode()

# The suite: relative path -> (baseline bytes, actual bytes); None where the side has no file.
SUITE = {
    b"same.ppm": (A, A),
    b"changed.ppm": (A, B),
    b"deep/new one.ppm": (None, C),
    b"gone.ppm": (B, None),
    b"broken.ppm": (b"P6\n8 4\n255\nshort", b"P6\n8 4\n255\nshorter"),
    b"-dash.ppm": (None, A),
    NON_UTF8: (A, C),
    UTF8: (B, C),
}


def run(args, cwd, limit=None):
    def pre():
        # A file size limit binds root too: a write beyond it fails (EFBIG) instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([CLI, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=60, cwd=cwd,
                          preexec_fn=pre if limit is not None else None)


class Approve(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ranvique-approve-").encode()
        self.suite = dict(SUITE)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def real(self, rel):
        """The text of a path under the test's folder as approve names it: real and absolute."""
        return os.path.realpath(self.dir).decode() + "/" + rel

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def make(self, extra=None):
        """Writes the suite (and `extra` paths) and compares it into report/, from self.dir."""
        self.suite.update(extra or {})
        for rel, sides in self.suite.items():
            for side, data in zip((b"base", b"act"), sides):
                if data is not None:
                    self.write(self.path(side, rel), data)
        r = run(["dirs", "base", "act", "--report", "report"], self.dir)
        self.assertIn(r.returncode, (0, 1, 2), r.stderr)

    def tree(self, side=b"base"):
        """Every file under one side: relative path -> bytes."""
        out = {}
        top = self.path(side)
        for root, _, files in os.walk(top):
            for f in files:
                full = os.path.join(root, f)
                with open(full, "rb") as fh:
                    out[os.path.relpath(full, top)] = fh.read()
        return out

    def expected(self, approved):
        """The baseline once the listed paths were approved."""
        out = {rel: sides[0] for rel, sides in self.suite.items() if sides[0] is not None}
        for rel in approved:
            if self.suite[rel][1] is None:
                del out[rel]
            else:
                out[rel] = self.suite[rel][1]
        return out

    def approve(self, args, status, limit=None):
        r = run(["approve", "report", *args], self.dir, limit)
        self.assertEqual(r.returncode, status, (args, r.stdout, r.stderr))
        return r

    def test_approving_makes_the_baseline_the_actual_for_exactly_those_paths(self):
        self.make()
        cases = [
            ("changed", [b"changed.ppm"], b"approved changed: changed.ppm\n"),
            ("new, its folder made", [b"deep/new one.ppm"], b"approved new: deep/new one.ppm\n"),
            ("deleted", [b"gone.ppm"], b"approved deleted: gone.ppm\n"),
            ("passed: nothing to do", [b"same.ppm"], b"already passed: same.ppm\n"),
            ("several, given twice, printed in path order", [b"same.ppm", b"gone.ppm", b"changed.ppm", b"gone.ppm"],
             b"approved changed: changed.ppm\napproved deleted: gone.ppm\nalready passed: same.ppm\n"),
            ("a name with spaces and non-ASCII", [UTF8], b"approved changed: " + UTF8 + b"\n"),
            ("a name that is not UTF-8", [NON_UTF8], b"approved changed: " + NON_UTF8 + b"\n"),
            ("a name that starts with '-', after --", [b"--", b"-dash.ppm"], b"approved new: -dash.ppm\n"),
            ("--all-changed: every changed, new and deleted path, not the error",
             [b"--all-changed"],
             b"approved new: -dash.ppm\napproved changed: changed.ppm\napproved new: deep/new one.ppm\n"
             b"approved deleted: gone.ppm\napproved changed: " + UTF8 + b"\napproved changed: " + NON_UTF8 + b"\n"),
        ]
        pristine = self.tree()
        for name, args, stdout in cases:
            with self.subTest(name):
                r = self.approve(args, 0)
                self.assertEqual(r.stdout, stdout)
                self.assertEqual(r.stderr, b"")
                approved = [line.split(b": ", 1)[1] for line in stdout.splitlines() if line.startswith(b"approved")]
                self.assertEqual(self.tree(), self.expected(approved))
                self.assertEqual(self.tree(b"act"), {k: v[1] for k, v in self.suite.items() if v[1] is not None})
                # The next case starts from the baseline the report compared.
                shutil.rmtree(self.path(b"base"))
                for rel, data in pristine.items():
                    self.write(self.path(b"base", rel), data)

    def test_refusals_write_nothing(self):
        def grow(rel):
            return lambda: self.write(self.path(b"base", rel), self.suite[rel][0] + b"\n")

        def same_size_other_bytes():
            self.write(self.path(b"act", b"changed.ppm"), C)

        def folder_instead():
            os.remove(self.path(b"base", b"changed.ppm"))
            os.mkdir(self.path(b"base", b"changed.ppm"))

        def strip_hashes():
            # As an earlier version wrote it: the same report without the four fields.
            with open(self.path(b"report", b"report.json"), encoding="utf-8") as f:
                report = json.load(f)
            for it in report["items"]:
                for k in ("baseline_size", "baseline_hash", "actual_size", "actual_hash"):
                    it.pop(k, None)
            with open(self.path(b"report", b"report.json"), "w", encoding="utf-8") as f:
                json.dump(report, f)

        def climb_out():
            # A report edited to name a place outside the compared folders.
            with open(self.path(b"report", b"report.json"), encoding="utf-8") as f:
                text = f.read()
            with open(self.path(b"report", b"report.json"), "w", encoding="utf-8") as f:
                f.write(text.replace('"deep/new one.ppm"', '"../new one.ppm"'))

        nothing = "ranvique: nothing approved: "
        IN_BASE, IN_ACT = self.real("base/"), self.real("act/")
        cases = [
            ("a path not in the report", [b"changed.ppm", b"nope.ppm"], None,
             nothing + "the path 'nope.ppm' is not in the report\n"),
            ("paths not in the report, each named", [b"b.ppm", b"gone.ppm", b"a.ppm"], None,
             nothing + "the paths 'a.ppm', 'b.ppm' are not in the report\n"),
            ("a folder of the compared ones is no path of the report", [b"deep"], None,
             nothing + "the path 'deep' is not in the report\n"),
            ("an error", [b"broken.ppm"], None,
             nothing + "'broken.ppm' is an error in the report (Failed to load 'base/broken.ppm': PNM file "
                       "truncated); only a changed, new or deleted path can be approved\n"),
            ("a baseline changed since", [b"gone.ppm", b"changed.ppm"], grow(b"changed.ppm"),
             nothing + "the baseline file '" + IN_BASE + "changed.ppm' changed since the report was written" + AGAIN + "\n"),
            ("an actual changed since, same size", [b"changed.ppm"], same_size_other_bytes,
             nothing + "the actual file '" + IN_ACT + "changed.ppm' changed since the report was written" + AGAIN + "\n"),
            ("a deleted path's baseline no longer the one recorded", [b"gone.ppm"], grow(b"gone.ppm"),
             nothing + "the baseline file '" + IN_BASE + "gone.ppm' changed since the report was written" + AGAIN + "\n"),
            ("a new path's baseline now there", [b"deep/new one.ppm"],
             lambda: self.write(self.path(b"base", b"deep/new one.ppm"), A),  # not the actual: approved is not
             nothing + "the baseline file '" + IN_BASE + "deep/new one.ppm' exists now, but did not when the report was "
                       "written" + AGAIN + "\n"),
            ("a deleted path's actual now there", [b"gone.ppm"],
             lambda: self.write(self.path(b"act", b"gone.ppm"), B),
             nothing + "the actual file '" + IN_ACT + "gone.ppm' exists now, but did not when the report was written" + AGAIN +
             "\n"),
            ("an actual gone", [b"changed.ppm"], lambda: os.remove(self.path(b"act", b"changed.ppm")),
             nothing + "the actual file '" + IN_ACT + "changed.ppm' is gone since the report was written" + AGAIN + "\n"),
            ("a baseline that is a folder now", [b"changed.ppm"], folder_instead,
             nothing + "the baseline file '" + IN_BASE + "changed.ppm' is not a file now" + AGAIN + "\n"),
            ("a stale file among good ones, by --all-changed", [b"--all-changed"], grow(b"gone.ppm"),
             nothing + "the baseline file '" + IN_BASE + "gone.ppm' changed since the report was written" + AGAIN + "\n"),
            ("a path of the report that leaves the compared folders", [b"../new one.ppm"], climb_out,
             nothing + "the report's path '../new one.ppm' leaves the compared folders\n"),
            ("a report without sizes and hashes", [b"changed.ppm"], strip_hashes,
             "ranvique: the report in 'report' is too old to approve from: it records no sizes and hashes of the "
             "files it compared" + AGAIN + "\n"),
        ]
        for name, args, change, stderr in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.make()
                if change:
                    change()
                before, actual = self.tree(), self.tree(b"act")
                r = self.approve(args, 2)
                self.assertEqual((r.stdout, r.stderr.decode()), (b"", stderr))
                self.assertEqual(self.tree(), before)
                self.assertEqual(self.tree(b"act"), actual)

    def test_usage_and_unreadable_reports(self):
        self.make()
        cases = [
            ([], "ranvique: approve needs at least one PATH (or --all-changed)\n"),
            (["--all-changed", "changed.ppm"], "ranvique: approve takes PATH... or --all-changed, not both\n"),
            (["--all-changd"], "ranvique: unknown option '--all-changd'\n"),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                r = self.approve(args, 2)
                self.assertTrue(r.stderr.decode().startswith(first), r.stderr)
                self.assertIn("usage: ranvique approve REPORT_DIR PATH... [OPTIONS]\n", r.stderr.decode())
        r = run(["approve", "nowhere", "changed.ppm"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (2, "ranvique: cannot read 'nowhere/report.json': No such file or directory\n"))
        self.assertEqual(self.tree(), self.expected([]))

    def test_nothing_to_approve(self):
        self.suite = {b"same.ppm": (A, A)}
        self.make()
        r = self.approve(["--all-changed"], 0)
        self.assertEqual((r.stdout, r.stderr.decode()),
                         (b"", "ranvique: nothing to approve: the report has no changed, new or deleted path\n"))

    def test_report_records_sizes_and_hashes_of_the_files_read(self):
        # Hashes are XXH3 64-bit of the files' bytes (references from xxhsum -H3).
        self.suite = {b"same.ppm": (A, A), b"changed.ppm": (A, B), b"gone.ppm": (B, None), b"empty.png": (None, b""),
                      b"broken.ppm": SUITE[b"broken.ppm"]}
        self.make()
        with open(self.path(b"report", b"report.json"), encoding="utf-8") as f:
            items = {it["path"]: it for it in json.load(f)["items"]}
        a, b = {"size": 107, "hash": "59b39c38db794181"}, {"size": 107, "hash": "23f6970f95996db7"}
        want = {
            "same.ppm": {"baseline": a, "actual": a},
            "changed.ppm": {"baseline": a, "actual": b},
            "gone.ppm": {"baseline": b},
            "empty.png": {"actual": {"size": 0, "hash": "2d06800538d394c2"}},
            "broken.ppm": {},
        }
        for path, sides in want.items():
            got = {side: {"size": items[path][side + "_size"], "hash": items[path][side + "_hash"]}
                   for side in ("baseline", "actual") if side + "_hash" in items[path]}
            self.assertEqual(got, sides, path)

    def test_a_merged_report_approves_as_its_shards(self):
        self.make()
        for k in (1, 2):
            run(["dirs", "base", "act", "--report", "shard%d" % k, "--shard", "%d/2" % k], self.dir)
        r = run(["merge-reports", "merged", "shard1", "shard2"], self.dir)
        self.assertEqual(r.returncode, 2, r.stderr)
        with open(self.path(b"report", b"report.json"), "rb") as f, open(self.path(b"merged", b"report.json"),
                                                                        "rb") as g:
            # The same report but for the run: the merge is a report of its own.
            one, other = json.loads(f.read()), json.loads(g.read())
            self.assertNotEqual(one.pop("run"), other.pop("run"))
            self.assertEqual(one, other)
        r = run(["approve", "merged", "changed.ppm", "gone.ppm"], self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, b"approved changed: changed.ppm\napproved deleted: gone.ppm\n"))
        self.assertEqual(self.tree(), self.expected([b"changed.ppm", b"gone.ppm"]))

    def test_a_failure_midway_keeps_what_was_done_and_leaves_no_partial_file(self):
        # Paths are approved in path order: the ones before the failure are done, the failing one is as it was,
        # the later ones are not reached; no temporary file is left beside any baseline.
        big = bytes(range(256)) * 256  # 64 KiB, beyond the size limit below
        cases = [
            ("a write beyond the file size limit", {b"big.ppm": (None, big)}, 32768,
             "ranvique: approving 'big.ppm' failed: cannot write '" + self.real("base/big.ppm.ranvique-"),
             ".tmp': File too large; 1 of 3 approved before it\n"),
            ("a baseline folder that cannot be made", {b"big.ppm/x.ppm": (None, C)}, None,
             "ranvique: approving 'big.ppm/x.ppm' failed: cannot create folder '" + self.real("base/big.ppm") + "': ",
             "; 1 of 3 approved before it\n"),
        ]
        for name, extra, limit, start, end in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.suite = {b"-dash.ppm": (None, A), b"gone.ppm": (B, None)}
                self.make(extra)
                if limit is None:
                    # A file where the new path's folder would be (no image name: not compared).
                    self.write(self.path(b"base", b"big.ppm"), b"in the way")
                before = self.tree()
                r = self.approve(["--", "-dash.ppm", "gone.ppm", list(extra)[0].decode()], 2, limit)
                self.assertEqual(r.stdout, b"approved new: -dash.ppm\n")
                message = r.stderr.decode()
                self.assertTrue(message.startswith(start) and message.endswith(end), message)
                after = self.tree()
                self.assertEqual(after, {**before, b"-dash.ppm": A})
                self.assertEqual([n for n in after if b".ranvique-" in n or n.endswith(b".tmp")], [])

    def test_a_read_only_baseline_folder(self):
        self.make()
        program, user = CLI, None
        if os.geteuid() == 0:
            # Root writes into read-only folders: another user runs a copy of the program (the build folder may
            # lie where that user cannot reach), over files all can read.
            program = os.path.join(self.dir, b"ranvique-copy")
            shutil.copy2(CLI, program)
            user = 65534
            for root, dirs, files in os.walk(self.dir):
                os.chmod(root, 0o755)
                for f in files:
                    os.chmod(os.path.join(root, f), 0o755 if f == b"ranvique-copy" else 0o644)
        os.chmod(self.path(b"base"), 0o555)
        before = self.tree()

        def pre():
            if user is not None:
                os.setgid(user)
                os.setuid(user)
        r = subprocess.run([program, "approve", "report", "gone.ppm", "changed.ppm"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60, cwd=self.dir, preexec_fn=pre)
        self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                         (2, b"", "ranvique: approving 'changed.ppm' failed: cannot write beside '" +
                                  self.real("base/changed.ppm") + "': Permission denied; nothing approved\n"))
        self.assertEqual(self.tree(), before)



class ApproveCases(unittest.TestCase):
    """The table of approve cases that the Python and Node packages run too, through the command line."""

    def test_cases(self):
        with open(CASES, encoding="utf-8") as f:
            table = json.load(f)
        images = {key: bytes.fromhex(data) for key, data in table["images"].items()}

        def dirs(cwd, baseline, actual, report, include):
            args = ["dirs", baseline, actual, "--report", report] + [a for g in include for a in ("--include", g)]
            r = run(args, cwd)
            if r.returncode in (0, 1):
                return None
            self.assertEqual(r.returncode, 2)
            self.assertTrue(r.stderr.startswith(b"ranvique: ") and r.stderr.count(b"\n") == 1, r.stderr)
            return r.stderr[len(b"ranvique: "):-1].decode()

        def approve(cwd, report, paths, all_changed, run_id):
            args = ["approve"] + (["--run", run_id] if run_id else []) + [report] + \
                   (["--all-changed"] if all_changed else ["--"] + paths)
            r = run(args, cwd)
            lines = r.stdout.decode().splitlines()
            if r.returncode == 0:
                self.assertEqual(r.stderr, b"")
                return lines, None
            self.assertEqual(r.returncode, 2)
            self.assertTrue(r.stderr.startswith(b"ranvique: ") and r.stderr.count(b"\n") == 1, r.stderr)
            return lines, r.stderr[len(b"ranvique: "):-1].decode()

        for case in table["cases"]:
            with self.subTest(case["name"]):
                run_case(self, case, images, dirs, approve)


if __name__ == "__main__":
    unittest.main()
