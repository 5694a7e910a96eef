import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import veldadb  # noqa: E402


@pytest.fixture
def people(tmp_path):
    """A table of three people with an index file name beside it."""
    path = tmp_path / "people.dbf"
    t = veldadb.create(path, [("NAME", "C", 12), ("AGE", "N", 3), ("BALANCE", "N", 8, 2),
                              ("BORN", "D")])
    import datetime
    from decimal import Decimal
    for name, age, balance, born in [("BOBBY", 41, "12.50", (1985, 3, 4)),
                                     ("ANN", 30, "-3.10", (1996, 7, 1)),
                                     ("BOB", 7, "100.00", (2019, 1, 31))]:
        t.append(NAME=name, AGE=age, BALANCE=Decimal(balance),
                 BORN=datetime.date(*born))
    yield t
    t.close()


def memo_supported(tmp_path):
    """Whether this build stores memo texts (the DBT layer may be absent)."""
    probe = tmp_path / "memo_probe.dbf"
    with veldadb.create(probe, [("M", "M")]) as t:
        try:
            t.append(M="x")
        except veldadb.VeldadbError as e:
            if e.code == 208:
                return False
            raise
        return t.top()["M"] == "x"
