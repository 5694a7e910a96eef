"""Two threads using the engine: every call is serialised by the engine lock."""
import threading
import time

import veldadb
from veldadb import _lib


def test_two_threads_never_overlap_in_the_engine(tmp_path, monkeypatch):
    active = [0]
    peak = [0]
    guard = threading.Lock()

    def watched(fn):
        def call(*args):
            with guard:
                active[0] += 1
                peak[0] = max(peak[0], active[0])
            time.sleep(0)                  # invite the other thread in
            try:
                return fn(*args)
            finally:
                with guard:
                    active[0] -= 1
        return call

    for name in list(vars(_lib.api)):
        monkeypatch.setattr(_lib.api, name, watched(getattr(_lib.api, name)))

    path = tmp_path / "shared.dbf"
    veldadb.create(path, [("WHO", "C", 1), ("N", "N", 4)]).close()
    per_thread = 150
    errors = []

    def work(tag):
        try:
            with veldadb.open(path) as t:          # each thread its own open, shared mode
                for i in range(per_thread):
                    t.append(WHO=tag, N=i)
                    if i % 50 == 0:
                        sum(1 for _ in t)
        except Exception as exc:               # reported by the main thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(tag,)) for tag in "AB"]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    assert peak[0] == 1
    with veldadb.open(path) as t:
        rows = [(r["WHO"], r["N"]) for r in t]
    assert len(rows) == 2 * per_thread
    assert sorted(rows) == sorted((tag, i) for tag in "AB" for i in range(per_thread))


def test_one_table_shared_by_two_threads(people):
    def reader(out):
        out.extend(r["NAME"] for _ in range(20) for r in people)

    results = [[], []]
    threads = [threading.Thread(target=reader, args=(out,)) for out in results]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for out in results:
        assert out == ["BOBBY", "ANN", "BOB"] * 20
