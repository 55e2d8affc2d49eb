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
def test_dask_example_hashes_a_folder(images, tmp_path, scheduler):
    pytest.importorskip("dask")
    import dask_hashes
    for name in ("base", "copy", "spots", "inverted", "broken"):
        shutil.copy(images[name], tmp_path / os.path.basename(images[name]))
    (tmp_path / "notes.txt").write_text("not an image")
    hashes = dask_hashes.hash_folder(str(tmp_path), scheduler=scheduler)
    paths = sorted(str(tmp_path / os.path.basename(images[n])) for n in ("base", "copy", "spots", "inverted", "broken"))
    assert [h[0] for h in hashes] == paths
    for path, h, error in hashes:
        if path.endswith("broken.png"):
            assert h is None and error.startswith("Failed to load")
        else:
            assert (h, error) == (ranvique.phash(path), None)
    alike = {(os.path.basename(a), os.path.basename(b)) for a, b, _ in dask_hashes.look_alikes(hashes)}
    assert alike == {("base.ppm", "copy.ppm"), ("base.ppm", "spots.ppm"), ("copy.ppm", "spots.ppm")}
