"""The folder comparison, run as a user runs it: `ranvique dirs` and `ranvique merge-reports`
(RANVIQUE_CLI names the program)."""

import filecmp
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import suite

CLI = os.environ.get("RANVIQUE_CLI", "ranvique")
STATUSES = ("passed", "changed", "new", "deleted", "error")
# report.json's summary: one count per status, the error count as "errors".
SUMMARY_KEYS = {"passed": "passed", "changed": "changed", "new": "new", "deleted": "deleted", "error": "errors"}


def run(*args, cwd=None, user=None, program=None):
    pre = None
    if user is not None:
        def pre():
            os.setgid(user)
            os.setuid(user)
    return subprocess.run([program or CLI, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120, cwd=cwd,
                          preexec_fn=pre)


# A report's run identity as report.json and the page write it: new for every report.
RUN_ID = re.compile(rb'("run": ?")[0-9a-f]{32}"')


def without_run(data):
    """A report file's bytes with its run identity (the one part new in every report) as 32 zeros."""
    return RUN_ID.sub(rb'\g<1>' + b"0" * 32 + b'"', data)


def same_report_file(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return without_run(f.read()) == without_run(g.read())


def lines(stdout):
    return [json.loads(l) for l in stdout.decode().splitlines()]


def raw(text):
    """A JSON string's bytes: lone \\udcXX surrogates back to the bytes they stand for."""
    return text.encode("utf-8", "surrogateescape")


def summary_line(n):
    return "ranvique: %d paths: %d passed, %d changed, %d new, %d deleted, %d %s\n" % (
        sum(n.values()), n.get("passed", 0), n.get("changed", 0), n.get("new", 0), n.get("deleted", 0),
        n.get("error", 0), "error" if n.get("error", 0) == 1 else "errors")


def check_report_json(test, report):
    """Schema of report.json version 2: the types of every field there is."""
    test.assertEqual(report["version"], 2)
    test.assertIsInstance(report["baseline"], str)
    test.assertIsInstance(report["actual"], str)
    test.assertEqual(list(report["summary"]), ["passed", "changed", "new", "deleted", "errors"])
    types = {"path": str, "status": str, "allowed": bool, "identical": bool, "similarity": (int, float),
             "different_pixels": int, "total_pixels": int, "ignored_pixels": int, "perceptual": (int, float),
             "size_mismatch": str, "reason": str, "diff": str, "baseline_image": str, "actual_image": str,
             "error": str, "decoded": bool, "baseline_size": int, "baseline_hash": str, "actual_size": int,
             "actual_hash": str}
    # The files' sizes and hashes: of both files of a compared pair, of the
    # one file of a new or deleted path, of none of a path in error.
    sides = {"passed": {"baseline", "actual"}, "changed": {"baseline", "actual"}, "new": {"actual"},
             "deleted": {"baseline"}, "error": set()}
    for it in report["items"]:
        test.assertTrue(set(it) <= set(types), it)
        for k, v in it.items():
            test.assertIsInstance(v, types[k], (k, it))
        test.assertIn(it["status"], STATUSES)
        for side in ("baseline", "actual"):
            test.assertEqual(side + "_size" in it, side + "_hash" in it, it)
            if side + "_hash" in it:
                test.assertRegex(it[side + "_hash"], r"^[0-9a-f]{16}$")
        test.assertEqual({side for side in ("baseline", "actual") if side + "_hash" in it}, sides[it["status"]], it)
        for k in ("diff", "baseline_image", "actual_image"):
            if k in it:
                test.assertRegex(it[k], r"^images/[A-Za-z0-9_.-]+$")
    paths = [raw(it["path"]) for it in report["items"]]
    test.assertEqual(paths, sorted(paths))
    test.assertEqual(len(paths), len(set(paths)))
    counts = {SUMMARY_KEYS[s]: sum(1 for it in report["items"] if it["status"] == s) for s in STATUSES}
    test.assertEqual(report["summary"], counts)


def check_junit(test, path, report):
    suite_el = ET.parse(path).getroot()
    test.assertEqual(suite_el.tag, "testsuite")
    cases = suite_el.findall("testcase")
    items = report["items"]
    test.assertEqual(int(suite_el.get("tests")), len(items))
    failing = [it for it in items if it["status"] == "changed" or
               (it["status"] in ("new", "deleted") and not it.get("allowed"))]
    test.assertEqual(int(suite_el.get("failures")), len(failing))
    test.assertEqual(int(suite_el.get("errors")), report["summary"]["errors"])
    test.assertEqual(suite_el.get("name"), "ranvique dirs")
    test.assertEqual(len(cases), len(items))
    for case, it in zip(cases, items):
        test.assertEqual(case.get("classname"), "ranvique.dirs")
        test.assertEqual(case.get("name"), raw(it["path"]).decode("utf-8", "replace"))
        kinds = [c.tag for c in case if c.tag in ("failure", "error")]
        want = ["error"] if it["status"] == "error" else ["failure"] if it in failing else []
        test.assertEqual(kinds, want, it)


class Folders(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ranvique-dirs-")
        os.chmod(self.dir, 0o755)
        self.base, self.act, self.expected = suite.make_suite(self.dir)
        self.b, self.a = os.fsdecode(self.base), os.fsdecode(self.act)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                try:
                    os.chmod(os.path.join(root, d), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def check(self, args, status, cwd=None):
        r = run(*args, cwd=cwd)
        self.assertEqual(r.returncode, status, (args, r.stdout[-2000:], r.stderr[-2000:]))
        return r

    def only(self, *keep):
        """Cuts the suite down to the listed relative paths (str)."""
        keep = {os.fsencode(k) for k in keep}
        for top in (self.base, self.act):
            for root, _, files in os.walk(top):
                for f in files:
                    full = os.path.join(root, f)
                    if os.path.relpath(full, top) not in keep:
                        os.remove(full)


class Output(Folders):
    def test_one_line_per_path_in_byte_order_and_the_summary(self):
        r = self.check(["dirs", self.b, self.a], 2)
        got = lines(r.stdout)
        paths = [raw(x["path"]) for x in got]
        self.assertEqual(paths, sorted(self.expected))
        self.assertEqual({raw(x["path"]): x["status"] for x in got}, self.expected)
        self.assertEqual(r.stderr.decode(), summary_line({"passed": 4, "changed": 2, "new": 1, "deleted": 1,
                                                          "error": 1}))

    def test_exact_lines(self):
        b, a = self.b, self.a
        r = self.check(["dirs", b, a], 2)
        text = {raw(json.loads(l)["path"]): l for l in r.stdout.decode().splitlines()}
        broken_actual = os.path.join(a, "broken.png")
        cases = {
            b"sub/deeper/changed.png":
                '{"path":"sub/deeper/changed.png","status":"changed","baseline":%s,"actual":%s,'
                '"identical":false,"similarity":98.72,"different_pixels":5,"total_pixels":128,'
                '"ignored_pixels":0,"perceptual":98.4375,"reason":"5 of 128 pixels differ"}'
                % (json.dumps(b + "/sub/deeper/changed.png"), json.dumps(a + "/sub/deeper/changed.png")),
            b"same.png":
                '{"path":"same.png","status":"passed","baseline":%s,"actual":%s,"identical":true,'
                '"similarity":100.00,"different_pixels":0,"total_pixels":128,"ignored_pixels":0,"perceptual":100,'
                '"decoded":false}' % (json.dumps(b + "/same.png"), json.dumps(a + "/same.png")),
            b"new.png": '{"path":"new.png","status":"new","baseline":%s,"actual":%s}'
                % (json.dumps(b + "/new.png"), json.dumps(a + "/new.png")),
            b"gone.png": '{"path":"gone.png","status":"deleted","baseline":%s,"actual":%s}'
                % (json.dumps(b + "/gone.png"), json.dumps(a + "/gone.png")),
            b"broken.png": '{"path":"broken.png","status":"error","baseline":%s,"actual":%s,"error":%s}'
                % (json.dumps(b + "/broken.png"), json.dumps(broken_actual),
                   json.dumps("Failed to load '%s': PNG not supported: 1/2/4/8/16-bit only" % broken_actual)),
            b"caf\xe9.png": '{"path":"caf\\udce9.png","status":"passed","baseline":%s,"actual":%s,"identical":true,'
                '"similarity":100.00,"different_pixels":0,"total_pixels":128,"ignored_pixels":0,"perceptual":100,'
                '"decoded":false}' % (json.dumps(b + "/caf\udce9.png"), json.dumps(a + "/caf\udce9.png")),
        }
        for path, line in cases.items():
            with self.subTest(path=path):
                self.assertEqual(text[path], line)

    def test_exit_statuses(self):
        # (paths kept, extra arguments, status)
        cases = [
            (["same.png", suite.UNICODE], [], 0),
            (["same.png", "sub/deeper/changed.png"], [], 1),
            (["same.png", "new.png"], [], 1),
            (["same.png", "new.png"], ["--allow-new"], 0),
            (["gone.png"], [], 1),
            (["gone.png"], ["--allow-deleted"], 0),
            (["new.png", "gone.png"], ["--allow-new", "--allow-deleted"], 0),
            (["sub/deeper/changed.png"], ["--min-similarity", "98.7"], 0),
            (["sub/deeper/changed.png"], ["--min-similarity", "98.73"], 1),
            (["sub/deeper/changed.png"], ["--max-different-pixels", "5"], 0),
            (["sub/deeper/changed.png"], ["--max-different-pixels", "4"], 1),
            (["sub/deeper/changed.png"], ["--min-perceptual", "98.4375"], 0),
            (["sub/deeper/changed.png"], ["--min-perceptual", "98.5"], 1),
            (["broken.png", "new.png"], ["--allow-new"], 2),
            # Nothing to compare fails unless an empty run is allowed.
            ([], [], 2),
            ([], ["--allow-empty"], 0),
        ]
        for keep, extra, status in cases:
            with self.subTest(keep=keep, extra=extra):
                self.tearDown()
                self.setUp()
                self.only(*keep)
                r = self.check(["dirs", self.b, self.a] + extra, status)
                self.assertEqual(len(lines(r.stdout)), len(keep))

    def test_gate_reasons(self):
        self.only("sub/deeper/changed.png")
        r = self.check(["dirs", self.b, self.a, "--min-similarity", "99", "--max-different-pixels", "1",
                        "--min-perceptual", "99"], 1)
        self.assertEqual(lines(r.stdout)[0]["reason"],
                         "similarity 98.72319 is below the minimum 99; 5 of 128 pixels differ, more than the maximum 1; "
                         "perceptual score 98.4375 is below the minimum 99")

    def test_comparison_options_apply_to_every_pair(self):
        self.only("sub/deeper/changed.png")
        rel = "sub/deeper/changed.png"
        masks = self.path("masks")
        big = self.path("big")
        suite.write(os.path.join(os.fsencode(big), os.fsencode(rel)),
                    suite.png_bytes(2 * suite.W, 2 * suite.H, suite.pattern(2 * suite.W, 2 * suite.H)))

        def mask(indexes):
            folder = "%s-%d" % (masks, len(indexes))
            px = [(255, 255, 255) if i in indexes else (0, 0, 0) for i in range(suite.W * suite.H)]
            suite.write(os.path.join(os.fsencode(folder), os.fsencode(rel)), suite.png_bytes(suite.W, suite.H, px))
            return folder

        # (actual folder, arguments, status, fields expected in the line)
        cases = [
            (self.a, ["--mask-dir", mask({0, 17})], 1, {"different_pixels": 3, "ignored_pixels": 2}),
            (self.a, ["--mask-dir", mask({0, 17, 34, 51, 68})], 0,
             {"different_pixels": 0, "ignored_pixels": 5, "similarity": 100.0}),
            (self.a, ["--ignore", "0,0,16,8"], 0, {"different_pixels": 0, "ignored_pixels": 128}),
            (self.a, ["--tolerance", "255"], 0, {"different_pixels": 0, "similarity": 98.72}),
            (big, ["--size-policy", "fail"], 1, {"size_mismatch": "Sizes differ: 16x8 against 32x16"}),
            (big, [], 1, {"total_pixels": 128}),
        ]
        for actual, extra, status, fields in cases:
            with self.subTest(extra=extra):
                r = self.check(["dirs", self.b, actual] + extra, status)
                got = lines(r.stdout)[0]
                self.assertEqual({k: got.get(k) for k in fields}, fields, got)

    def test_a_mask_for_every_pair_that_fails_is_reported_once(self):
        self.only("same.png", "sub/deeper/changed.png")
        small = self.path("small.png")
        with open(small, "wb") as f:
            f.write(suite.png_bytes(4, 4, [(255, 255, 255)] * 16))
        missing = self.path("missing.png")
        junk = self.path("junk.png")
        with open(junk, "wb") as f:
            f.write(b"junk bytes")
        folder = self.path("folder.png")
        os.mkdir(folder)
        cases = [
            (small, "Mask '%s' is 4x4, the primary image is 16x8" % small),
            (missing, "Failed to load '%s': Unable to open file" % missing),
            (junk, "Failed to load '%s': Image not of any known type, or corrupt" % junk),
            (folder, "Failed to load '%s': It is a folder, not an image file" % folder),
        ]
        for mask, message in cases:
            with self.subTest(mask=mask):
                r = self.check(["dirs", self.b, self.a, "--mask", mask], 2)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode().splitlines(), ["ranvique: " + message])

    def test_a_first_pair_that_fails_on_its_own_image_does_not_stop_the_run(self):
        # The mask is sound; the first pair's baseline is not an image.
        self.only("same.png", "sub/deeper/changed.png")
        with open(os.path.join(self.b, "same.png"), "wb") as f:
            f.write(b"junk bytes")
        mask = self.path("mask.png")
        with open(mask, "wb") as f:
            f.write(suite.png_bytes(16, 8, [(0, 0, 0)] * 128))
        r = self.check(["dirs", self.b, self.a, "--mask", mask], 2)
        got = [(x["path"], x["status"], x.get("error")) for x in lines(r.stdout)]
        self.assertEqual(got, [
            ("same.png", "error",
             "Failed to load '%s': Image not of any known type, or corrupt" % os.path.join(self.b, "same.png")),
            ("sub/deeper/changed.png", "changed", None)])

    def test_bad_usage(self):
        missing = self.path("missing")
        cases = [
            (["dirs", self.b], "dirs needs 2 folders (BASELINE ACTUAL), given 1"),
            (["dirs", self.b, missing], "cannot read the actual folder '%s': No such file or directory" % missing),
            (["dirs", missing, self.a], "cannot read the baseline folder '%s': No such file or directory" % missing),
            (["dirs", os.path.join(self.b, "same.png"), self.a],
             "the baseline '%s' is not a folder" % os.path.join(self.b, "same.png")),
            (["dirs", self.b, self.a, "--prune"], "--prune works with --update only"),
            (["dirs", self.b, self.a, "--report", os.path.join(self.a, "r")],
             "the report folder '%s' lies inside the actual folder '%s'; give folders that do not overlap"
             % (os.path.join(self.a, "r"), self.a)),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.check(args, 2)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.decode().startswith("ranvique: %s\n" % message), r.stderr)


class Selection(Folders):
    def names(self, *extra):
        r = run("dirs", self.b, self.a, *extra)
        return [x["path"] for x in lines(r.stdout)], r

    def test_extensions_and_globs(self):
        same = suite.png_bytes(suite.W, suite.H, suite.BASE)
        for rel in ("A/UPPER.PNG", "A/b/c.Jpeg", "A/b/pic.tga", "A/readme.md", "top.gif"):
            for top in (self.base, self.act):
                suite.write(os.path.join(top, os.fsencode(rel)), same)
        everything = ["A/UPPER.PNG", "A/b/c.Jpeg", "A/b/pic.tga", "top.gif"]
        cases = [
            (["--include", "A/**"], everything[:3]),
            (["--include", "A/*"], ["A/UPPER.PNG"]),
            (["--include", "*.gif"], ["top.gif"]),
            (["--include", "c.*"], ["A/b/c.Jpeg"]),
            (["--include", "**/b/*"], ["A/b/c.Jpeg", "A/b/pic.tga"]),
            (["--include", "A/**", "--exclude", "*.tga"], ["A/UPPER.PNG", "A/b/c.Jpeg"]),
            (["--include", "A/**", "--include", "top.*"], everything),
            (["--include", "[AT]*/UPPER.PN?"], ["A/UPPER.PNG"]),
            (["--include", "A/[!U]*"], []),
        ]
        for extra, want in cases:
            with self.subTest(extra=extra):
                got, _ = self.names(*extra)
                self.assertEqual(got, want)

    def test_glob_rules(self):
        """Which paths each pattern selects: '*', '?' and classes stay within one folder name, "**" as a
        whole segment spans folders, a pattern without '/' looks at the file name alone."""
        self.only()
        tiny = suite.png_bytes(1, 1, [(1, 2, 3)])
        paths = ["x.png", "top.png", "a/x.png", "a/b/x.png", "a/b/c/x.png", "b/a/x.png", "a.b/x.png", "ab.png",
                 "aab.png", "[x].png", "[x.png", "star*.png", "starX.png", "q?.png", "back\\slash.png"]
        for rel in paths:
            for top in (self.base, self.act):
                suite.write(os.path.join(top, os.fsencode(rel)), tiny)
        xs = ["a/b/c/x.png", "a/b/x.png", "a/x.png", "b/a/x.png", "x.png"]
        # (pattern, the paths it selects)
        cases = [
            ("*.png", sorted(paths)),
            ("x.png", ["a.b/x.png"] + xs),
            ("/x.png", ["x.png"]),
            ("/top.png", ["top.png"]),
            ("top.png/**", []),
            ("a/*", ["a/x.png"]),
            ("a/**", ["a/b/c/x.png", "a/b/x.png", "a/x.png"]),
            ("**/x.png", ["a.b/x.png"] + xs),
            ("a/**/x.png", ["a/b/c/x.png", "a/b/x.png", "a/x.png"]),
            ("**/b/**", ["a/b/c/x.png", "a/b/x.png", "b/a/x.png"]),
            ("**/**/c/**/*", ["a/b/c/x.png"]),
            ("*/x.png", ["a.b/x.png", "a/x.png"]),
            ("a/**b/x.png", ["a/b/x.png"]),   # "**" within a name is one star
            ("a/***/x.png", ["a/b/x.png"]),
            ("a/**/", []),                    # a path that ends in a folder
            ("**", sorted(paths)),
            ("/**", sorted(paths)),
            ("**/**", sorted(paths)),
            ("?/x.png", ["a/x.png"]),
            ("[ab]/x.png", ["a/x.png"]),
            ("[!a]/*/x.png", ["b/a/x.png"]),
            ("a[./]b/x.png", ["a.b/x.png"]),  # a '/' inside a class separates nothing and matches no '/'
            ("a\\/x.png", ["a/x.png"]),
            ("\\[x\\].png", ["[x].png"]),
            ("[[]x].png", ["[x].png"]),
            ("[x.png", ["[x.png"]),           # a '[' without its ']' is itself
            ("star\\*.png", ["star*.png"]),
            ("star*.png", ["star*.png", "starX.png"]),
            ("q\\?.png", ["q?.png"]),
            ("back\\\\*", ["back\\slash.png"]),
            ("[a-b]*.png", ["aab.png", "ab.png", "back\\slash.png"]),
            ("*a*a*b.png", ["aab.png"]),
            ("A/**", []),
        ]
        for pattern, want in cases:
            with self.subTest(pattern=pattern):
                got, _ = self.names("--include", pattern)
                self.assertEqual(got, want)

    def test_patterns_with_many_stars_answer_at_once(self):
        # Each star used to try every split of the name: ten stars over a
        # long name took minutes. The run's own timeout catches a hang.
        self.only()
        tiny = suite.png_bytes(1, 1, [(1, 2, 3)])
        for name in ("a" * 40 + ".png", "a" * 40 + "b.png", "a" * 40 + "/" + "a" * 40 + ".png"):
            for top in (self.base, self.act):
                suite.write(os.path.join(top, os.fsencode(name)), tiny)
        stars = "*a" * 10 + "*b"
        every = sorted(["a" * 40 + ".png", "a" * 40 + "b.png", "a" * 40 + "/" + "a" * 40 + ".png"])
        cases = [
            (["--exclude", stars], every),
            (["--include", stars + ".png"], ["a" * 40 + "b.png"]),
            (["--include", "**/" * 12 + stars + ".png"], ["a" * 40 + "b.png"]),
            (["--exclude", "**/" * 12 + "x/" + stars], every),
        ]
        for extra, want in cases:
            with self.subTest(extra=extra):
                got, r = self.names(*extra)
                self.assertEqual(got, want, r.stderr)

    def test_links_and_special_files(self):
        self.only("same.png")
        other = self.path("outside.png")
        shutil.copy(os.path.join(self.b, "same.png"), other)
        for top in (self.a, self.b):
            os.symlink(other, os.path.join(top, "linked.png"))
            os.symlink(top, os.path.join(top, "loop"))  # a link to a folder: not followed
            os.mkfifo(os.path.join(top, "pipe.png"))
        os.symlink(self.path("nothing.png"), os.path.join(self.a, "dangling.png"))
        got, r = self.names()
        self.assertEqual(got, ["dangling.png", "linked.png", "same.png"])
        out = {x["path"]: x for x in lines(r.stdout)}
        self.assertEqual(out["linked.png"]["status"], "passed")
        self.assertEqual(out["dangling.png"]["error"],
                         "'%s' is a symbolic link to nothing" % os.path.join(self.a, "dangling.png"))
        self.assertEqual(r.returncode, 2)

    def test_link_loops_and_pipes_end_and_each_is_reported_once(self):
        self.only("same.png")
        for top in (self.a, self.b):
            os.symlink("self.png", os.path.join(top, "self.png"))
            os.symlink("ring2.png", os.path.join(top, "ring1.png"))
            os.symlink("ring1.png", os.path.join(top, "ring2.png"))
            os.mkfifo(os.path.join(top, "pipe.png"))
            os.symlink("pipe.png", os.path.join(top, "to-pipe.png"))
            os.makedirs(os.path.join(top, "deep"))
            os.symlink("..", os.path.join(top, "deep", "up"))
            os.symlink("../deep", os.path.join(top, "deep", "again.png"))
            os.mkfifo(os.path.join(top, "deep", "pipe.jpg"))
        got, r = self.names()
        self.assertEqual(got, ["ring1.png", "ring2.png", "same.png", "self.png"])
        out = {x["path"]: x for x in lines(r.stdout)}
        for name in ("ring1.png", "ring2.png", "self.png"):
            self.assertEqual(out[name]["status"], "error")
            self.assertEqual(out[name]["error"], "'%s' is a symbolic link to nothing" % os.path.join(self.b, name))
        self.assertEqual(r.stderr.decode(), summary_line({"passed": 1, "error": 3}))
        self.assertEqual(r.returncode, 2)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root to run as another user")
    def test_an_unreadable_folder_is_one_error(self):
        locked = os.path.join(self.a, "locked")
        suite.write(os.path.join(os.fsencode(locked), b"x.png"), b"")
        suite.write(os.path.join(self.base, b"locked", b"x.png"), b"")
        os.chmod(locked, 0)
        # The other user runs a copy of the program: the build folder may lie
        # where that user cannot reach (a checkout under a private folder).
        program = os.path.join(self.dir, "ranvique-copy")
        shutil.copy2(CLI, program)
        for root, dirs, files in os.walk(self.dir):
            os.chmod(root, 0o755 if root != locked else 0)
        r = run("dirs", self.b, self.a, user=65534, program=program)
        self.assertEqual(r.returncode, 2, r.stderr)
        got = {x["path"]: x for x in lines(r.stdout)}
        self.assertEqual(got["locked/"]["status"], "error")
        self.assertEqual(got["locked/"]["error"], "cannot read folder '%s': Permission denied" % locked)
        self.assertNotIn("locked/x.png", got)


class Report(Folders):
    def report(self, *extra, status=2):
        out = self.path("report")
        r = self.check(["dirs", self.b, self.a, "--report", out, *extra], status)
        self.assertEqual(r.stdout, b"")
        with open(os.path.join(out, "report.json"), encoding="utf-8") as f:
            return out, json.load(f), r

    def test_report_files(self):
        out, rep, r = self.report()
        self.assertEqual(r.stderr.decode(), summary_line({"passed": 4, "changed": 2, "new": 1, "deleted": 1,
                                                          "error": 1}) + "ranvique: report written to %s\n" % out)
        check_report_json(self, rep)
        check_junit(self, os.path.join(out, "junit.xml"), rep)
        self.assertEqual((rep["baseline"], rep["actual"]), (self.b, self.a))
        items = {raw(it["path"]): it for it in rep["items"]}
        self.assertEqual({p: it["status"] for p, it in items.items()}, self.expected)
        changed = items[b"sub/deeper/changed.png"]
        self.assertEqual(changed["similarity"], 98.72319)  # exact, not rounded
        self.assertEqual(changed["reason"], "5 of 128 pixels differ")
        # Which images the page gets: all three for changed, the one side for new and deleted.
        fields = {p: sorted(k for k in ("baseline_image", "actual_image", "diff") if k in it) for p, it in items.items()}
        self.assertEqual(fields[b"sub/deeper/changed.png"], ["actual_image", "baseline_image", "diff"])
        self.assertEqual(fields[os.fsencode(suite.XSS)], ["actual_image", "baseline_image", "diff"])
        self.assertEqual(fields[b"new.png"], ["actual_image"])
        self.assertEqual(fields[b"gone.png"], ["baseline_image"])
        self.assertEqual(fields[b"same.png"], [])
        self.assertEqual(fields[b"broken.png"], [])
        # Copies are the files themselves; the difference image is a PNG of the baseline's size.
        self.assertTrue(filecmp.cmp(os.path.join(out, changed["baseline_image"]),
                                    os.path.join(self.b, "sub/deeper/changed.png"), shallow=False))
        self.assertTrue(filecmp.cmp(os.path.join(out, changed["actual_image"]),
                                    os.path.join(self.a, "sub/deeper/changed.png"), shallow=False))
        with open(os.path.join(out, changed["diff"]), "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (16, 8))
        # Nothing else in images/.
        named = {it[k] for it in rep["items"] for k in ("baseline_image", "actual_image", "diff") if k in it}
        self.assertEqual({"images/" + n for n in os.listdir(os.path.join(out, "images"))}, named)

    def test_report_all_copies_passed_images(self):
        _, rep, _ = self.report("--report-all")
        same = [it for it in rep["items"] if it["path"] == "same.png"][0]
        self.assertIn("baseline_image", same)
        self.assertIn("actual_image", same)
        self.assertNotIn("diff", same)

    def test_escaping_in_every_file(self):
        out, rep, _ = self.report()
        with open(os.path.join(out, "index.html"), "rb") as f:
            page = f.read()
        self.assertNotIn(b"<img src=x", page)
        self.assertIn(b"\\u003cimg src=x onerror=alert(1)\\u003e.png", page)
        data = page.split(b'<script type="application/json" id="report-data">')[1].split(b"</script>")[0]
        embedded = json.loads(data)
        self.assertEqual([it["path"] for it in embedded["items"]], [it["path"] for it in rep["items"]])
        with open(os.path.join(out, "junit.xml"), "rb") as f:
            junit = f.read()
        self.assertIn(b'name="&lt;img src=x onerror=alert(1)&gt;.png"', junit)
        self.assertIn(b'name="caf\xef\xbf\xbd.png"', junit)  # a byte that is not UTF-8 becomes U+FFFD
        self.assertIn(b'name="with space &amp; &apos;quotes&apos;.png"', junit)

    def test_report_folder_rules(self):
        out = self.path("report")
        os.makedirs(out)
        with open(os.path.join(out, "mine.txt"), "w") as f:
            f.write("keep me")
        r = self.check(["dirs", self.b, self.a, "--report", out], 2)
        self.assertIn("holds other files ('mine.txt')", r.stderr.decode())
        self.assertEqual(os.listdir(out), ["mine.txt"])
        os.remove(os.path.join(out, "mine.txt"))
        # An earlier report is replaced whole: no stale images stay.
        self.check(["dirs", self.b, self.a, "--report", out, "--report-all"], 2)
        before = len(os.listdir(os.path.join(out, "images")))
        self.check(["dirs", self.b, self.a, "--report", out], 2)
        after = len(os.listdir(os.path.join(out, "images")))
        self.assertLess(after, before)


class Update(Folders):
    def test_update_and_prune(self):
        self.only("same.png", "sub/deeper/changed.png", "new.png", "gone.png")
        r = self.check(["dirs", self.b, self.a, "--update"], 1)  # the deleted path is kept
        self.assertIn("ranvique: updated the baseline: 1 changed and 1 new files copied from the actual, "
                      "0 deleted files removed, 1 deleted files kept (--prune removes them)\n", r.stderr.decode())
        for rel in ("sub/deeper/changed.png", "new.png"):
            self.assertTrue(filecmp.cmp(os.path.join(self.b, rel), os.path.join(self.a, rel), shallow=False), rel)
        self.assertTrue(os.path.exists(os.path.join(self.b, "gone.png")))
        r = self.check(["dirs", self.b, self.a, "--update", "--prune"], 0)
        self.assertIn("0 changed and 0 new files copied from the actual, 1 deleted files removed", r.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(self.b, "gone.png")))
        self.check(["dirs", self.b, self.a], 0)
        leftovers = [f for _, _, files in os.walk(self.base) for f in files if b".tmp" in f]
        self.assertEqual(leftovers, [])

    def test_update_makes_a_missing_baseline(self):
        self.only("same.png", "sub/deeper/changed.png")
        fresh = self.path("fresh", "baseline")
        self.check(["dirs", fresh, self.a, "--update"], 0)
        self.check(["dirs", fresh, self.a], 0)

    def test_links_are_written_through_inside_the_baseline_and_refused_outside(self):
        # sub/link.png: a link to a file kept in the baseline's store/; changed.png: a link to a file outside.
        self.only("new.png", "sub/deeper/changed.png", "gone.png")
        with open(os.path.join(self.a, "sub", "deeper", "changed.png"), "rb") as f:
            new = f.read()
        os.makedirs(os.path.join(self.b, "store"))
        kept = os.path.join(self.b, "store", "kept.bin")  # no image name: not a path of its own
        shutil.move(os.path.join(self.b, "gone.png"), kept)
        os.symlink("../store/kept.bin", os.path.join(self.b, "sub", "link.png"))
        shutil.copy(os.path.join(self.a, "sub", "deeper", "changed.png"), os.path.join(self.a, "sub", "link.png"))
        outside = self.path("outside.png")
        shutil.move(os.path.join(self.b, "sub", "deeper", "changed.png"), outside)
        os.symlink(outside, os.path.join(self.b, "sub", "deeper", "changed.png"))
        with open(outside, "rb") as f:
            before = f.read()
        r = self.check(["dirs", self.b, self.a, "--update", "--prune"], 2)
        self.assertIn("ranvique: update failed: the baseline file '%s' leads to '%s', outside the baseline folder "
                      "'%s': a baseline is written through a link only when the link leads inside its folder\n"
                      % (os.path.join(self.b, "sub", "deeper", "changed.png"), os.path.realpath(outside), self.b),
                      r.stderr.decode())
        self.assertIn("1 changed and 1 new files copied from the actual", r.stderr.decode())
        # Through the link inside: its target has the new bytes, the link stays.
        self.assertTrue(os.path.islink(os.path.join(self.b, "sub", "link.png")))
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), new)
        # The link outside: neither it nor its target touched.
        self.assertTrue(os.path.islink(os.path.join(self.b, "sub", "deeper", "changed.png")))
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_errors_are_not_copied(self):
        self.only("broken.png", "new.png")
        self.check(["dirs", self.b, self.a, "--update"], 2)
        with open(os.path.join(self.b, "broken.png"), "rb") as f:
            self.assertNotEqual(f.read(), suite.BROKEN)
        self.assertTrue(os.path.exists(os.path.join(self.b, "new.png")))


class Shards(Folders):
    def test_shards_cover_the_suite_once(self):
        whole = [raw(x["path"]) for x in lines(run("dirs", self.b, self.a).stdout)]
        for n in (1, 2, 3, 4, 12):
            with self.subTest(n=n):
                parts = [[raw(x["path"]) for x in lines(run("dirs", self.b, self.a, "--shard", "%d/%d" % (k, n)).stdout)]
                         for k in range(1, n + 1)]
                self.assertEqual(sorted(p for part in parts for p in part), whole)
                sizes = [len(p) for p in parts]
                self.assertLessEqual(max(sizes) - min(sizes), 1)

    def test_merged_shards_equal_a_single_run(self):
        single = self.path("single")
        run("dirs", self.b, self.a, "--report", single)
        shards = []
        for k in (1, 2, 3):
            shards.append(self.path("shard%d" % k))
            run("dirs", self.b, self.a, "--report", shards[-1], "--shard", "%d/3" % k)
        merged = self.path("merged")
        r = self.check(["merge-reports", merged] + shards[::-1], 2)
        self.assertIn(summary_line({"passed": 4, "changed": 2, "new": 1, "deleted": 1, "error": 1}), r.stderr.decode())
        cmp = filecmp.dircmp(single, merged)
        self.assertEqual((cmp.left_only, cmp.right_only), ([], []))
        for name in ("report.json", "junit.xml", "index.html"):
            self.assertTrue(same_report_file(os.path.join(single, name), os.path.join(merged, name)), name)
        images = sorted(os.listdir(os.path.join(single, "images")))
        self.assertEqual(images, sorted(os.listdir(os.path.join(merged, "images"))))
        for name in images:
            self.assertTrue(filecmp.cmp(os.path.join(single, "images", name), os.path.join(merged, "images", name),
                                        shallow=False), name)

    def test_names_with_two_dots_merge(self):
        # A file name holding ".." (one name, not a step up) gives an image
        # name holding it too; reading the report back must accept it.
        self.only("same.png", "sub/deeper/changed.png")
        for top in (self.b, self.a):
            os.rename(os.path.join(top, "sub", "deeper", "changed.png"), os.path.join(top, "v1..2.png"))
        shards = [self.path("dots%d" % k) for k in (1, 2)]
        for k, out in enumerate(shards, 1):
            run("dirs", self.b, self.a, "--report", out, "--shard", "%d/2" % k)
        merged = self.path("dots-merged")
        self.check(["merge-reports", merged] + shards, 1)
        with open(os.path.join(merged, "report.json")) as f:
            items = json.load(f)["items"]
        self.assertEqual([(i["path"], i["status"]) for i in items], [("same.png", "passed"), ("v1..2.png", "changed")])
        self.assertIn("..", items[1]["diff"])

    def test_names_of_any_bytes_come_back_from_report_json(self):
        # Bytes that are not UTF-8 go out as \udcXX escapes, so the reader
        # must tell them from a name that holds "\udcXX" or "\u005c" as text
        # and from real characters (beyond U+FFFF too).
        self.only("same.png")
        names = [b"\x80\xff\xc3(.png", b"back\\slash\\udce9.png", b"\xed\xa0\x80.png", b"\xf4\x90\x80\x80.png",
                 b"ctl\x01\x1f\x7f.png", b'quote".png', b"\xf0\x9f\x98\x80.png", b"\xe2\x80\xa8.png",
                 b"x\\u005c.png", b"x\\\\udc80.png", b"\\.png", b"\xc3.png"]
        same = suite.png_bytes(suite.W, suite.H, suite.BASE)
        for name in names:
            for top in (self.base, self.act):
                suite.write(os.path.join(top, name), same)
        single, merged = self.path("single"), self.path("merged")
        self.check(["dirs", self.b, self.a, "--report", single], 0)
        shards = [self.path("shard%d" % k) for k in (1, 2, 3)]
        for k, out in enumerate(shards, 1):
            self.check(["dirs", self.b, self.a, "--report", out, "--shard", "%d/3" % k], 0)
        self.check(["merge-reports", merged] + shards, 0)
        with open(os.path.join(merged, "report.json"), "rb") as f:
            text = f.read()
        self.assertEqual(sorted(raw(it["path"]) for it in json.loads(text)["items"]), sorted(names + [b"same.png"]))
        with open(os.path.join(single, "report.json"), "rb") as f:
            self.assertEqual(without_run(text), without_run(f.read()))
        # A merged report merges again to itself (a report of its own: a run of its own).
        again = self.path("again")
        self.check(["merge-reports", again, merged], 0)
        with open(os.path.join(again, "report.json"), "rb") as f:
            again_text = f.read()
        self.assertEqual(without_run(again_text), without_run(text))
        self.assertNotEqual(json.loads(again_text)["run"], json.loads(text)["run"])

    def test_reports_written_by_the_previous_version_merge(self):
        # As the previous version wrote them: the summary's error count as
        # "error", no shard. Also escapes that writer never used: \u005c for
        # a backslash, a surrogate pair, a lone high surrogate (read as U+FFFD).
        one = ('{"version": 1,\n "baseline": "base",\n "actual": "act",\n'
               ' "summary": {"passed": 1, "changed": 1, "new": 0, "deleted": 0, "error": 0},\n "items": [\n'
               '  {"path":"a\\u005cb.png","status":"changed","identical":false,"similarity":98.72319,'
               '"different_pixels":5,"total_pixels":128,"ignored_pixels":0,"perceptual":98.4375,'
               '"reason":"5 of 128 pixels differ"},\n'
               '  {"path":"caf\\udce9.png","status":"passed","identical":true,"similarity":100,"different_pixels":0,'
               '"total_pixels":4,"ignored_pixels":0}\n ]}\n')
        two = ('{"version": 1,\n "baseline": "base",\n "actual": "act",\n'
               ' "summary": {"passed": 0, "changed": 0, "new": 1, "deleted": 0, "error": 1},\n "items": [\n'
               '  {"path":"\\ud800x.png","status":"error","error":"Failed to load"},\n'
               '  {"path":"\\ud83d\\ude00.png","status":"new","allowed":true}\n ]}\n')
        folders = []
        for k, text in enumerate((one, two)):
            folders.append(self.path("old%d" % k))
            os.makedirs(os.path.join(folders[-1], "images"))
            with open(os.path.join(folders[-1], "report.json"), "w", encoding="ascii") as f:
                f.write(text)
        merged = self.path("merged")
        r = self.check(["merge-reports", merged] + folders, 2)
        self.assertIn("4 paths: 1 passed, 1 changed, 1 new, 0 deleted, 1 error\n", r.stderr.decode())
        with open(os.path.join(merged, "report.json"), "rb") as f:
            self.assertEqual(without_run(f.read()).decode(), (
                '{"version": 2,\n "baseline": "base",\n "actual": "act",\n'
                ' "run": "00000000000000000000000000000000",\n'
                ' "summary": {"passed": 1, "changed": 1, "new": 1, "deleted": 0, "errors": 1},\n "items": [\n'
                '  {"path":"a\\\\b.png","status":"changed","identical":false,"similarity":98.72319,'
                '"different_pixels":5,"total_pixels":128,"ignored_pixels":0,"perceptual":98.4375,'
                '"reason":"5 of 128 pixels differ"},\n'
                '  {"path":"caf\\udce9.png","status":"passed","identical":true,"similarity":100,"different_pixels":0,'
                '"total_pixels":4,"ignored_pixels":0},\n'
                '  {"path":"\ufffdx.png","status":"error","error":"Failed to load"},\n'
                '  {"path":"\U0001f600.png","status":"new","allowed":true}\n ]}\n'))

    def test_a_report_json_that_does_not_read_is_named_with_why(self):
        item = '{"path":"a.png","status":"passed","identical":true,"similarity":100,"different_pixels":0,' \
               '"total_pixels":4,"ignored_pixels":0}'
        # (report.json's text, the message after "'<folder>/report.json'")
        cases = [
            ("", " is not valid JSON: parse error at line 1, column 1: "),
            ('{"version": 1, "items": [\n%s,\n' % item, " is not valid JSON: parse error at line 3, column 1: "),
            ('{"version": 1, "items": ["caf\xe9"]}', " is not valid JSON: parse error at line 1, column "),
            ('{"version": 3, "items": []}', " is not a version 1 or 2 report"),
            ('{"version": 0, "items": []}', " is not a version 1 or 2 report"),
            ('{"version": "1", "items": []}', " is not a version 1 or 2 report"),
            ('{"version": 1}', " is not a version 1 or 2 report"),
            ('[1]', " is not a version 1 or 2 report"),
            ('{"version": 1, "baseline": 3, "items": []}', ": 'baseline' is not a string"),
            ('{"version": 1, "items": [3]}', ": an item is not an object"),
            ('{"version": 1, "items": [{"path": "a.png"}]}', ": an item without path or status"),
            ('{"version": 1, "items": [{"path": "a.png", "status": "lost"}]}', ": unknown status 'lost'"),
            ('{"version": 1, "items": [%s]}' % item.replace("100", '"100"'),
             ": the item 'a.png': 'similarity' is not a number"),
            ('{"version": 1, "items": [%s]}' % item.replace('"total_pixels":4', '"total_pixels":-4'),
             ": the item 'a.png': 'total_pixels' is not a count"),
            ('{"version": 1, "items": [%s]}' % item.replace("true", "1"),
             ": the item 'a.png': 'identical' is not true or false"),
            ('{"version": 1, "items": [%s]}' % item.replace("}", ',"reason":null}'),
             ": the item 'a.png': 'reason' is not a string"),
            ('{"version": 1, "items": [%s]}' % item.replace("}", ',"diff":"images/../../x.png"}'),
             ": an image name outside images/: 'images/../../x.png'"),
        ]
        folder = self.path("bad")
        os.makedirs(folder)
        for text, message in cases:
            with self.subTest(text=text):
                with open(os.path.join(folder, "report.json"), "w", encoding="latin-1") as f:
                    f.write(text)
                r = self.check(["merge-reports", self.path("m"), folder], 2)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.decode(errors="replace").startswith(
                    "ranvique: '%s'%s" % (os.path.join(folder, "report.json"), message)), r.stderr)

    def test_a_shard_names_itself_in_report_json(self):
        whole, part = self.path("whole"), self.path("part")
        self.check(["dirs", self.b, self.a, "--report", whole], 2)
        self.check(["dirs", self.b, self.a, "--report", part, "--shard", "2/3"], 2)
        with open(os.path.join(whole, "report.json"), encoding="utf-8") as f:
            self.assertNotIn("shard", json.load(f))
        with open(os.path.join(part, "report.json"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn('\n "actual": %s,\n "baseline_folder": %s,\n "actual_folder": %s,\n "run": "%s",\n'
                      ' "shard": {"index": 2, "count": 3},\n "summary": '
                      % (json.dumps(self.a), json.dumps(os.path.realpath(self.b)), json.dumps(os.path.realpath(self.a)),
                         json.loads(text)["run"]), text)
        self.assertEqual(json.loads(text)["shard"], {"index": 2, "count": 3})

    def test_merge_refuses_a_set_that_is_not_every_shard_once(self):
        reports = {}
        for name, extra in [("1/2", ["--shard", "1/2"]), ("2/2", ["--shard", "2/2"]), ("1/2 again", ["--shard", "1/2"]),
                            ("1/3", ["--shard", "1/3"]), ("2/3", ["--shard", "2/3"]), ("1/4", ["--shard", "1/4"]),
                            ("3/4", ["--shard", "3/4"]), ("1/13", ["--shard", "1/13"]), ("whole", [])]:
            reports[name] = self.path("r" + name.replace("/", "of").replace(" ", "-"))
            self.assertEqual(run("dirs", self.b, self.a, "--report", reports[name], *extra).stdout, b"")
        ask = " (an incomplete or mixed set of shards merges only when asked for)"
        # (reports given, message)
        cases = [
            (["1/3", "2/3"], "shard 3/3 is missing from the merge" + ask),
            (["3/4", "1/4"], "shards 2/4, 4/4 are missing from the merge" + ask),
            (["1/13"], "shards 2/13, 3/13, 4/13, 5/13, 6/13, 7/13, 8/13, 9/13, 10/13, 11/13 and 2 more are missing "
                       "from the merge" + ask),
            (["1/2", "2/2", "1/2 again"], "shard 1/2 is given twice: '%s' and '%s'" % (reports["1/2"],
                                                                                     reports["1/2 again"])),
            (["1/2", "1/3"], "'%s' is shard 1/3, but '%s' is shard 1/2" % (reports["1/3"], reports["1/2"]) + ask),
            (["1/2", "whole"], "'%s' is the report of a whole run, but '%s' is shard 1/2" % (reports["whole"],
                                                                                           reports["1/2"]) + ask),
            (["whole", "2/2", "1/2"], "'%s' is the report of a whole run, but '%s' is shard 2/2" % (reports["whole"],
                                                                                                  reports["2/2"]) + ask),
        ]
        merged = self.path("merged")
        for given, message in cases:
            with self.subTest(given=given):
                r = self.check(["merge-reports", merged] + [reports[g] for g in given], 2)
                self.assertEqual((r.stdout, r.stderr.decode()), (b"", "ranvique: %s\n" % message))
                self.assertFalse(os.path.exists(merged))
        # Every shard once, in any order, merges.
        self.check(["merge-reports", merged, reports["2/2"], reports["1/2"]], 2)

    def test_merge_refuses_overlaps_and_strangers(self):
        one, two = self.path("one"), self.path("two")
        run("dirs", self.b, self.a, "--report", one)
        run("dirs", self.b, self.a, "--report", two)
        r = self.check(["merge-reports", self.path("m"), one, two], 2)
        self.assertIn("' is in both '%s' and '%s'" % (one, two), r.stderr.decode())
        other = self.path("other")
        run("dirs", self.a, self.b, "--report", other)
        r = self.check(["merge-reports", self.path("m"), one, other], 2)
        self.assertIn("'%s' compares other folders than '%s'" % (other, one), r.stderr.decode())
        r = self.check(["merge-reports", self.path("m"), self.path("none")], 2)
        self.assertIn("cannot read '%s'" % os.path.join(self.path("none"), "report.json"), r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
