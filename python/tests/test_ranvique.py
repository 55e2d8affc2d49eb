"""Tests of the ranvique package's first four functions, as callers have long
used them (unittest cases, run under pytest). PYTHONPATH holds the package."""

import os
import pathlib
import shutil
import threading
import unittest

import imagefiles
import ranvique

PACKAGE_DIR = os.path.dirname(os.path.abspath(ranvique.__file__))


Fixtures = imagefiles.FixtureCase


class Answers(Fixtures):
    def test_similarity(self):
        p = self.p
        self.assertEqual(ranvique.similarity(p["base"], p["copy"]), 100.0)
        self.assertEqual(ranvique.similarity(p["base"], p["spots"]), 98.72319030761719)
        self.assertEqual(ranvique.similarity(p["base"], p["big"]), 91.20940399169922)

    def test_stats_is_a_typed_record(self):
        s = ranvique.stats(self.p["base"], self.p["spots"])
        self.assertEqual(s, ranvique.Stats(False, 98.72, 5, 128))
        self.assertIs(type(s.identical), bool)
        self.assertIs(type(s.different_pixels), int)
        self.assertEqual(ranvique.stats(self.p["base"], self.p["copy"]), (True, 100.0, 0, 128))

    def test_perceptual(self):
        self.assertEqual(ranvique.perceptual(self.p["base"], self.p["spots"]), 98.4375)
        self.assertEqual(ranvique.perceptual(self.p["base"], self.p["inverted"]), 1.5625)
        self.assertEqual(ranvique.perceptual(self.p["base"], self.p["big"]), 90.625)

    def test_diff_writes_the_file(self):
        out = os.path.join(self.dir, "d.png")
        self.assertIsNone(ranvique.diff(self.p["base"], self.p["big"], out))
        with open(out, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (16, 8))

    def test_str_bytes_and_path_like(self):
        base, copy = self.p["base"], self.p["copy"]
        for a, b in [(base, copy), (os.fsencode(base), os.fsencode(copy)),
                     (pathlib.Path(base), pathlib.PurePath(copy)), (base, os.fsencode(copy))]:
            with self.subTest(a=a, b=b):
                self.assertEqual(ranvique.similarity(a, b), 100.0)
                self.assertEqual(ranvique.perceptual(a, b), 100.0)

    def test_names_that_are_not_utf8(self):
        raw = os.path.join(os.fsencode(self.dir), b"caf\xe9.ppm")
        shutil.copy(self.p["base"], raw)
        self.assertEqual(ranvique.similarity(raw, self.p["copy"]), 100.0)
        self.assertEqual(ranvique.similarity(os.fsdecode(raw), self.p["copy"]), 100.0)
        with self.assertRaises(ranvique.RanviqueError) as cm:
            ranvique.similarity(raw + b"x", self.p["copy"])
        self.assertEqual(os.fsencode(cm.exception.message), b"Failed to load '" + raw + b"x': Unable to open file")


class Errors(Fixtures):
    def test_every_sentinel_raises_with_the_message(self):
        p = self.p
        no_dir = os.path.join(self.dir, "no", "d.png")
        cases = [
            (ranvique.similarity, (p["missing"], p["base"]), "Failed to load '%s': Unable to open file" % p["missing"]),
            (ranvique.stats, (p["base"], p["broken"]),
             "Failed to load '%s': PNG not supported: 1/2/4/8/16-bit only" % p["broken"]),
            (ranvique.diff, (p["base"], p["copy"], no_dir), "Failed to write diff output file '%s'" % no_dir),
            (ranvique.diff, (p["base"], p["copy"], ""), "Null or empty output image path"),
            (ranvique.perceptual, (p["base"], self.dir), "Failed to load '%s': Unable to open file" % self.dir),
        ]
        for function, args, message in cases:
            with self.subTest(function=function.__name__, args=args):
                with self.assertRaises(ranvique.RanviqueError) as cm:
                    function(*args)
                self.assertEqual(cm.exception.message, message)
                self.assertEqual(str(cm.exception), message)
                self.assertEqual(cm.exception.function, function.__name__)

    def test_bad_path_arguments_never_reach_the_library(self):
        # A NUL would cut the path short in C: refuse it as open() does.
        with self.assertRaisesRegex(ValueError, "embedded null byte"):
            ranvique.similarity(self.p["base"] + "\0.ignored", self.p["copy"])
        with self.assertRaisesRegex(ValueError, "embedded null byte"):
            ranvique.diff(self.p["base"], self.p["copy"], b"out\0.png")
        for bad in (None, 3, 1.5):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    ranvique.stats(bad, self.p["copy"])

    def test_threads_each_get_their_own_message(self):
        p = self.p
        failures = []

        def work(n):
            missing = os.path.join(self.dir, "absent-%d.ppm" % n)
            for _ in range(15):
                try:
                    ranvique.stats(p["base"], missing)
                    failures.append("no error for %s" % missing)
                except ranvique.RanviqueError as e:
                    if e.message != "Failed to load '%s': Unable to open file" % missing:
                        failures.append(e.message)
                if ranvique.stats(p["base"], p["spots"]).different_pixels != 5:
                    failures.append("stats of another call")
                if ranvique.similarity(p["base"], p["copy"]) != 100.0:
                    failures.append("similarity")

        threads = [threading.Thread(target=work, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])


class Module(unittest.TestCase):
    def test_the_work_is_done_by_the_compiled_module(self):
        path = ranvique.library_path()
        self.assertEqual(os.path.dirname(path), PACKAGE_DIR)
        self.assertTrue(os.path.basename(path).startswith("_core."), path)


class Version(unittest.TestCase):
    def test_matches_the_header(self):
        header = os.environ.get("RANVIQUE_HEADER")
        if not header:
            self.skipTest("RANVIQUE_HEADER not set")
        with open(header) as f:
            v = {l.split()[1]: l.split()[2] for l in f if l.startswith("#define RANVIQUE_VERSION_")}
        self.assertEqual(ranvique.__version__, "%s.%s.%s" % (
            v["RANVIQUE_VERSION_MAJOR"], v["RANVIQUE_VERSION_MINOR"], v["RANVIQUE_VERSION_PATCH"]))


if __name__ == "__main__":
    unittest.main()
