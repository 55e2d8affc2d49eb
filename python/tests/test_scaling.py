"""Results and errors cross process boundaries: pickle, multiprocessing, Dask."""

import multiprocessing
import os
import pickle
import shutil
import sys

import pytest

import ranvique

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))


def compare_pair(pair):
    return ranvique.compare(*pair)


def records(images):
    yield ranvique.stats(images["base"], images["spots"])
    yield ranvique.compare(images["base"], images["spots"])
    yield ranvique.compare(images["base"], images["big"], size_policy="fail")
    try:
        ranvique.compare(images["base"], images["missing"])
    except ranvique.RanviqueError as e:
        yield e


def test_results_and_errors_pickle(images):
    for record in records(images):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(record, protocol))
            assert type(back) is type(record)
            if isinstance(record, ranvique.RanviqueError):
                assert (back.function, back.message, str(back), back.args) == (
                    "compare", "Failed to load '%s': Unable to open file" % images["missing"], back.message,
                    record.args)
            else:
                assert back == record


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_multiprocessing_pool(images, method):
    pairs = [(images["base"], images[n]) for n in ("copy", "spots", "big", "inverted")]
    with multiprocessing.get_context(method).Pool(2) as pool:
        assert pool.map(compare_pair, pairs) == [ranvique.compare(*p) for p in pairs]
        with pytest.raises(ranvique.RanviqueError) as e:
            pool.map(compare_pair, [(images["base"], images["broken"])])
    assert e.value.function == "compare" and e.value.message.startswith("Failed to load '%s'" % images["broken"])


@pytest.mark.parametrize("scheduler", ["threads", "processes"])
def test_dask_example_finds_the_look_alikes_of_a_folder(images, tmp_path, scheduler):
    pytest.importorskip("dask")
    import look_alikes
    (tmp_path / "sub").mkdir()
    for name in ("base", "copy", "spots", "inverted", "broken"):
        shutil.copy(images[name], tmp_path / ("sub" if name == "copy" else "") / os.path.basename(images[name]))
    (tmp_path / "notes.txt").write_text("not an image")
    named = {n: str(tmp_path / ("sub" if n == "copy" else "") / os.path.basename(images[n]))
             for n in ("base", "copy", "spots", "inverted", "broken")}
    assert look_alikes.image_paths(str(tmp_path)) == sorted(named.values())
    pairs, hashed, listed = look_alikes.look_alikes(str(tmp_path), scheduler=scheduler)
    # The broken file is left out; the rest as the package's own search finds them.
    assert (hashed, listed) == (4, 5)
    assert pairs == ranvique.similar(sorted(p for n, p in named.items() if n != "broken"), 4) and pairs
    alike = {(os.path.basename(a), os.path.basename(b)) for a, b, _ in pairs}
    assert alike == {("base.ppm", "copy.ppm"), ("base.ppm", "spots.ppm"), ("spots.ppm", "copy.ppm")}
