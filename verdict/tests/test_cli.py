"""The verdict cases (cases.json) through the command line: exit status 0 or
1, and each reason on standard error as the host prints it."""
import json
import os
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("RANVIQUE_CLI", "ranvique")
with open(os.path.join(HERE, "cases.json"), encoding="utf-8") as f:
    CASES = json.load(f)["cases"]

OPTIONS = {"min_similarity": "--min-similarity", "max_different_pixels": "--max-different-pixels",
           "max_region_pixels": "--max-region-pixels", "min_perceptual": "--min-perceptual",
           "size_policy": "--size-policy", "threshold": "--threshold", "antialiasing": "--antialiasing",
           "shift": "--shift"}


def arguments(settings):
    """Command-line arguments of a case's gates or options: a flag for true, else the option and its value."""
    args = []
    for key, value in settings.items():
        args += [OPTIONS[key]] if value is True else [OPTIONS[key], str(value)]
    return args


class Cases(unittest.TestCase):
    def test_every_case(self):
        for case in CASES:
            with self.subTest(case["name"]):
                images = [os.path.join(HERE, "images", case[k]) for k in ("baseline", "actual")]
                run = subprocess.run([CLI, "stats", *images, *arguments(case["gates"]),
                                      *arguments(case.get("options", {}))],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 0 if case["pass"] else 1, run.stderr)
                size_differs = case["gates"].get("size_policy") == "fail" and case["actual"] == "half.png"
                want = [("ranvique: " if size_differs else "ranvique: gate failed: ") + r for r in case["reasons"]]
                self.assertEqual(run.stderr.splitlines(), want)


if __name__ == "__main__":
    unittest.main()
