"""The package's type information under mypy, as a user's checker meets it
(the package found where this interpreter finds it): a user's script passes
--strict, and each wrong use is refused on its line."""

import importlib.util
import os
import re
import subprocess
import sys
import tokenize

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                                reason="mypy is not installed (Debian: python3-mypy)")


def mypy(*args):
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir=" + os.devnull,
                          "--python-executable", sys.executable, "--no-error-summary", *args],
                         capture_output=True, text=True, cwd=HERE)
    return run.returncode, run.stdout + run.stderr


def test_a_users_script_passes_strict():
    assert mypy("--strict", "typing_user.py") == (0, "")


def test_wrong_uses_are_refused_on_their_lines():
    with open(os.path.join(HERE, "typing_wrong.py"), "rb") as f:
        marked = [t.start[0] for t in tokenize.tokenize(f.readline)
                  if t.type == tokenize.COMMENT and t.string.startswith("# error")]
    code, out = mypy("typing_wrong.py")
    found = [int(m) for m in re.findall(r"^typing_wrong\.py:(\d+): error:", out, re.M)]
    assert (code, found) == (1, marked), out
