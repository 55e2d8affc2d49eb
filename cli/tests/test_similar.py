"""`ranvique similar`, run as a user runs it (RANVIQUE_CLI names the program).

The images are made here: four scenes, each as a PNG, a noisy PNG and a PPM of
half the size (box-averaged), whose hashes lie 0 to 8 bits apart while the
scenes lie far apart."""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))
import imagefiles  # noqa: E402

CLI = os.environ.get("RANVIQUE_CLI", "ranvique")
SUMMARY = re.compile(r"ranvique: (.*), (\d+\.\d\d) s\n\Z")


def scene(seed, w=64, h=48):
    """Waves in each channel and a white block, all placed by the seed."""
    px = []
    bx, by = (seed * 13) % (w - 16), (seed * 7) % (h - 12)
    for y in range(h):
        for x in range(w):
            if bx <= x < bx + 16 and by <= y < by + 12:
                px.append((250, 250, 250))
                continue
            px.append(tuple(int(127.5 + 60 * (math.sin(x * (seed + 1 + c) * 0.11 + seed) +
                                              math.cos(y * (seed * 0.7 + 0.3 + c * 0.2)))) & 255 for c in range(3)))
    return px


def half(px, w, h):
    return [tuple(sum(px[(y + dy) * w + x + dx][c] for dy in (0, 1) for dx in (0, 1)) // 4 for c in range(3))
            for y in range(0, h, 2) for x in range(0, w, 2)]


def noisy(px, amount):
    return [tuple(max(0, min(255, c + (i * 37 + k * 11) % (2 * amount + 1) - amount)) for k, c in enumerate(p))
            for i, p in enumerate(px)]


def make_shots(folder):
    os.makedirs(os.path.join(folder, "sub"), exist_ok=True)
    for s in range(4):
        px = scene(s)
        imagefiles.write_png(os.path.join(folder, "scene%d.png" % s), 64, 48, px, colour_type=2)
        imagefiles.write_png(os.path.join(folder, "scene%d-noisy.png" % s), 64, 48, noisy(px, 20), colour_type=2)
        imagefiles.write_ppm(os.path.join(folder, "sub", "scene%d-half.ppm" % s), 32, 24, half(px, 64, 48))


HASHES = {
    "shots/scene0-noisy.png": "00000001070F0FBF", "shots/scene0.png": "00000001070F0FBF",
    "shots/sub/scene0-half.ppm": "00000001070F0FBF",
    "shots/scene1-noisy.png": "010303193C3D43C3", "shots/scene1.png": "010303193C3D43C3",
    "shots/sub/scene1-half.ppm": "030302393C3903C3",
    "shots/scene2-noisy.png": "338D8C3333CC0C7B", "shots/scene2.png": "338D8C3333CC0C7B",
    "shots/sub/scene2-half.ppm": "338C8C3333CC8C73",
    "shots/scene3-noisy.png": "6666996699FE66B9", "shots/scene3.png": "6666996699FE66B9",
    "shots/sub/scene3-half.ppm": "E6FA996699E66699",
}


def member(path, distance, reference=None):
    m = '{"path":"%s","hash":"%s","distance":%d' % (path, HASHES[path], distance)
    return m + ("" if reference is None else ',"reference":%s' % ("true" if reference else "false")) + "}"


def group(*members):
    return '{"members":[' + ",".join(members) + "]}\n"


def pair(a, b, d):
    return '{"a":"%s","b":"%s","distance":%d}\n' % (a, b, d)


class Similar(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ranvique-similar-")
        make_shots(os.path.join(cls.dir, "shots"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_cli(self, *args, stdin=None, cwd=None):
        return subprocess.run([CLI, "similar", *args], cwd=cwd or self.dir, input=stdin,
                              stdin=None if stdin is not None else subprocess.DEVNULL, capture_output=True, timeout=60)

    def check(self, args, status, stdout=None, summary=None, stderr_lines=(), stdin=None, cwd=None):
        """Runs similar; checks the exit status, standard output exactly, and standard error: the
        given lines, then the summary line (its words exactly, any time)."""
        r = self.run_cli(*args, stdin=stdin, cwd=cwd)
        err = r.stderr.decode("utf-8", "surrogateescape")
        self.assertEqual(r.returncode, status, (args, r.stdout, err))
        if stdout is not None:
            self.assertEqual(r.stdout.decode("utf-8", "surrogateescape"), stdout)
        if summary is not None:
            lines = err.splitlines(keepends=True)
            self.assertEqual([l.rstrip("\n") for l in lines[:-1]], list(stderr_lines))
            m = SUMMARY.match(lines[-1] if lines else "")
            self.assertIsNotNone(m, err)
            self.assertEqual(m.group(1), summary)
        return r

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def hash_lines(self, paths):
        return "".join("%s\t%s\n" % (HASHES[p], p) for p in paths).encode()

    # ---- output ----

    def test_groups_in_input_order_with_distances_to_the_first_member(self):
        self.check(["shots"], 1, summary="12 images, 8 pairs, 4 groups, 0 errors", stdout=(
            group(member("shots/scene0-noisy.png", 0), member("shots/scene0.png", 0),
                  member("shots/sub/scene0-half.ppm", 0)) +
            group(member("shots/scene1-noisy.png", 0), member("shots/scene1.png", 0)) +
            group(member("shots/scene2-noisy.png", 0), member("shots/scene2.png", 0),
                  member("shots/sub/scene2-half.ppm", 3)) +
            group(member("shots/scene3-noisy.png", 0), member("shots/scene3.png", 0))))

    def test_pairs_sorted_by_input_order(self):
        self.check(["shots", "--pairs", "--max-distance", "5"], 1, summary="12 images, 10 pairs, 4 groups, 0 errors",
                   stdout=(pair("shots/scene0-noisy.png", "shots/scene0.png", 0) +
                           pair("shots/scene0-noisy.png", "shots/sub/scene0-half.ppm", 0) +
                           pair("shots/scene0.png", "shots/sub/scene0-half.ppm", 0) +
                           pair("shots/scene1-noisy.png", "shots/scene1.png", 0) +
                           pair("shots/scene1-noisy.png", "shots/sub/scene1-half.ppm", 5) +
                           pair("shots/scene1.png", "shots/sub/scene1-half.ppm", 5) +
                           pair("shots/scene2-noisy.png", "shots/scene2.png", 0) +
                           pair("shots/scene2-noisy.png", "shots/sub/scene2-half.ppm", 3) +
                           pair("shots/scene2.png", "shots/sub/scene2-half.ppm", 3) +
                           pair("shots/scene3-noisy.png", "shots/scene3.png", 0)))

    def test_paths_in_the_order_given_and_a_path_given_twice_taken_once(self):
        args = ["shots/sub/scene2-half.ppm", "shots/scene2.png", "shots/sub/scene2-half.ppm", "shots/scene0.png",
                "--pairs", "-j", "1"]
        self.check(args, 1, summary="3 images, 1 pair, 1 group, 0 errors",
                   stdout=pair("shots/sub/scene2-half.ppm", "shots/scene2.png", 3))

    def test_the_radius_decides(self):
        cases = [("0", "12 images, 6 pairs, 4 groups, 0 errors"), ("2", "12 images, 6 pairs, 4 groups, 0 errors"),
                 ("3", "12 images, 8 pairs, 4 groups, 0 errors"), ("4", "12 images, 8 pairs, 4 groups, 0 errors"),
                 ("5", "12 images, 10 pairs, 4 groups, 0 errors"), ("7", "12 images, 10 pairs, 4 groups, 0 errors"), ("8", "12 images, 12 pairs, 4 groups, 0 errors"),
                 ("16", "12 images, 12 pairs, 4 groups, 0 errors")]
        for d, summary in cases:
            with self.subTest(d=d):
                self.check(["shots", "--pairs", "--max-distance=" + d], 1, summary=summary)

    def test_groups_chain(self):
        # a~b and b~c at 4 bits: a and c, 8 bits apart, share a group.
        listed = b"0000000000000000\ta\n000000000000000F\tb\n00000000000000FF\tc\nFFFFFFFF00000000\td\n"
        self.check(["--hashes", "-"], 1, stdin=listed, summary="4 images, 2 pairs, 1 group, 0 errors",
                   stdout='{"members":[{"path":"a","hash":"0000000000000000","distance":0},'
                          '{"path":"b","hash":"000000000000000F","distance":4},'
                          '{"path":"c","hash":"00000000000000FF","distance":8}]}\n')
        self.check(["--hashes", "-", "--pairs"], 1, stdin=listed,
                   stdout='{"a":"a","b":"b","distance":4}\n{"a":"b","b":"c","distance":4}\n')

    def test_include_and_exclude_as_dirs_takes_them(self):
        self.check(["shots", "--include", "*.ppm", "--max-distance", "8", "--pairs"], 0,
                   summary="4 images, 0 pairs, 0 groups, 0 errors", stdout="")
        self.check(["shots", "--exclude", "*-noisy.png", "--exclude", "sub/**", "--pairs"], 0,
                   summary="4 images, 0 pairs, 0 groups, 0 errors", stdout="")
        self.check(["shots", "--include", "scene1*", "--max-distance", "8", "--pairs"], 1,
                   summary="3 images, 3 pairs, 1 group, 0 errors")

    def test_names_are_json_escaped(self):
        folder = os.path.join(self.dir, "names")
        os.makedirs(folder, exist_ok=True)
        src = os.path.join(self.dir, "shots", "scene1.png")
        odd = [b'quote".png', b"back\\slash.png", b"tab\there.png", b"caf\xe9.png", "\u00e9t\u00e9.png".encode()]
        for name in odd:
            shutil.copy(src, os.path.join(os.fsencode(folder), name))
        r = self.check(["names", "--pairs", "--max-distance", "0"], 1, summary="5 images, 10 pairs, 1 group, 0 errors")
        first = r.stdout.decode().splitlines()[0]
        # Bytewise order: "back\\..." < "caf\xe9" < "quote" < "tab" < "\xc3\xa9t\xc3\xa9".
        self.assertEqual(first, '{"a":"names/back\\\\slash.png","b":"names/caf\\udce9.png","distance":0}')
        self.assertIn('"names/quote\\".png"', r.stdout.decode())
        self.assertIn('"names/tab\\u0009here.png"', r.stdout.decode())
        self.assertIn('"names/\u00e9t\u00e9.png"', r.stdout.decode())

    # ---- hashes files ----

    def test_hashes_file_round_trip_from_ranvique_hash(self):
        files = ["shots/scene%d%s.png" % (s, v) for s in range(4) for v in ("", "-noisy")]
        files += ["shots/sub/scene%d-half.ppm" % s for s in range(4)]
        hashed = subprocess.run([CLI, "hash", *files], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(hashed.returncode, 0)
        self.assertEqual(hashed.stdout, self.hash_lines(files))
        listed = self.write("hashes.txt", hashed.stdout)
        direct = self.check([*files, "--max-distance", "8"], 1).stdout
        for args, stdin in ((["--hashes", listed], None), (["--hashes", "-"], hashed.stdout),
                            (["--hashes", "-"], hashed.stdout.replace(b"\n", b"\r\n")),
                            (["--hashes", "-"], hashed.stdout.lower())):
            with self.subTest(args=args, stdin=stdin and stdin[:20]):
                self.check(args + ["--max-distance", "8"], 1, stdin=stdin, stdout=direct.decode(),
                           summary="12 images, 12 pairs, 4 groups, 0 errors")

    def test_hashes_after_the_paths(self):
        listed = self.write("later.txt", self.hash_lines(["shots/sub/scene2-half.ppm", "shots/scene2.png"]))
        self.check(["shots/scene2-noisy.png", "--hashes", listed, "--pairs"], 1,
                   summary="3 images, 3 pairs, 1 group, 0 errors",
                   stdout=(pair("shots/scene2-noisy.png", "shots/sub/scene2-half.ppm", 3) +
                           pair("shots/scene2-noisy.png", "shots/scene2.png", 0) +
                           pair("shots/sub/scene2-half.ppm", "shots/scene2.png", 3)))

    def test_a_damaged_hashes_file_names_its_line_and_what_was_expected(self):
        good = b"00000001070F0FBF\tshots/scene0.png\n"
        expected = "expected 16 hexadecimal digits, a tab and a path (as `ranvique hash` prints them); "
        cases = [
            (good + b"\n", 2, "the line is empty"),
            (good + b"0000001070F0FBF\tx.png\n", 2, "the line starts with 15 hexadecimal digits"),
            (good + good + b"00000001070F0FBFA\tx.png\n", 3, "the line starts with more than 16 hexadecimal digits"),
            (b"0000000G070F0FBF\tx.png\n", 1, "the line starts with 7 hexadecimal digits"),
            (b"00000001070F0FBF x.png\n", 1, "no tab after the 16 hexadecimal digits"),
            (b"00000001070F0FBF\t\n", 1, "the path after the tab is empty"),
            (b"00000001070F0FBF", 1, "the line ends after the hash"),
            (good + b"00000001070F0FBF\tx\x00y\n", 2, "the path holds a NUL byte"),
            (b"\tshots/scene0.png\n", 1, "the line starts with 0 hexadecimal digits"),
        ]
        for data, line, fault in cases:
            with self.subTest(data=data):
                listed = self.write("damaged.txt", data)
                r = self.check(["shots/scene1.png", "--hashes", listed], 2, stdout="")
                self.assertEqual(r.stderr.decode(), "ranvique: the hashes file '%s', line %d: %s%s\n" %
                                 (listed, line, expected, fault))
        # A damaged reference list stops the command before anything is hashed.
        listed = self.write("damaged.txt", b"0123\tx.png\n")
        r = self.check(["missing.png", "--against-hashes", listed], 2, stdout="")
        self.assertEqual(r.stderr.decode(), "ranvique: the hashes file '%s', line 1: %sthe line starts with 4 "
                                            "hexadecimal digits\n" % (listed, expected))
        r = self.check(["--hashes", "-"], 2, stdin=b"oops\n", stdout="")
        self.assertEqual(r.stderr.decode(), "ranvique: the hashes file standard input, line 1: %sthe line starts "
                                            "with 0 hexadecimal digits\n" % expected)
        r = self.check(["--hashes", "nothing-here.txt"], 2, stdout="")
        self.assertEqual(r.stderr.decode(),
                         "ranvique: cannot read the hashes file 'nothing-here.txt': No such file or directory\n")

    # ---- bad input ----

    def test_a_radius_out_of_range_is_refused(self):
        for value in ("17", "-1", "4.5", "x", ""):
            with self.subTest(value=value):
                r = self.check(["shots", "--max-distance=" + value], 2, stdout="")
                first = r.stderr.decode().splitlines()[0]
                if value:
                    self.assertEqual(first, "ranvique: --max-distance needs a whole number from 0 to 16, not '%s'" %
                                     value)
                else:
                    self.assertEqual(first, "ranvique: --max-distance needs a value")

    def test_files_that_cannot_be_hashed_are_reported_and_the_rest_searched(self):
        folder = os.path.join(self.dir, "mixed")
        os.makedirs(os.path.join(folder, "folder.png"), exist_ok=True)
        shutil.copy(os.path.join(self.dir, "shots", "scene3.png"), os.path.join(folder, "a.png"))
        shutil.copy(os.path.join(self.dir, "shots", "scene3-noisy.png"), os.path.join(folder, "c.png"))
        self.write("mixed/b-broken.png", b"\x89PNG\r\n\x1a\n" + b"\x00" * 20)
        self.write("mixed/b-empty.jpg", b"")
        self.write("mixed/notes.txt", b"not an image, and not looked at")
        if not os.path.lexists(os.path.join(folder, "d-dangling.png")):
            os.symlink("nowhere.png", os.path.join(folder, "d-dangling.png"))
        r = self.check(["mixed", "missing.png", "--pairs"], 2, summary="2 images, 1 pair, 1 group, 4 errors",
                       stderr_lines=[
                           "ranvique: Failed to load 'mixed/b-broken.png': Corrupt PNG",
                           "ranvique: Failed to load 'mixed/b-empty.jpg': Image not of any known type, or corrupt",
                           "ranvique: 'mixed/d-dangling.png' is a symbolic link to nothing",
                           "ranvique: Failed to load 'missing.png': Unable to open file"],
                       stdout='{"a":"mixed/a.png","b":"mixed/c.png","distance":0}\n')
        self.assertTrue(r.stdout)

    def test_exit_statuses(self):
        os.makedirs(os.path.join(self.dir, "empty"), exist_ok=True)
        cases = [
            (["shots/scene0.png", "shots/scene1.png"], 0, "", "2 images, 0 pairs, 0 groups, 0 errors"),
            (["shots/scene0.png", "shots/sub/scene0-half.ppm", "--pairs"], 1,
             pair("shots/scene0.png", "shots/sub/scene0-half.ppm", 0), "2 images, 1 pair, 1 group, 0 errors"),
            (["empty", "--allow-empty"], 0, "", "0 images, 0 pairs, 0 groups, 0 errors"),
            (["shots", "--include", "*.gif", "--allow-empty"], 0, "", "0 images, 0 pairs, 0 groups, 0 errors"),
        ]
        for args, status, out, summary in cases:
            with self.subTest(args=args):
                self.check(args, status, stdout=out, summary=summary)
        refusals = [
            (["empty"], "ranvique: no image to search (an empty search is allowed only with --allow-empty)\n"),
            (["shots", "--include", "*.gif"],
             "ranvique: no image to search (an empty search is allowed only with --allow-empty)\n"),
            (["shots", "--against", "empty"],
             "ranvique: no reference image to search against (an empty search is allowed only with --allow-empty)\n"),
        ]
        for args, err in refusals:
            with self.subTest(args=args):
                r = self.check(args, 2, stdout="")
                self.assertEqual(r.stderr.decode(), err)
        r = self.check([], 2, stdout="")
        self.assertTrue(r.stderr.decode().startswith("ranvique: similar needs at least one PATH or --hashes FILE\n"))

    # ---- a reference set ----

    def test_against_a_reference_set(self):
        inputs = ["shots/scene1.png", "shots/scene3-noisy.png", "shots/scene2.png"]
        self.check(inputs + ["--against", "shots/sub", "--max-distance", "8"], 1,
                   summary="3 images against 4 reference images, 3 pairs, 3 groups, 0 errors",
                   stdout=(group(member("shots/scene1.png", 0, False), member("shots/sub/scene1-half.ppm", 5, True)) +
                           group(member("shots/scene3-noisy.png", 0, False),
                                 member("shots/sub/scene3-half.ppm", 8, True)) +
                           group(member("shots/scene2.png", 0, False), member("shots/sub/scene2-half.ppm", 3, True))))
        # Pairs within the inputs (scene2 and its noisy copy) do not count.
        listed = self.write("reference.txt", self.hash_lines(["shots/sub/scene2-half.ppm"]))
        self.check(["shots/scene2.png", "shots/scene2-noisy.png", "--against-hashes", listed, "--pairs"], 1,
                   summary="2 images against 1 reference image, 2 pairs, 1 group, 0 errors",
                   stdout=(pair("shots/scene2.png", "shots/sub/scene2-half.ppm", 3) +
                           pair("shots/scene2-noisy.png", "shots/sub/scene2-half.ppm", 3)))
        self.check(["shots/scene0.png", "--against", "shots/scene1.png", "--against", "shots/scene2.png"], 0,
                   stdout="", summary="1 image against 2 reference images, 0 pairs, 0 groups, 0 errors")

    # ---- the report page ----

    def test_report_page_lists_the_groups_and_escapes_names(self):
        folder = os.path.join(self.dir, "page-shots")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(self.dir, "shots", "scene1.png"), os.path.join(folder, "<script>alert(1)<.png"))
        shutil.copy(os.path.join(self.dir, "shots", "scene1-noisy.png"), os.path.join(folder, "a&b.png"))
        shutil.copy(os.path.join(self.dir, "shots", "sub", "scene1-half.ppm"), os.path.join(folder, "half.ppm"))
        out = os.path.join(self.dir, "page")
        r = self.check(["page-shots", "--report", out, "--max-distance", "5"], 1,
                       summary="3 images, 3 pairs, 1 group, 0 errors",
                       stderr_lines=["ranvique: report written to %s" % out])
        self.assertEqual(r.stdout.count(b"\n"), 1)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertNotIn("<script>alert", page)
        self.assertNotIn("a&b", page)
        self.assertIn('"path":"page-shots/\\u003cscript\\u003ealert(1)\\u003c.png"', page)
        self.assertIn('"path":"page-shots/a\\u0026b.png"', page)
        self.assertIn('"summary":{"images":3,"reference_images":0,"pairs":3,"groups":1,"grouped":3}', page)
        images = sorted(os.listdir(os.path.join(out, "images")))
        self.assertEqual(len(images), 3)
        for name in images:
            self.assertRegex(name, r"\A[A-Za-z0-9_][A-Za-z0-9._-]*\Z")
            self.assertIn('"image":"images/%s"' % name, page)
        with open(os.path.join(self.dir, "page-shots", "a&b.png"), "rb") as f:
            original = f.read()
        self.assertIn(original, [open(os.path.join(out, "images", n), "rb").read() for n in images])
        # Written again over its own earlier report; refused inside a searched folder or over other files.
        self.check(["page-shots", "--report", out], 1)
        r = self.check(["page-shots", "--report", "page-shots/report"], 2, stdout="")
        self.assertEqual(r.stderr.decode(), "ranvique: the report folder 'page-shots/report' lies inside the searched "
                                            "folder 'page-shots'; give folders that do not overlap\n")
        r = self.check(["page-shots", "--report", "shots/sub"], 2)
        self.assertIn("ranvique: the report folder 'shots/sub' holds other files", r.stderr.decode())

    def test_report_of_hashes_without_files_shows_the_reason(self):
        out = os.path.join(self.dir, "page-gone")
        listed = b"0000000000000000\tgone/a.png\n0000000000000001\tgone/b.png\n"
        self.check(["--hashes", "-", "--report", out], 1, stdin=listed)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn('"path":"gone/a.png","hash":"0000000000000000","distance":0,"reference":false,"image":"",'
                      '"error":"cannot read \'gone/a.png\': No such file or directory"', page)


if __name__ == "__main__":
    unittest.main()
