"""The examples of python/README.md and of the package's docstring, run as
written (doctest) in a folder of the quick start's sample images: the
numbers they show are the numbers the package gives."""

import doctest
import os
import shutil

import pytest

import ranvique

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def samples(tmp_path, monkeypatch):
    """The files the examples name, made from the sample images (RANVIQUE_SAMPLES)."""
    folder = os.environ.get("RANVIQUE_SAMPLES")
    if not folder:
        pytest.skip("RANVIQUE_SAMPLES must name a folder of the sample images (ranvique_make_samples)")
    sample = lambda name: os.path.join(folder, name)  # noqa: E731
    for name, source in [("expected.png", "scene.png"), ("actual.png", "scene-moved.png"),
                         ("photo.jpg", "scene.jpg"), ("photo-half.png", "scene-half.png"),
                         ("baseline/home.png", "scene.png"), ("actual/home.png", "scene-moved.png"),
                         ("baseline/about.png", "scene.png"), ("actual/about.png", "scene.png"),
                         ("actual/contact.png", "scene-half.png")]:
        os.makedirs(os.path.dirname(str(tmp_path / name)), exist_ok=True)
        shutil.copy(sample(source), tmp_path / name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run_examples(text, name):
    # A code fence ends an example's expected output (lines stay where they are).
    text = "\n".join("" if line.startswith("```") else line for line in text.split("\n"))
    test = doctest.DocTestParser().get_doctest(text, {}, name, name, 0)
    assert test.examples, "no example in %s" % name
    out = []
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE | doctest.ELLIPSIS)
    result = runner.run(test, out=out.append)
    assert result.failed == 0, "".join(out)


def test_the_readme(samples):
    with open(os.path.join(HERE, "..", "README.md"), encoding="utf-8") as f:
        run_examples(f.read(), "README.md")


def test_the_package_docstring(samples):
    run_examples(ranvique.__doc__, "ranvique")
