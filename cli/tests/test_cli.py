"""Tests of the ranvique program, run as a user runs it (RANVIQUE_CLI names it)."""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))
import imagefiles  # noqa: E402

CLI = os.environ.get("RANVIQUE_CLI", "ranvique")
VERSION_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "ranvique.h")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(*args, stdin=None):
    if stdin is None:
        return subprocess.run([CLI, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return subprocess.run([CLI, *args], input=stdin, capture_output=True, timeout=60)


class Fixtures(imagefiles.FixtureCase):
    def check(self, args, status, stdout=None, stderr=None, stdin=None):
        r = run(*args, stdin=stdin)
        self.assertEqual(r.returncode, status, (args, r.stdout, r.stderr))
        if stdout is not None:
            self.assertEqual(r.stdout.decode(), stdout)
        if stderr is not None:
            self.assertIn(stderr, r.stderr.decode())
        return r


class Commands(Fixtures):
    def test_answers(self):
        p = self.p
        cases = [
            ("similarity", "base", "copy", "100\n"),
            ("similarity", "base", "spots", "98.72319\n"),
            ("similarity", "base", "big", "91.209404\n"),
            ("stats", "base", "copy",
             '{"identical":true,"similarity":100.00,"different_pixels":0,"total_pixels":128}\n'),
            ("stats", "base", "spots",
             '{"identical":false,"similarity":98.72,"different_pixels":5,"total_pixels":128}\n'),
            ("perceptual", "base", "spots", "98.4375\n"),
            ("perceptual", "base", "inverted", "1.5625\n"),
            ("perceptual", "base", "big", "90.625\n"),
        ]
        for command, a, b, out in cases:
            with self.subTest(command=command, a=a, b=b):
                self.check([command, p[a], p[b]], 0, stdout=out, stderr="")

    def test_diff_writes_the_primary_sized_png_and_prints_its_path(self):
        out = os.path.join(self.dir, "diff.png")
        self.check(["diff", self.p["base"], self.p["big"], out], 0, stdout=out + "\n", stderr="")
        with open(out, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (16, 8))

    def test_diff_bmp_by_extension(self):
        out = os.path.join(self.dir, "diff.BMP")
        self.check(["diff", self.p["base"], self.p["spots"], out], 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(2), b"BM")

    def test_errors_print_the_library_message_and_exit_2(self):
        p = self.p
        cases = [
            (["similarity", p["missing"], p["base"]], "Failed to load '%s': Unable to open file" % p["missing"]),
            (["stats", p["base"], p["broken"]],
             "Failed to load '%s': PNG not supported: 1/2/4/8/16-bit only" % p["broken"]),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.check(args, 2, stdout="")
                self.assertEqual(r.stderr.decode(), "ranvique: %s\n" % message)

    def test_a_folder_given_as_an_image_says_so(self):
        p, folder = self.p, self.dir
        mask_folder = os.path.join(self.dir, "mask-folder.png")
        os.makedirs(mask_folder, exist_ok=True)
        cases = [
            (["perceptual", p["base"], folder], folder),
            (["similarity", folder, p["base"]], folder),
            (["stats", p["base"], p["copy"], "--mask", mask_folder], mask_folder),
            (["hash", folder], folder),
        ]
        for args, path in cases:
            with self.subTest(args=args):
                r = self.check(args, 2, stdout="")
                self.assertEqual(r.stderr.decode(),
                                 "ranvique: Failed to load '%s': It is a folder, not an image file\n" % path)

    def test_a_diff_that_cannot_be_written_gives_the_systems_reason(self):
        folder_named_png = os.path.join(self.dir, "taken.png")
        os.makedirs(folder_named_png, exist_ok=True)
        cases = [
            (os.path.join(self.dir, "no", "such", "d.png"), "No such file or directory"),
            (folder_named_png, "Is a directory"),
        ]
        for out, reason in cases:
            with self.subTest(out=out):
                r = self.check(["diff", self.p["base"], self.p["spots"], out], 2, stdout="")
                self.assertEqual(r.stderr.decode(), "ranvique: Failed to write diff output file '%s': %s\n" % (out, reason))

    def test_a_diff_over_an_input_or_in_another_format_is_refused_before_anything_is_written(self):
        p = self.p
        # PPM content under image extensions the difference image may have: the core reads by content.
        inputs = {}
        for name in ("self-a.png", "self-b.png", "self-mask.bmp"):
            inputs[name] = os.path.join(self.dir, name)
            shutil.copy(p["base"], inputs[name])
        link = os.path.join(self.dir, "self-link.png")
        if not os.path.lexists(link):
            os.symlink(inputs["self-a.png"], link)
        a, b, mask = inputs["self-a.png"], inputs["self-b.png"], inputs["self-mask.bmp"]
        inputs_message = "diff output '%s' is also an input of this comparison; not written"
        format_message = ("diff output '%s' ends in '%s': a difference image is written as PNG, BMP or JPEG "
                          "(.png, .bmp, .jpg, .jpeg; no extension: PNG)")
        gif, webp = os.path.join(self.dir, "diff.gif"), os.path.join(self.dir, "diff.webp")
        cases = [
            ([a, b, a], inputs_message % a),
            ([a, b, b], inputs_message % b),
            ([a, b, link], inputs_message % link),
            ([a, b, mask, "--mask", mask], inputs_message % mask),
            ([a, b, gif], format_message % (gif, ".gif")),
            ([a, b, webp], format_message % (webp, ".webp")),
        ]
        before = {f: digest(f) for f in inputs.values()}
        for args, message in cases:
            with self.subTest(args=args):
                r = self.check(["diff"] + args, 2, stdout="")
                self.assertEqual(r.stderr.decode(), "ranvique: %s\n" % message)
        self.assertEqual({f: digest(f) for f in inputs.values()}, before)
        self.assertFalse(os.path.exists(gif) or os.path.exists(webp))

    def test_paths_after_double_dash_may_start_with_a_dash(self):
        shutil.copy(self.p["base"], os.path.join(self.dir, "-dash.ppm"))
        for args in (["similarity", "--", "-dash.ppm", "copy.ppm"], ["similarity", "copy.ppm", "--", "-dash.ppm"],
                     ["--", "similarity", "-dash.ppm", "copy.ppm"],
                     ["--tolerance", "3", "--", "similarity", "-dash.ppm", "copy.ppm"]):
            with self.subTest(args=args):
                r = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"100\n", b""))


class Gates(Fixtures):
    def test_gates_set_the_exit_status(self):
        p = self.p
        # (command, pair, gate, value, status); the printed score is a valid threshold.
        cases = [
            ("similarity", "spots", "--min-similarity", "98.72319", 0),
            ("similarity", "spots", "--min-similarity", "98.7232", 1),
            ("stats", "spots", "--min-similarity", "98", 0),
            ("perceptual", "spots", "--min-similarity", "99", 1),
            ("stats", "spots", "--max-different-pixels", "5", 0),
            ("stats", "spots", "--max-different-pixels", "4", 1),
            ("similarity", "copy", "--max-different-pixels", "0", 0),
            ("similarity", "spots", "--max-different-pixels", "0", 1),
            ("perceptual", "spots", "--min-perceptual", "98.4375", 0),
            ("perceptual", "spots", "--min-perceptual", "98.5", 1),
            ("stats", "inverted", "--min-perceptual=2", 0, 1),
            ("similarity", "copy", "--min-perceptual", "100", 0),
        ]
        for command, other, gate, value, status in cases:
            args = [command, p["base"], p[other], gate] + ([value] if isinstance(value, str) else [])
            with self.subTest(args=args[3:], command=command, other=other):
                r = self.check(args, status)
                self.assertNotEqual(r.stdout, b"")  # the answer is printed either way
                self.assertEqual(b"gate failed" in r.stderr, status == 1)

    def test_gate_failure_messages(self):
        p = self.p
        cases = [
            (["similarity", p["base"], p["spots"], "--min-similarity", "99", "--max-different-pixels", "1",
              "--min-perceptual", "99"], "98.72319\n",
             "ranvique: gate failed: similarity 98.72319 is below the minimum 99\n"
             "ranvique: gate failed: 5 of 128 pixels differ, more than the maximum 1\n"
             "ranvique: gate failed: perceptual score 98.4375 is below the minimum 99\n"),
            (["stats", p["base"], p["spots"], "--max-different-pixels", "0"], None,
             "ranvique: gate failed: 5 of 128 pixels differ\n"),
            # The perceptual score alone: each file hashed, the gate judged on the hashes.
            (["perceptual", p["base"], p["spots"], "--min-perceptual", "99"], "98.4375\n",
             "ranvique: gate failed: perceptual score 98.4375 is below the minimum 99\n"),
        ]
        for args, stdout, stderr in cases:
            with self.subTest(args=args):
                r = self.check(args, 1, stdout=stdout)
                self.assertEqual(r.stderr.decode(), stderr)

    def test_diff_with_a_gate_still_writes_the_image(self):
        out = os.path.join(self.dir, "gated.png")
        self.check(["diff", self.p["base"], self.p["spots"], out, "--max-different-pixels", "0"], 1)
        self.assertTrue(os.path.getsize(out) > 0)

    def test_an_error_outranks_a_gate(self):
        self.check(["similarity", self.p["base"], self.p["missing"], "--min-similarity", "1"], 2,
                   stderr="Unable to open file")


class Arguments(Fixtures):
    def test_help_and_version(self):
        with open(VERSION_HEADER) as f:
            v = {l.split()[1]: l.split()[2] for l in f if l.startswith("#define RANVIQUE_VERSION_")}
        version = "ranvique %s.%s.%s\n" % (v["RANVIQUE_VERSION_MAJOR"], v["RANVIQUE_VERSION_MINOR"],
                                          v["RANVIQUE_VERSION_PATCH"])
        for args in (["--version"], ["-V"], ["stats", "--version"], ["dirs", "-V"]):
            with self.subTest(args=args):
                self.check(args, 0, stdout=version, stderr="")
        for args in (["--help"], ["-h"], ["batch", "--help"]):
            with self.subTest(args=args):
                r = self.check(args, 0, stderr="")
                out = r.stdout.decode()
                self.assertTrue(out.startswith("usage: ranvique"))
                self.assertIn("exit status: 0 pass, 1 a gate failed, 2 error", out)

    def test_bad_arguments_give_usage_and_status_2(self):
        p = self.p
        cases = [
            ([], "no command given"),
            (["compare", p["base"], p["copy"]], "unknown command 'compare'"),
            (["similarity", p["base"], p["copy"], "--bogus"], "unknown option '--bogus'"),
            (["similarity", p["base"]], "similarity needs 2 paths (A B), given 1"),
            (["stats", p["base"], p["copy"], p["spots"]], "stats needs 2 paths (A B), given 3"),
            (["diff", p["base"], p["copy"]], "diff needs 3 paths (A B OUT), given 2"),
            (["similarity", p["base"], p["copy"], "--min-similarity"], "--min-similarity needs a value"),
            (["similarity", p["base"], p["copy"], "--min-similarity", "high"],
             "--min-similarity needs a number from 0 to 100, not 'high'"),
            (["similarity", p["base"], p["copy"], "--min-perceptual", "101"],
             "--min-perceptual needs a number from 0 to 100, not '101'"),
            (["stats", p["base"], p["copy"], "--max-different-pixels", "-1"],
             "--max-different-pixels needs a whole number from 0, not '-1'"),
            (["batch", "--jobs", "0"], "--jobs needs a whole number from 1 to 256, not '0'"),
            (["batch", "-j", "257"], "-j needs a whole number from 1 to 256, not '257'"),
            (["similarity", p["base"], p["copy"], "--jobs", "2"], "--jobs is not an option of similarity"),
            (["perceptual", p["base"], p["copy"], "--tolerance", "3"], "--tolerance is not an option of perceptual"),
            (["stats", p["base"], p["copy"], "--tolerance", "256"],
             "--tolerance needs a whole number from 0 to 255, not '256'"),
            (["stats", p["base"], p["copy"], "--ignore", "1,2,3"],
             "--ignore needs X,Y,W,H (whole numbers; W and H not negative), not '1,2,3'"),
            (["stats", p["base"], p["copy"], "--ignore", "0,0,-1,4"],
             "--ignore needs X,Y,W,H (whole numbers; W and H not negative), not '0,0,-1,4'"),
            (["stats", p["base"], p["copy"], "--size-policy", "crop"],
             "--size-policy needs resample, fail or pad, not 'crop'"),
            (["stats", p["base"], p["copy"], "--threshold", "1.5"], "--threshold needs a number from 0 to 1, not '1.5'"),
            (["stats", p["base"], p["copy"], "--threshold", "nan"], "--threshold needs a number from 0 to 1, not 'nan'"),
            (["stats", p["base"], p["copy"], "--shift", "4"], "--shift needs a whole number from 0 to 3, not '4'"),
            (["stats", p["base"], p["copy"], "--max-regions", "0"],
             "--max-regions needs a whole number from 1 to 10000, not '0'"),
            (["stats", p["base"], p["copy"], "--threshold", "0.1", "--tolerance", "0"],
             "--threshold and --tolerance exclude each other: the threshold replaces the tolerance"),
            (["perceptual", p["base"], p["copy"], "--antialiasing"], "--antialiasing is not an option of perceptual"),
            (["diff", p["base"], p["copy"], "d.png", "--diff-style", "x"], "--diff-style needs faded or mask, not 'x'"),
            (["diff", p["base"], p["copy"], "d.png", "--diff-color", "red"],
             "--diff-color needs six hexadecimal digits RRGGBB, not 'red'"),
            (["stats", p["base"], p["copy"], "--max-pixels", "lots"],
             "--max-pixels needs a whole number from 0, not 'lots'"),
            (["dirs", "--shard", "3/2"], "--shard needs K/N with 1 <= K <= N, not '3/2'"),
            (["dirs", "--shard=1/0"], "--shard needs K/N with 1 <= K <= N, not '1/0'"),
            (["batch", "--shard", "1/2"], "--shard is not an option of batch"),
            (["similarity", p["base"], p["copy"], "--hashes"], "--hashes is not an option of similarity"),
            (["hash", p["base"], "-j2", "--tolerance=3"], "--tolerance is not an option of hash"),
            (["merge-reports", "out", "in", "--include", "*.png"], "--include is not an option of merge-reports"),
            (["batch", "-j"], "-j needs a value"),
            (["batch", "--jobs="], "--jobs needs a value"),
            (["stats", p["base"], p["copy"], "--mask=", p["spots"]], "--mask needs a value"),
            (["stats", p["base"], p["copy"], "--mask", ""], "--mask needs a path, not ''"),
            (["batch", "-j0"], "-j needs a whole number from 1 to 256, not '0'"),
            (["batch", "--jobs=300"], "--jobs needs a whole number from 1 to 256, not '300'"),
            (["stats", p["base"], p["copy"], "--hashes=yes"], "--hashes takes no value"),
            (["--bogus"], "unknown option '--bogus'"),
            (["--tolerance", "3"], "no command given"),
            (["--tolerance", "3", "compare", p["base"]], "unknown command 'compare'"),
            (["--tolerance", "x", "stats", p["base"], p["copy"]], "--tolerance needs a whole number from 0 to 255, not 'x'"),
            (["merge-reports", "out"], "merge-reports needs OUT and at least one REPORT folder, given 1 paths"),
            (["batch", "--diff-only-changed=yes"], "--diff-only-changed takes no value"),
            (["hash"], "hash needs at least one FILE"),
            (["batch", "a.tsv", "b.tsv"], "batch takes at most one LIST"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.check(args, 2, stdout="")
                err = r.stderr.decode()
                self.assertTrue(err.startswith("ranvique: %s\nusage: ranvique " % message), err)


    def test_numbers_are_decimal_only(self):
        """Hexadecimal floats, inf, nan, signs and spaces are refused as any bad number; decimals of every form pass."""
        p = self.p
        options = [("--min-similarity", "similarity", "a number from 0 to 100"),
                   ("--min-perceptual", "perceptual", "a number from 0 to 100"),
                   ("--threshold", "stats", "a number from 0 to 1")]
        for option, command, accepts in options:
            for value in ("0x0.1p0", "0x1p-4", "0X.8P0", "inf", "infinity", "nan", "NAN(1)", "+0.5", "-0",
                          " 0.5", "0.5 ", ".", "e1", "1e", "0.5f", "1_0"):
                with self.subTest(option=option, value=value):
                    r = self.check([command, p["base"], p["copy"], option, value], 2, stdout="")
                    self.assertTrue(r.stderr.decode().startswith(
                        "ranvique: %s needs %s, not '%s'\nusage: " % (option, accepts, value)), r.stderr)
            for value in ("0", "1", "0.5", ".5", "1.", "5e-1", "0.05E+1", "0000.1"):
                with self.subTest(option=option, value=value):
                    self.check([command, p["base"], p["copy"], option, value], 0, stderr="")

    def test_a_bad_command_line_shows_the_commands_usage(self):
        r = self.check(["diff", self.p["base"], self.p["copy"]], 2, stdout="")
        self.assertEqual(r.stderr.decode(), "ranvique: diff needs 3 paths (A B OUT), given 2\n"
                                            "usage: ranvique diff A B OUT [OPTIONS]\n"
                                            "(ranvique diff --help tells more)\n")
        r = self.check(["compare"], 2, stdout="")
        err = r.stderr.decode()
        self.assertTrue(err.startswith("ranvique: unknown command 'compare'\nusage: ranvique similarity A B [OPTIONS]\n"))
        self.assertTrue(err.endswith("       ranvique --help | --version\n(ranvique --help tells more)\n"), err)

    def test_every_spelling_of_an_option_value(self):
        """--opt=value, --opt value, -j4, -j 4, and options before the command or its paths, all alike."""
        p = self.p
        out = os.path.join(self.dir, "spelt.png")
        cases = [
            (["stats", p["base"], p["spots"]], [["--tolerance", "255"], ["--tolerance=255"]]),
            (["stats", p["base"], p["spots"]], [["--ignore", "0,0,2,2"], ["--ignore=0,0,2,2"]]),
            (["stats", p["base"], p["spots"]], [["--ignore", "-1,-1,3,3"], ["--ignore=-1,-1,3,3"]]),
            (["stats", p["base"], p["spots"]], [["--mask", p["copy"]], ["--mask=" + p["copy"]]]),
            (["stats", p["base"], p["big"]], [["--size-policy", "fail"], ["--size-policy=fail"]]),
            (["similarity", p["base"], p["spots"]], [["--min-similarity", "99"], ["--min-similarity=99"]]),
            (["similarity", p["base"], p["spots"]], [["--max-different-pixels", "4"], ["--max-different-pixels=4"]]),
            (["perceptual", p["base"], p["spots"]], [["--min-perceptual", "99"], ["--min-perceptual=99"]]),
            (["similarity", p["base"], p["copy"]], [["--max-pixels", "127"], ["--max-pixels=127"]]),
            (["diff", p["base"], p["spots"], out], [["--diff-style", "mask", "--diff-color", "00ff00"],
                                                    ["--diff-style=mask", "--diff-color=00ff00"]]),
            (["hash", p["base"], p["spots"], p["missing"]], [["--jobs", "2"], ["--jobs=2"], ["-j2"], ["-j", "2"]]),
        ]
        for base, spellings in cases:
            command, paths = base[0], base[1:]
            results = []
            for spelling in spellings:
                for args in ([command] + paths + spelling, [command] + spelling + paths, spelling + [command] + paths):
                    r = run(*args)
                    digest_out = digest(out) if command == "diff" and os.path.exists(out) else None
                    results.append((args, r.returncode, r.stdout, r.stderr, digest_out))
                    if os.path.exists(out):
                        os.remove(out)
            with self.subTest(base=base):
                self.assertEqual(len({x[1:] for x in results}), 1, results)
                self.assertNotIn(b"usage", results[0][3])

    def test_a_path_named_plus_plus_is_a_path(self):
        shutil.copy(self.p["base"], os.path.join(self.dir, "++"))
        for args in (["hash", "++"], ["hash", "--", "++"], ["hash", "++", "copy.ppm"]):
            with self.subTest(args=args):
                r = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([l.split(b"\t")[1] for l in r.stdout.splitlines()], [a.encode() for a in args[1:]
                                                                                      if a != "--"])


# The options of each command, as its --help lists them.
OPTIONS = {
    "gates": ["--min-similarity", "--max-different-pixels", "--min-perceptual", "--max-region-pixels"],
    "comparison": ["--tolerance", "--threshold", "--antialiasing", "--shift", "--regions", "--max-regions", "--ignore", "--mask", "--size-policy", "--diff-style", "--diff-color",
                   "--max-pixels"],
    "folders": ["--include", "--exclude", "--mask-dir", "--report", "--report-all", "--allow-new", "--allow-deleted",
                "--allow-empty", "--update", "--prune", "--shard"],
    "other": ["-h, --help", "-V, --version", "--"],
}
COMMAND_OPTIONS = {
    "similarity": OPTIONS["gates"] + OPTIONS["comparison"] + OPTIONS["other"],
    "stats": OPTIONS["gates"] + OPTIONS["comparison"] + ["--hashes"] + OPTIONS["other"],
    "perceptual": OPTIONS["gates"] + ["--max-pixels"] + OPTIONS["other"],
    "diff": OPTIONS["gates"] + OPTIONS["comparison"] + OPTIONS["other"],
    "batch": OPTIONS["gates"] + OPTIONS["comparison"] + ["--decode-identical", "--hashes", "--diff-only-changed",
                                                         "-j, --jobs"] + OPTIONS["other"],
    "hash": ["--max-pixels", "-j, --jobs"] + OPTIONS["other"],
    "dirs": OPTIONS["gates"] + OPTIONS["comparison"] + ["--decode-identical"] + OPTIONS["folders"] + ["-j, --jobs"] +
    OPTIONS["other"],
    "merge-reports": ["--allow-incomplete"] + OPTIONS["other"],
    "approve": ["--all-changed", "--run"] + OPTIONS["other"],
    "similar": ["--max-distance", "--hashes", "--against", "--against-hashes", "--max-pixels", "--pairs", "--report",
                "--include", "--exclude", "--allow-empty", "-j, --jobs"] + OPTIONS["other"],
}
SYNOPSES = {"similarity": "A B", "stats": "A B", "perceptual": "A B", "diff": "A B OUT", "batch": "[LIST]",
            "hash": "FILE...", "dirs": "BASELINE ACTUAL", "merge-reports": "OUT REPORT...",
            "approve": "REPORT_DIR PATH...", "similar": "PATH..."}
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def help_entries(text):
    """The entries under the group titles of a help text (a title ends in ':'; a blank line ends the group):
    left column (names and value) -> description, whitespace collapsed."""
    entries, in_group, left = {}, False, None
    for line in text.splitlines():
        if not line.strip():
            in_group, left = False, None
        elif not line.startswith(" ") and line.endswith(":"):
            in_group = True
        elif in_group and line.startswith(" " * 24) and left is not None:
            entries[left] = (entries[left] + " " + line.strip()).strip()
        elif in_group and line.startswith("  ") and not line.startswith("   "):
            parts = line[2:].split("  ", 1)
            left = parts[0].strip()
            entries[left] = parts[1].strip() if len(parts) > 1 else ""
    return entries


def plain(text):
    """Markdown or help text as plain words: no backticks or table escapes, single spaces."""
    return " ".join(text.replace("`", "").replace("\\|", "|").split())


class Help(Fixtures):
    def help(self, *args):
        return self.check(list(args) + ["--help"], 0, stderr="").stdout.decode()

    def test_each_command_has_its_own_help(self):
        for command, options in COMMAND_OPTIONS.items():
            with self.subTest(command=command):
                text = self.help(command)
                self.assertTrue(text.startswith("usage: ranvique %s %s [OPTIONS]\n\n" % (command, SYNOPSES[command])),
                                text)
                shown = [left.split(" ")[0] if not left.startswith("-h,") and not left.startswith("-V,")
                         and not left.startswith("-j,") else " ".join(left.split(" ")[:2])
                         for left in help_entries(text)]
                self.assertEqual(shown, options)
                self.assertEqual(self.check([command, "-h"], 0).stdout.decode(), text)

    def test_an_option_of_another_command_is_refused_by_name(self):
        everything = {o.split(", ")[-1] for opts in COMMAND_OPTIONS.values() for o in opts} - {"--"}
        for command, options in COMMAND_OPTIONS.items():
            own = {o.split(", ")[-1] for o in options}
            for option in sorted(everything - own):
                with self.subTest(command=command, option=option):
                    r = self.check([command, option], 2, stdout="")
                    self.assertTrue(r.stderr.decode().startswith("ranvique: %s is not an option of %s\n" %
                                                                 (option, command)), r.stderr)

    def test_the_program_help_lists_the_commands(self):
        text = self.help()
        usage = ["usage: ranvique %s %s [OPTIONS]" % (c, SYNOPSES[c]) if i == 0 else
                 "       ranvique %s %s [OPTIONS]" % (c, SYNOPSES[c]) for i, c in enumerate(COMMAND_OPTIONS)]
        self.assertEqual(text.splitlines()[:len(usage) + 2],
                         usage + ["       ranvique COMMAND --help", "       ranvique --help | --version"])
        entries = help_entries(text)
        for command in COMMAND_OPTIONS:
            self.assertIn("%s %s" % (command, SYNOPSES[command]), entries)
        self.assertIn("ranvique COMMAND --help lists them.", text)
        self.assertTrue(text.endswith("\nexit status: 0 pass, 1 a gate failed, 2 error\n"), text)

    def test_dirs_help_gives_the_glob_rules(self):
        text = plain(self.help("dirs"))
        for rule in ("* is any run of characters but '/'", "? one character but '/'", "[abc], [a-z] and [!abc] a class",
                     "** as a whole segment any number of folders (also none)", "\\x the character x",
                     "A pattern without '/' is matched against the file name alone"):
            self.assertIn(rule, text)

    def test_the_readme_says_what_the_help_says(self):
        """Every table row of the README's command-line section is a help entry, word for word, and back."""
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        start = readme.index("## Using it from the shell")
        section = readme[start:readme.index("\n## ", start + 1)]
        rows = {}
        for line in section.splitlines():
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
            if len(cells) == 2 and cells[0].startswith("`") and cells[0].endswith("`"):
                rows[plain(cells[0])] = plain(cells[1])
        helps = {}
        for args in [[]] + [[c] for c in COMMAND_OPTIONS]:
            for left, text in help_entries(self.help(*args)).items():
                self.assertEqual(helps.setdefault(left, plain(text)), plain(text), left)
        self.assertEqual(rows, helps)
        # The notes under the option groups, too.
        for command in ("dirs",):
            text = self.help(command)
            for note in re.findall(r"\n\n((?:  \S.*\n)+)", text):
                self.assertIn(plain(note), plain(section))


class Batch(Fixtures):
    def write_list(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(b"".join(lines))
        return path

    def mixed(self):
        """A list mixing good and broken pairs, each broken pair with its own path and message."""
        p = self.p
        large = os.path.join(self.dir, "large.ppm")
        imagefiles.write_ppm(large, 400, 300, imagefiles.pattern(400, 300))
        rows, expected = [], []
        for i in range(24):
            kind = i % 4
            if kind == 0:
                a, b = (large, large) if i == 0 else (p["base"], p["spots"])
                want = {"different_pixels": 0 if i == 0 else 5}
            elif kind == 1:
                a, b = p["base"], os.path.join(self.dir, "gone-%d.ppm" % i)
                want = {"error": "Failed to load '%s': Unable to open file" % b}
            elif kind == 2:
                bad = os.path.join(self.dir, "broken-%d.png" % i)
                shutil.copy(p["broken"], bad)
                a, b = bad, p["base"]
                want = {"error": "Failed to load '%s': PNG not supported: 1/2/4/8/16-bit only" % bad}
            else:
                a, b = p["base"], p["big"]
                want = {"perceptual": 90.625, "total_pixels": 128}
            rows.append(("%s\t%s\n" % (a, b)).encode())
            expected.append((a, b, want))
        return rows, expected

    def check_mixed(self, out, expected, first_line=1):
        objects = [json.loads(l) for l in out.decode().splitlines()]
        self.assertEqual(len(objects), len(expected))
        for n, (obj, (a, b, want)) in enumerate(zip(objects, expected)):
            self.assertEqual((obj["line"], obj["primary"], obj["secondary"]), (first_line + n, a, b))
            for key, value in want.items():
                self.assertEqual(obj.get(key), value, obj)
            self.assertEqual("error" in obj, "error" in want, obj)

    def test_mixed_pairs_each_report_their_own_message_in_input_order(self):
        rows, expected = self.mixed()
        path = self.write_list("mixed.tsv", rows)
        for jobs in ("1", "2", "5"):
            with self.subTest(jobs=jobs):
                r = self.check(["batch", "--jobs", jobs, path], 2, stderr="")
                self.check_mixed(r.stdout, expected)

    def test_good_pair_object(self):
        p = self.p
        out = os.path.join(self.dir, "batch-diff.png")
        r = self.check(["batch", "-"], 0, stdin=("%s\t%s\t%s\n" % (p["base"], p["spots"], out)).encode())
        self.assertEqual(r.stdout.decode(),
                         '{"line":1,"primary":"%s","secondary":"%s","diff":"%s","identical":false,'
                         '"similarity":98.72,"different_pixels":5,"total_pixels":128,"perceptual":98.4375}\n'
                         % (p["base"], p["spots"], out))
        self.assertTrue(os.path.getsize(out) > 0)

    def test_status_and_gates(self):
        p = self.p
        good = ("%s\t%s\n%s\t%s\n" % (p["base"], p["copy"], p["base"], p["spots"])).encode()
        self.check(["batch"], 0, stdin=good)
        r = self.check(["batch", "--max-different-pixels", "0", "--jobs", "2"], 1, stdin=good)
        self.assertEqual([json.loads(l)["pass"] for l in r.stdout.decode().splitlines()], [True, False])
        r = self.check(["batch", "--min-similarity", "98.72319"], 0, stdin=good)
        self.assertEqual([json.loads(l)["pass"] for l in r.stdout.decode().splitlines()], [True, True])
        self.check(["batch"], 0, stdin=b"", stdout="")
        self.check(["batch", os.path.join(self.dir, "no-list.tsv")], 2, stdout="", stderr="cannot read the list")

    def test_a_failed_pair_says_why_in_the_verdicts_words(self):
        p = self.p
        rows = ("%s\t%s\n%s\t%s\n%s\t%s\n" % (p["base"], p["copy"], p["base"], p["spots"], p["base"], p["big"])).encode()
        r = self.check(["batch", "--max-different-pixels", "0", "--min-similarity", "99", "-j", "2"], 1, stdin=rows)
        objects = [json.loads(l) for l in r.stdout.decode().splitlines()]
        self.assertEqual([(o["pass"], o.get("reason")) for o in objects], [
            (True, None),
            (False, "similarity 98.72319 is below the minimum 99; 5 of 128 pixels differ"),
            (False, "similarity 91.209404 is below the minimum 99; 128 of 128 pixels differ")])
        # The same words as the single commands print, and as dirs writes.
        single = self.check(["stats", p["base"], p["spots"], "--max-different-pixels", "0", "--min-similarity", "99"], 1)
        self.assertEqual(single.stderr.decode(), "ranvique: gate failed: similarity 98.72319 is below the minimum 99\n"
                                                 "ranvique: gate failed: 5 of 128 pixels differ\n")
        r = self.check(["batch", "--size-policy", "fail"], 1, stdin=rows)
        last = json.loads(r.stdout.decode().splitlines()[2])
        self.assertEqual((last["pass"], last["reason"], last["size_mismatch"]),
                         (False, "Sizes differ: 16x8 against 32x16", "Sizes differ: 16x8 against 32x16"))

    def test_malformed_lines_crlf_and_blank_lines(self):
        p = self.p
        data = ("%s\t%s\r\n\n%s\n%s\t%s\tx.png\tmask.png\textra\n%s\t%s\n" %
                (p["base"], p["copy"], p["base"], p["base"], p["copy"], p["base"], p["spots"])).encode()
        data += p["base"].encode() + b"\t" + p["copy"].encode() + b"\0\n"
        r = self.check(["batch", "--jobs", "2"], 2, stdin=data)
        objects = [json.loads(l) for l in r.stdout.decode().splitlines()]
        self.assertEqual([o["line"] for o in objects], [1, 3, 4, 5, 6])
        self.assertEqual(objects[0]["secondary"], p["copy"])
        self.assertEqual(objects[0]["identical"], True)
        self.assertEqual(objects[1]["error"], "line 3: expected 2 to 4 tab-separated fields, found 1")
        self.assertEqual(objects[2]["error"], "line 4: expected 2 to 4 tab-separated fields, found 5")
        self.assertEqual(objects[3]["different_pixels"], 5)
        self.assertEqual(objects[4]["error"], "line 6: a NUL byte in the line")

    def test_nothing_read_is_written(self):
        p = self.p
        victim = os.path.join(self.dir, "victim.ppm")
        shutil.copy(p["base"], victim)
        link = os.path.join(self.dir, "victim-link.ppm")
        os.symlink(victim, link)
        own = os.path.join(self.dir, "own-input.png")
        shutil.copy(p["base"], own)
        mask = imagefiles.write_ppm(os.path.join(self.dir, "batch-mask.bmp"), 16, 8, [(0, 0, 0)] * 128)
        fresh = os.path.join(self.dir, "fresh.png")
        rows = [("%s\t%s\t%s\n" % (victim, p["copy"], os.path.join(self.dir, "x.png"))).encode(),
                ("%s\t%s\t%s\n" % (p["base"], p["copy"], victim)).encode(),
                ("%s\t%s\t%s\n" % (p["base"], p["spots"], link)).encode(),
                ("%s\t%s\t%s\n" % (p["base"], p["spots"], fresh)).encode(),
                ("%s\t%s\t%s\n" % (p["base"], p["copy"], fresh)).encode(),
                ("%s\t%s\t%s\n" % (own, p["spots"], own)).encode(),
                ("%s\t%s\t%s\t%s\n" % (p["base"], p["spots"], mask, p["copy"])).encode()]
        path = self.write_list("guard.tsv", rows)
        rows.append(("%s\t%s\t%s\n" % (p["base"], p["copy"], path)).encode())
        path = self.write_list("guard.tsv", rows)
        before = {f: digest(f) for f in (victim, own, mask, path, p["base"], p["copy"])}
        r = self.check(["batch", "-j", "2", "--mask", mask, path], 2)
        errors = [json.loads(l).get("error") for l in r.stdout.decode().splitlines()]
        self.assertEqual(errors, [
            None,
            "diff output '%s' is also read by this batch (line 1); not written" % victim,
            "diff output '%s' is also read by this batch (line 1); not written" % link,
            None,
            "diff output '%s' is also written by line 4; not written" % fresh,
            # A line's own input, in the words of the single diff command.
            "diff output '%s' is also an input of this comparison; not written" % own,
            "diff output '%s' is the --mask of this batch; not written" % mask,
            "diff output '%s' is the list being read; not written" % path,
        ])
        after = {f: digest(f) for f in before}
        self.assertEqual(before, after)
        r = self.check(["diff", own, p["spots"], own], 2)
        self.assertEqual(r.stderr.decode(), "ranvique: %s\n" % errors[5])

    def test_a_failed_line_keeps_the_answers_it_got(self):
        p = self.p
        unwritable = os.path.join(self.dir, "no-such-folder", "d.png")
        gif = os.path.join(self.dir, "line.gif")
        rows = ("%s\t%s\t%s\n%s\t%s\t%s\n" % (p["base"], p["spots"], unwritable, p["base"], p["spots"], gif)).encode()
        r = self.check(["batch", "--max-different-pixels", "9"], 2, stdin=rows)
        first, second = (json.loads(l) for l in r.stdout.decode().splitlines())
        # Compared, then the write failed: the answers stay, with the system's reason.
        self.assertEqual((first["different_pixels"], first["perceptual"], first["error"]),
                         (5, 98.4375, "Failed to write diff output file '%s': No such file or directory" % unwritable))
        self.assertNotIn("pass", first)
        # Refused before anything was read: the message alone.
        self.assertEqual(set(second), {"line", "primary", "secondary", "diff", "error"})
        self.assertFalse(os.path.exists(gif))

    def test_paths_that_are_not_utf8_round_trip(self):
        name = os.path.join(self.dir.encode(), b"caf\xe9 \"q\".ppm")
        shutil.copy(self.p["base"], name)
        r = self.check(["batch"], 0, stdin=name + b"\t" + self.p["copy"].encode() + b"\n")
        obj = json.loads(r.stdout.decode("ascii"))
        self.assertEqual(os.fsencode(obj["primary"]), name)
        self.assertTrue(obj["identical"])

    def test_progress_line_on_a_terminal_only(self):
        import pty
        p = self.p
        path = self.write_list("progress.tsv", [("%s\t%s\n" % (p["base"], p["copy"])).encode()] * 3)
        self.check(["batch", path], 0, stderr="")
        master, slave = pty.openpty()
        try:
            proc = subprocess.run([CLI, "batch", "-j", "2", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=slave, timeout=60)
            os.close(slave)
            slave = -1
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(len(proc.stdout.splitlines()), 3)
        self.assertIn(b"ranvique: 3/3 pairs", seen)


class Options(Fixtures):
    """The comparison options, as the host's commands take them."""

    def test_tolerance_moves_the_count_not_the_score(self):
        p = self.p
        off = imagefiles.write_ppm(os.path.join(self.dir, "off5.ppm"), 16, 8,
                                   [tuple(min(255, c + 5) for c in px) for px in imagefiles.pattern(16, 8)])
        r4 = json.loads(self.check(["stats", "--tolerance", "4", p["base"], off], 0).stdout)
        r5 = json.loads(self.check(["stats", "--tolerance=5", p["base"], off], 0).stdout)
        self.assertEqual(r5["different_pixels"], 0)
        self.assertGreater(r4["different_pixels"], 0)
        self.assertEqual(r4["similarity"], r5["similarity"])
        self.check(["stats", "--tolerance", "5", "--max-different-pixels", "0", p["base"], off], 0)

    def test_ignored_areas_appear_in_the_json_only_when_asked(self):
        p = self.p
        out = self.check(["stats", p["base"], p["spots"]], 0).stdout.decode()
        self.assertNotIn("ignored_pixels", out)
        # The red spots lie at pixels 0, 17, 34, 51, 68: (0,0) (1,1) (2,2) (3,3) (4,4).
        r = json.loads(self.check(["stats", "--ignore", "0,0,5,5", p["base"], p["spots"]], 0).stdout)
        self.assertEqual((r["different_pixels"], r["ignored_pixels"], r["identical"], r["similarity"]),
                         (0, 25, True, 100.0))
        r = json.loads(self.check(["stats", "--ignore", "0,0,2,2", p["base"], p["spots"]], 0).stdout)
        self.assertEqual((r["different_pixels"], r["ignored_pixels"]), (3, 4))
        mask = imagefiles.write_ppm(os.path.join(self.dir, "mask.ppm"), 16, 8,
                                    [(0, 0, 9) if i in (0, 17) else (0, 0, 0) for i in range(128)])
        r = json.loads(self.check(["stats", "--mask", mask, p["base"], p["spots"]], 0).stdout)
        self.assertEqual((r["different_pixels"], r["ignored_pixels"]), (3, 2))

    def test_size_policy_fail_is_a_failed_comparison(self):
        p = self.p
        r = self.check(["stats", "--size-policy", "fail", p["base"], p["big"]], 1,
                       stdout='{"identical":false,"size_mismatch":"Sizes differ: 16x8 against 32x16"}\n')
        self.assertIn("ranvique: Sizes differ: 16x8 against 32x16", r.stderr.decode())
        out = os.path.join(self.dir, "never.png")
        self.check(["diff", "--size-policy", "fail", p["base"], p["big"], out], 1, stdout="")
        self.assertFalse(os.path.exists(out))
        self.check(["similarity", "--size-policy", "fail", p["base"], p["copy"]], 0, stdout="100\n")

    def test_pixel_budget(self):
        p = self.p
        self.check(["similarity", "--max-pixels", "127", p["base"], p["copy"]], 2,
                   stderr="Failed to load '%s': Image too large: 16 x 8 exceeds the limit of 127 pixels" % p["base"])
        self.check(["similarity", "--max-pixels", "128", p["base"], p["copy"]], 0, stdout="100\n")
        huge = os.path.join(self.dir, "huge.ppm")
        with open(huge, "wb") as f:
            f.write(b"P6\n16000 16000\n255\n" + b"x" * 16)
        self.check(["hash", huge], 2,
                   stderr="Image too large: 16000 x 16000 exceeds the limit of 100000000 pixels")

    def test_mask_style_and_colour(self):
        p = self.p
        out = os.path.join(self.dir, "mask-style.bmp")
        self.check(["diff", "--diff-style", "mask", "--diff-color", "#00ff00", p["base"], p["spots"], out], 0)
        with open(out, "rb") as f:
            data = f.read()
        self.assertEqual(data[:2], b"BM")
        # 32-bit BMP, bottom-up BGRA: count green and fully transparent pixels.
        offset = int.from_bytes(data[10:14], "little")
        px = [data[offset + 4 * i: offset + 4 * i + 4] for i in range(128)]
        self.assertEqual(sum(1 for q in px if q == b"\x00\xff\x00\xff"), 5)
        self.assertEqual(sum(1 for q in px if q[3] == 0), 123)

    def test_batch_mask_column_diff_only_changed_and_hashes(self):
        p = self.p
        mask = imagefiles.write_ppm(os.path.join(self.dir, "mask-all.ppm"), 16, 8, [(1, 1, 1)] * 128)
        d1, d2, d3 = (os.path.join(self.dir, "only-%d.png" % i) for i in range(3))
        rows = ("%s\t%s\t%s\n%s\t%s\t%s\n%s\t%s\t%s\t%s\n" %
                (p["base"], p["copy"], d1, p["base"], p["spots"], d2, p["base"], p["spots"], d3, mask)).encode()
        r = self.check(["batch", "--diff-only-changed", "--hashes", "-j", "2"], 0, stdin=rows)
        objects = [json.loads(l) for l in r.stdout.decode().splitlines()]
        self.assertEqual([o["diff_written"] for o in objects], [False, True, False])
        self.assertEqual([os.path.exists(d) for d in (d1, d2, d3)], [False, True, False])
        self.assertEqual(objects[2]["mask"], mask)
        self.assertEqual((objects[2]["ignored_pixels"], objects[2]["different_pixels"]), (128, 0))
        self.assertNotIn("ignored_pixels", objects[0])
        self.assertEqual(objects[0]["primary_hash"], objects[0]["secondary_hash"])
        self.assertRegex(objects[1]["primary_hash"], "^[0-9A-F]{16}$")
        # An empty diff column with a mask: nothing written, the mask applies.
        r = self.check(["batch"], 0, stdin=("%s\t%s\t\t%s\n" % (p["base"], p["spots"], mask)).encode())
        self.assertEqual(json.loads(r.stdout)["ignored_pixels"], 128)

    def test_size_policy_fail_in_a_batch(self):
        p = self.p
        rows = ("%s\t%s\n%s\t%s\n" % (p["base"], p["copy"], p["base"], p["big"])).encode()
        r = self.check(["batch", "--size-policy", "fail"], 1, stdin=rows)
        objects = [json.loads(l) for l in r.stdout.decode().splitlines()]
        self.assertEqual(objects[1]["size_mismatch"], "Sizes differ: 16x8 against 32x16")
        self.assertEqual((objects[1]["pass"], objects[1]["identical"]), (False, False))
        self.assertNotIn("pass", objects[0])


class FolderOptions(Fixtures):
    """The flags that the command line maps onto the folder comparison and its merge."""

    def folders(self, name, files):
        base, act = (os.path.join(self.dir, name, side) for side in ("baseline", "actual"))
        for top in (base, act):
            os.makedirs(top, exist_ok=True)
        for rel, (b, a) in files.items():
            shutil.copy(self.p[b], os.path.join(base, rel))
            shutil.copy(self.p[a], os.path.join(act, rel))
        return base, act

    def test_allow_empty(self):
        empty = self.folders("empty", {})
        full = self.folders("full", {"x.ppm": ("base", "copy")})
        cases = [
            (list(empty), 2, "ranvique: no paths to compare: "),
            (list(empty) + ["--allow-empty"], 0, "ranvique: 0 paths: "),
            (list(full) + ["--include", "*.png"], 2, "ranvique: no paths to compare: "),
            (list(full) + ["--include=*.png", "--allow-empty"], 0, "ranvique: 0 paths: "),
            (list(full), 0, "ranvique: 1 path: 1 passed"),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args[2:]):
                r = self.check(["dirs"] + args, status, stdout="" if status == 2 else None)
                self.assertTrue(r.stderr.decode().startswith(stderr), r.stderr)

    def test_allow_incomplete(self):
        base, act = self.folders("shards", {"x.ppm": ("base", "copy"), "y.ppm": ("base", "spots")})
        reports = [os.path.join(self.dir, "shards", "report-%d" % k) for k in (1, 2)]
        for k, report in enumerate(reports, 1):
            self.check(["dirs", base, act, "--shard", "%d/2" % k, "--report", report], k - 1)
        out = os.path.join(self.dir, "shards", "merged")
        r = self.check(["merge-reports", out, reports[0]], 2)
        self.assertIn("shard 2/2 is missing", r.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(out, "report.json")))
        r = self.check(["merge-reports", out, reports[0], "--allow-incomplete"], 0)
        self.assertIn("ranvique: 1 path: 1 passed", r.stderr.decode())
        whole = os.path.join(self.dir, "shards", "whole")
        r = self.check(["merge-reports", "--allow-incomplete", whole] + reports, 1)
        self.assertIn("ranvique: 2 paths: 1 passed, 1 changed", r.stderr.decode())


class Hash(Fixtures):
    def test_hashes_of_the_reference_pictures(self):
        four = imagefiles.write_ppm(os.path.join(self.dir, "four.ppm"), 2, 2,
                                    [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)])
        lr = imagefiles.write_ppm(os.path.join(self.dir, "left-right.ppm"), 64, 64,
                                  [(255,) * 3 if x >= 32 else (0,) * 3 for y in range(64) for x in range(64)])
        tb = imagefiles.write_ppm(os.path.join(self.dir, "top bottom.ppm"), 64, 64,
                                  [(255,) * 3 if y >= 32 else (0,) * 3 for y in range(64) for x in range(64)])
        self.check(["hash", four, lr, tb], 0, stderr="",
                   stdout="FFF9F9FFF99191F9\t%s\nFFFFFEFFFFFFFEFF\t%s\nFFFFFFFFFFFFFFDD\t%s\n" % (four, lr, tb))

    def test_a_failing_file_is_reported_and_the_others_still_print(self):
        p = self.p
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                r = self.check(["hash", "-j", jobs, p["base"], p["missing"], p["broken"], p["copy"]], 2)
                lines = r.stdout.decode().splitlines()
                self.assertEqual([l.split("\t")[1] for l in lines], [p["base"], p["copy"]])
                self.assertEqual(lines[0].split("\t")[0], lines[1].split("\t")[0])
                self.assertEqual(r.stderr.decode(),
                                 "ranvique: Failed to load '%s': Unable to open file\n"
                                 "ranvique: Failed to load '%s': PNG not supported: 1/2/4/8/16-bit only\n"
                                 % (p["missing"], p["broken"]))


if __name__ == "__main__":
    unittest.main()


def without_decoded(line):
    """A JSON object of a line without its "decoded" field, keys in order, and that field's value."""
    obj = json.loads(line)
    return {k: v for k, v in obj.items() if k != "decoded"}, obj.get("decoded")


class SameBytes(Fixtures):
    """Two files with the same bytes are answered from the header alone, as a decoded identical pair is."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p, d = cls.p, cls.dir
        # The other formats from the program's own writers: the difference image of base and spots.
        files = {"ppm": p["base"], "png": os.path.join(d, "same.png"), "jpg": os.path.join(d, "same.jpg"),
                 "bmp": os.path.join(d, "same.bmp")}
        for ext in ("png", "jpg", "bmp"):
            subprocess.run([CLI, "diff", p["base"], p["spots"], files[ext]], check=True, capture_output=True)
        cls.files = files
        cls.copies = {}
        for ext, path in files.items():
            cls.copies[ext] = os.path.join(d, "same-copy." + ext)
            shutil.copyfile(path, cls.copies[ext])
        mask_pixels = [(255, 255, 255) if x < 5 and y < 4 else (0, 0, 0) for y in range(8) for x in range(16)]
        cls.mask = imagefiles.write_ppm(os.path.join(d, "same-mask.ppm"), 16, 8, mask_pixels)
        # A PNG whose header is sound and whose pixel data is cut short, twice.
        cls.damaged = os.path.join(d, "damaged.png")
        with open(files["png"], "rb") as f:
            data = f.read()
        with open(cls.damaged, "wb") as f:
            f.write(data[:len(data) - 30])
        cls.damaged_copy = os.path.join(d, "damaged-copy.png")
        shutil.copyfile(cls.damaged, cls.damaged_copy)

    def batch(self, pairs, *options):
        lines = "".join("\t".join(p) + "\n" for p in pairs).encode()
        return run("batch", "-j1", *options, "-", stdin=lines)

    def test_a_pair_of_the_same_bytes_answers_as_a_decoded_identical_pair(self):
        option_sets = [[], ["--ignore", "2,1,4,3", "--ignore", "14,6,9,9"], ["--mask", self.mask],
                       ["--hashes", "--min-similarity", "100"], ["--tolerance", "0", "--max-different-pixels", "0"]]
        for ext in ("png", "jpg", "bmp", "ppm"):
            for options in option_sets:
                with self.subTest(format=ext, options=options):
                    pair = [(self.files[ext], self.copies[ext])]
                    fast = self.batch(pair, *options)
                    slow = self.batch(pair, *options, "--decode-identical")
                    self.assertEqual((fast.returncode, slow.returncode), (0, 0), (fast.stderr, slow.stderr))
                    fields, decoded = without_decoded(fast.stdout.decode())
                    want, slow_decoded = without_decoded(slow.stdout.decode())
                    self.assertEqual(list(fields.items()), list(want.items()))
                    self.assertIs(decoded, False)
                    self.assertIsNone(slow_decoded)
                    self.assertTrue(want["identical"])
                    # The single stats command (always decoded) agrees on every statistics field.
                    stats = run("stats", *[o for o in options if o != "--min-similarity" and o != "100"],
                                self.files[ext], self.copies[ext])
                    for key, value in json.loads(stats.stdout.decode()).items():
                        self.assertEqual(fields[key], value, key)

    def test_a_difference_image_always_drawn_is_the_decoded_pairs(self):
        for ext in ("png", "bmp"):
            for style in ("faded", "mask"):
                with self.subTest(format=ext, style=style):
                    out = os.path.join(self.dir, "same-diff-%s-%s.%s" % (ext, style, ext))
                    single = os.path.join(self.dir, "same-single-%s-%s.%s" % (ext, style, ext))
                    options = ["--diff-style", style, "--ignore", "1,1,3,3"]
                    r = self.batch([(self.files[ext], self.copies[ext], out)], *options)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertNotIn("decoded", json.loads(r.stdout.decode()))
                    self.check(["diff", *options, self.files[ext], self.copies[ext], single], 0)
                    self.assertEqual(digest(out), digest(single))
                    # Drawn only when changed: not drawn, and answered from the header.
                    os.remove(out)
                    r = self.batch([(self.files[ext], self.copies[ext], out)], *options, "--diff-only-changed")
                    obj = json.loads(r.stdout.decode())
                    self.assertEqual((obj["diff_written"], obj["decoded"]), (False, False))
                    self.assertFalse(os.path.exists(out))

    def test_the_hashes_of_a_pair_of_the_same_bytes_are_the_files_hash(self):
        for ext in ("png", "jpg"):
            with self.subTest(format=ext):
                r = self.batch([(self.files[ext], self.copies[ext])], "--hashes")
                obj = json.loads(r.stdout.decode())
                hashed = run("hash", self.files[ext]).stdout.decode().split("\t")[0]
                self.assertEqual((obj["primary_hash"], obj["secondary_hash"], obj["perceptual"]),
                                 (hashed, hashed, 100))

    def test_folders_of_the_same_bytes_give_the_same_lines_and_report(self):
        base, actual = os.path.join(self.dir, "sb-base"), os.path.join(self.dir, "sb-actual")
        for folder in (base, actual):
            os.makedirs(folder, exist_ok=True)
            for ext, path in self.files.items():
                shutil.copyfile(path, os.path.join(folder, "shot." + ext))
        for options in ([], ["--ignore", "0,0,3,3"]):
            with self.subTest(options=options):
                fast = run("dirs", base, actual, *options)
                slow = run("dirs", base, actual, *options, "--decode-identical")
                self.assertEqual((fast.returncode, slow.returncode), (0, 0), (fast.stderr, slow.stderr))
                self.assertEqual(fast.stderr, slow.stderr)
                fast_lines, slow_lines = fast.stdout.decode().splitlines(), slow.stdout.decode().splitlines()
                self.assertEqual(len(fast_lines), 4)
                for f, s in zip(fast_lines, slow_lines):
                    fields, decoded = without_decoded(f)
                    self.assertEqual((list(fields.items()), decoded), (list(json.loads(s).items()), False))
                reports = []
                for extra in ([], ["--decode-identical"]):
                    out = os.path.join(self.dir, "sb-report%d" % len(reports))
                    shutil.rmtree(out, ignore_errors=True)
                    self.assertEqual(run("dirs", base, actual, *options, *extra, "--report", out).returncode, 0)
                    with open(os.path.join(out, "report.json"), encoding="utf-8") as f:
                        reports.append(json.load(f))
                fast_report, slow_report = reports
                for f, s in zip(fast_report["items"], slow_report["items"]):
                    self.assertIs(f.pop("decoded"), False)
                    self.assertEqual(f, s)
                self.assertEqual(fast_report["summary"], slow_report["summary"])

    def test_a_damaged_file_on_both_sides_is_an_error_only_when_decoded(self):
        reason = run("stats", self.damaged, self.damaged_copy).stderr.decode()
        self.assertTrue(reason.startswith("ranvique: Failed to load '%s': " % self.damaged), reason)
        pair = [(self.damaged, self.damaged_copy)]
        fast = self.batch(pair)
        self.assertEqual(fast.returncode, 0, fast.stderr)
        fields, decoded = without_decoded(fast.stdout.decode())
        self.assertEqual((fields["identical"], fields["total_pixels"], decoded), (True, 128, False))
        slow = self.batch(pair, "--decode-identical")
        self.assertEqual(slow.returncode, 2)
        self.assertEqual(json.loads(slow.stdout.decode())["error"], reason[len("ranvique: "):].rstrip("\n"))

    def test_the_budget_refuses_a_huge_header_of_a_pair_of_the_same_bytes(self):
        huge = os.path.join(self.dir, "huge.png")
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        with open(huge, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 12000, 9000, 8, 6, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(b"\0" * 64)))
        huge_copy = os.path.join(self.dir, "huge-copy.png")
        shutil.copyfile(huge, huge_copy)
        want = "Failed to load '%s': Image too large: 12000 x 9000 exceeds the limit of %s pixels"
        for options, limit in (([], "100000000"), (["--max-pixels", "1000"], "1000")):
            for extra in ([], ["--decode-identical"]):
                with self.subTest(options=options + extra):
                    r = self.batch([(huge, huge_copy)], *options, *extra)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(json.loads(r.stdout.decode())["error"], want % (huge, limit))
        r = self.batch([(self.files["png"], self.copies["png"])], "--max-pixels", "127")
        self.assertEqual(json.loads(r.stdout.decode())["error"],
                         "Failed to load '%s': Image too large: 16 x 8 exceeds the limit of 127 pixels" %
                         self.files["png"])

    def test_what_cannot_be_opened_gives_the_usual_messages(self):
        fifo = os.path.join(self.dir, "same-fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        missing = self.p["missing"]
        cases = [
            ((missing, missing), "Failed to load '%s': Unable to open file" % missing),
            ((fifo, fifo), "Failed to load '%s': Unable to open file" % fifo),
            ((self.dir, self.dir), "Failed to load '%s': It is a folder, not an image file" % self.dir),
            ((self.files["png"], missing), "Failed to load '%s': Unable to open file" % missing),
            # The primary's own failure comes first, as when both are decoded.
            ((self.damaged, missing), json.loads(self.batch([(self.damaged, self.p["copy"])]).stdout)["error"]),
        ]
        for pair, message in cases:
            for extra in ([], ["--decode-identical"]):
                with self.subTest(pair=pair, options=extra):
                    r = self.batch([pair], *extra)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(json.loads(r.stdout.decode())["error"], message)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_batch_opens_each_input_once_per_pair(self):
        pairs = [(self.files["png"], self.copies["png"]), (self.p["base"], self.p["spots"]),
                 (self.files["jpg"], self.files["bmp"])]
        log = os.path.join(self.dir, "strace.log")
        lines = "".join("\t".join(p) + "\n" for p in pairs).encode()
        # A sanitizer build's leak check cannot run under ptrace.
        env = dict(os.environ, ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        r = subprocess.run(["strace", "-f", "-e", "trace=openat,open", "-o", log, CLI, "batch", "-j2", "-"],
                           input=lines, capture_output=True, timeout=60, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(log, encoding="utf-8", errors="replace") as f:
            opened = [m.group(1) for m in re.finditer(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]*)"', f.read())]
        for path in {p for pair in pairs for p in pair}:
            with self.subTest(path=path):
                self.assertEqual(opened.count(path), sum(pair.count(path) for pair in pairs))


class Noise(Fixtures):
    """The noise options as the program prints them: the same fields, in the same words, in every output."""

    W, K, G, H, R = (255, 255, 255, 255), (0, 0, 0, 255), (128, 128, 128, 255), (160, 160, 160, 255), (255, 0, 0, 255)

    def square(self, name, edge, centre):
        """A black square on white with a grey right edge (anti-aliased), its centre pixel given."""
        px = [self.W] * 64
        for y in range(2, 5):
            for x in range(2, 5):
                px[y * 8 + x] = self.K
            px[y * 8 + 5] = edge
        px[3 * 8 + 3] = centre
        return imagefiles.write_png(os.path.join(self.dir, name), 8, 8, px)

    def setUp(self):
        self.a = self.square("noise-a.png", self.G, self.K)
        self.b = self.square("noise-b.png", self.H, self.R)

    def test_stats_prints_the_fields_of_the_options_that_are_on(self):
        plain = '{"identical":false,"similarity":99.17,"different_pixels":%d,"total_pixels":64'
        cases = [
            ([], plain % 4 + "}\n"),
            (["--antialiasing"], plain % 1 + ',"antialiased_pixels":3}\n'),
            (["--shift", "1"], plain % 4 + ',"shifted_pixels":0}\n'),
            (["--threshold", "0.1", "--antialiasing", "--regions"],
             plain % 1 + ',"antialiased_pixels":3,"region_count":1,'
             '"regions":[{"x":3,"y":3,"width":1,"height":1,"pixels":1}]}\n'),
            (["--regions", "--max-regions", "1"],
             plain % 4 + ',"region_count":2,"regions":[{"x":5,"y":2,"width":1,"height":3,"pixels":3}]}\n'),
            (["--size-policy", "pad"], plain % 4 + "}\n"),
        ]
        for options, out in cases:
            with self.subTest(options=options):
                self.check(["stats", self.a, self.b] + options, 0, stdout=out, stderr="")

    def test_the_region_gate(self):
        r = self.check(["stats", self.a, self.b, "--max-region-pixels", "2"], 1)
        self.assertEqual(r.stderr.decode(),
                         "ranvique: gate failed: a changed region of 3 pixels at 5,2 (1x3), more than the maximum 2\n")
        self.check(["stats", self.a, self.b, "--max-region-pixels", "3"], 0, stderr="")
        # Anti-aliasing leaves the one red pixel: the gate of 1 passes.
        self.check(["stats", self.a, self.b, "--antialiasing", "--max-region-pixels", "1"], 0, stderr="")

    def test_padding_in_stats_batch_and_the_difference_image(self):
        wide = imagefiles.write_png(os.path.join(self.dir, "wide.png"), 3, 2, [self.R] * 6)
        tall = imagefiles.write_png(os.path.join(self.dir, "tall.png"), 2, 3, [self.R] * 6)
        fields = ('"identical":false,"similarity":77.78,"different_pixels":4,"total_pixels":9,"padded":true,'
                  '"primary_width":3,"primary_height":2,"secondary_width":2,"secondary_height":3')
        self.check(["stats", wide, tall, "--size-policy", "pad"], 0, stdout="{%s}\n" % fields, stderr="")
        diff = os.path.join(self.dir, "padded.png")
        r = self.check(["batch", "--size-policy", "pad", "-j", "1"], 0, stdin=("%s\t%s\t%s\n" % (wide, tall, diff)).encode())
        self.assertIn("," + fields + ",", r.stdout.decode())
        with open(diff, "rb") as f:
            head = f.read(24)
        self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (3, 3))
        mask = imagefiles.write_png(os.path.join(self.dir, "mask32.png"), 3, 2, [self.W] * 6)
        r = self.check(["stats", wide, tall, "--size-policy", "pad", "--mask", mask], 2)
        self.assertEqual(r.stderr.decode(), "ranvique: Mask '%s' is 3x2, the padded canvas is 3x3\n" % mask)

    def test_padding_counts_what_one_image_lacks_under_every_rule(self):
        """A white, black or transparent page one row shorter: the lost row differs whatever the rule."""
        pages = {"white": self.W, "black": self.K, "transparent": (0, 0, 0, 0)}
        rules = [[], ["--threshold", "0.1"], ["--threshold", "1"], ["--threshold", "0.1", "--antialiasing", "--shift", "3"]]
        for name, colour in pages.items():
            tall = imagefiles.write_png(os.path.join(self.dir, "page-%s-tall.png" % name), 16, 10, [colour] * 160)
            short = imagefiles.write_png(os.path.join(self.dir, "page-%s-short.png" % name), 16, 9, [colour] * 144)
            for rule in rules:
                for a, b in ((tall, short), (short, tall)):
                    with self.subTest(page=name, rule=rule, first=a):
                        r = self.check(["stats", a, b, "--size-policy", "pad", "--max-different-pixels", "15"] + rule, 1)
                        out = json.loads(r.stdout)
                        self.assertEqual((out["different_pixels"], out["total_pixels"], out["padded"]), (16, 160, True))
                        self.assertEqual(out.get("antialiased_pixels", 0) + out.get("shifted_pixels", 0), 0)
                        self.assertEqual(r.stderr.decode(),
                                         "ranvique: gate failed: 16 of 160 pixels differ, more than the maximum 15\n")

    def test_max_regions_implies_regions(self):
        listed = ',"region_count":2,"regions":[{"x":5,"y":2,"width":1,"height":3,"pixels":3}]}\n'
        plain = '{"identical":false,"similarity":99.17,"different_pixels":4,"total_pixels":64'
        self.check(["stats", self.a, self.b, "--max-regions", "1"], 0, stdout=plain + listed, stderr="")
        r = self.check(["batch", "--max-regions", "1"], 0, stdin=("%s\t%s\n" % (self.a, self.b)).encode())
        self.assertTrue(r.stdout.decode().endswith('"region_count":2,"regions":[{"x":5,"y":2,"width":1,"height":3,'
                                                   '"pixels":3}],"perceptual":95.3125}\n'), r.stdout)

    def test_stats_help_names_every_field(self):
        text = plain(self.check(["stats", "--help"], 0).stdout.decode())
        for field in ("identical", "similarity", "different_pixels", "total_pixels", "ignored_pixels",
                      "antialiased_pixels", "shifted_pixels", "padded", "primary_width", "secondary_height",
                      "region_count", "regions"):
            self.assertRegex(text, r"\b%s\b" % field)

    def test_dirs_lines_report_and_a_merge_carry_the_same_fields(self):
        base, act = os.path.join(self.dir, "nb"), os.path.join(self.dir, "na")
        for d, f in ((base, self.a), (act, self.b)):
            os.makedirs(d, exist_ok=True)
            shutil.copy(f, os.path.join(d, "sq.png"))
        options = ["--threshold", "0.1", "--antialiasing", "--shift", "1", "--regions"]
        fields = ('"different_pixels":1,"total_pixels":64,"ignored_pixels":0,"antialiased_pixels":3,'
                  '"shifted_pixels":0,"region_count":1,"regions":[{"x":3,"y":3,"width":1,"height":1,"pixels":1}]')
        r = self.check(["dirs", base, act] + options, 1)
        self.assertIn(fields, r.stdout.decode())
        report, merged = os.path.join(self.dir, "nreport"), os.path.join(self.dir, "nmerged")
        self.check(["dirs", base, act, "--report", report, "--diff-color", "00FF00"] + options, 1)
        with open(os.path.join(report, "report.json"), encoding="utf-8") as f:
            text = f.read()
        item = json.loads(text)["items"][0]
        self.assertEqual((item["antialiased_pixels"], item["shifted_pixels"], item["region_count"]), (3, 0, 1))
        self.assertEqual(item["regions"], [{"x": 3, "y": 3, "width": 1, "height": 1, "pixels": 1}])
        self.assertEqual(json.loads(text)["diff_colour"], [0, 255, 0])
        self.check(["merge-reports", merged, report], 1)
        with open(os.path.join(merged, "report.json"), encoding="utf-8") as f:
            # The same report but for the run identity: the merge is a report of its own.
            run_id = re.compile(r'"run": "[0-9a-f]{32}"')
            self.assertEqual(run_id.sub('"run": ""', f.read()), run_id.sub('"run": ""', text))


class NoiseModel(Fixtures):
    """The program against a plain model of the noise rules (noise_model.py) on random small pictures, under
    several option sets: the same counts of counted, anti-aliased and shifted pixels, and the same regions. Half
    the pictures are random pixels of a few colours (greys, a half-transparent blue, fully transparent black);
    half are rectangles with grey edges on a flat ground, moved by a pixel or recoloured in the second picture,
    where anti-aliased and shifted pixels are common."""

    @staticmethod
    def picture_pair(rng):
        """Two pictures of a few rectangles on a flat background, with grey
        edges like smoothing; the second moves some rectangles by a pixel,
        changes some edge greys and some single pixels."""
        w, h = rng.randint(3, 16), rng.randint(3, 16)
        bg = rng.choice([(255, 255, 255, 255), (250, 250, 250, 255), (0, 0, 0, 0), (30, 30, 30, 255)])
        shapes = []
        for _ in range(rng.randint(1, 3)):
            x0, y0 = rng.randint(-1, w - 1), rng.randint(-1, h - 1)
            shapes.append((x0, y0, rng.randint(1, 5), rng.randint(1, 5),
                           rng.choice([(0, 0, 0, 255), (200, 30, 30, 255), (20, 20, 200, 128)]),
                           rng.choice([(128, 128, 128, 255), (96, 96, 96, 255), (180, 180, 180, 200)])))
        def draw(moves, greys):
            img = [[bg] * w for _ in range(h)]
            for k, (x0, y0, sw, sh, fill, edge) in enumerate(shapes):
                dx, dy = moves[k]
                edge = greys[k] or edge
                for y in range(y0 + dy - 1, y0 + dy + sh + 1):
                    for x in range(x0 + dx - 1, x0 + dx + sw + 1):
                        if 0 <= x < w and 0 <= y < h:
                            inside = x0 + dx <= x < x0 + dx + sw and y0 + dy <= y < y0 + dy + sh
                            img[y][x] = fill if inside else edge if (x == x0 + dx + sw or y == y0 + dy - 1) else img[y][x]
            return img
        a = draw([(0, 0)] * len(shapes), [None] * len(shapes))
        b = draw([(rng.choice([0, 0, 1, -1]), rng.choice([0, 0, 1])) for _ in shapes],
                 [rng.choice([None, (140, 140, 140, 255), (110, 110, 110, 255)]) for _ in shapes])
        for _ in range(rng.randint(0, 3)):
            b[rng.randrange(h)][rng.randrange(w)] = rng.choice([(255, 0, 0, 255), (0, 0, 0, 255), (250, 250, 250, 255)])
        return a, b

    def test_random_pictures(self):
        import random
        import noise_model
        palette = [(255, 255, 255, 255), (0, 0, 0, 255), (128, 128, 128, 255), (160, 160, 160, 255),
                   (255, 0, 0, 255), (20, 20, 200, 128), (250, 250, 250, 255), (0, 0, 0, 0)]
        rng = random.Random(11)
        lines, expected = [], []
        for n in range(150):
            if n % 2:
                a, b = self.picture_pair(rng)
            else:
                w, h = rng.randint(1, 9), rng.randint(1, 9)
                a = [[rng.choice(palette) for _ in range(w)] for _ in range(h)]
                b = [[p if rng.random() < 0.6 else rng.choice(palette) for p in row] for row in a]
            w, h = len(a[0]), len(a)
            pa = imagefiles.write_png(os.path.join(self.dir, "model-%d-a.png" % n), w, h, [p for r in a for p in r])
            pb = imagefiles.write_png(os.path.join(self.dir, "model-%d-b.png" % n), w, h, [p for r in b for p in r])
            lines.append((pa, pb))
            expected.append((a, b))
        option_sets = [(None, True, 0), (0.1, True, 1), (0.0, False, 2), (0.3, True, 3), (None, False, 1)]
        for threshold, antialiasing, shift in option_sets:
            options = ["--regions", "--max-regions", "10000", "-j", "2", "--shift", str(shift)]
            if threshold is not None:
                options += ["--threshold", str(threshold)]
            if antialiasing:
                options.append("--antialiasing")
            r = self.check(["batch"] + options, 0, stdin="".join("%s\t%s\n" % l for l in lines).encode())
            answers = r.stdout.decode().splitlines()
            self.assertEqual(len(answers), len(lines))
            for (a, b), line in zip(expected, answers):
                got = json.loads(line)
                classes = noise_model.classify(a, b, threshold, 2, antialiasing, shift)
                kinds = {k: sum(1 for c in classes.values() if c == k) for k in ("counted", "antialiased", "shifted")}
                with self.subTest(options=options, line=got["line"]):
                    self.assertEqual(got["different_pixels"], kinds["counted"])
                    self.assertEqual(got.get("antialiased_pixels", 0), kinds["antialiased"])
                    self.assertEqual(got.get("shifted_pixels", 0), kinds["shifted"])
                    self.assertEqual(got["regions"], noise_model.regions(classes))
