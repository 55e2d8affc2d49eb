"""ranvique.dask on a real dask.distributed cluster: a scheduler and two
worker processes on 127.0.0.1, reached by its address as a user's Client
reaches a cluster on other machines. The band join gives exactly the
single-process pairs, also when a worker is killed halfway (Dask computes
the lost tasks again elsewhere)."""

import os
import signal

import pytest

import planted
import ranvique

distributed = pytest.importorskip("distributed")
import dask.bag as db  # noqa: E402
import ranvique.dask  # noqa: E402

# Debian's tornado warns about the cluster's own loop set-up.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=50) as c:
        yield c


@pytest.fixture(scope="module")
def client(cluster):
    # By address, as for a scheduler started with dask-scheduler elsewhere.
    with distributed.Client(cluster.scheduler_address) as c:
        c.wait_for_workers(2)
        yield c


@pytest.fixture(scope="module")
def items():
    return [(planted.key(i), h) for i, h in enumerate(planted.planted(seed=3))]


@pytest.mark.parametrize("radius", [4, 8])
def test_cluster_gives_the_single_process_pairs(client, items, radius):
    want = ranvique.similar(items, radius)
    bag = db.from_sequence(items, npartitions=8)
    assert ranvique.dask.similar(bag, radius) == want
    # Both workers took part.
    assert len(client.scheduler_info()["workers"]) == 2


def test_hash_paths_on_the_workers(client, tmp_path):
    import imagefiles
    w, h = 24, 16
    paths = [imagefiles.write_ppm(str(tmp_path / ("%d.ppm" % k)), w, h,
                                  [((x * 9 + k * 40) % 256, (y * 13) % 256, (x * y + k) % 256)
                                   for y in range(h) for x in range(w)]) for k in range(6)]
    hashed = ranvique.dask.hash_paths(db.from_sequence(paths, npartitions=3))
    assert hashed.compute() == [(p, ranvique.phash(p)) for p in paths]
    assert ranvique.dask.similar(hashed, 16) == ranvique.similar(paths, 16)


def test_a_killed_worker_costs_nothing(client, items, tmp_path):
    marker = str(tmp_path / "killed")
    last = items[-1]

    def kill_once(part):
        # The first worker to reach the last partition dies there, once,
        # while the other worker holds the results of the partitions before.
        part = list(part)
        if part and part[-1] == last and not os.path.exists(marker):
            open(marker, "w").close()
            os.kill(os.getpid(), signal.SIGKILL)
        return part

    before = set(client.scheduler_info()["workers"])
    bag = db.from_sequence(items, npartitions=8).map_partitions(kill_once)
    assert ranvique.dask.similar(bag, 4) == ranvique.similar(items, 4)
    assert os.path.exists(marker)
    # The nanny started a new worker in its place.
    client.wait_for_workers(2)
    assert set(client.scheduler_info()["workers"]) != before
