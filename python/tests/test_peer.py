"""Tables exchanged with python3-dbf."""
import datetime
from decimal import Decimal

import pytest

import veldadb

dbf = pytest.importorskip("dbf")


def test_reads_a_table_written_by_python3_dbf(tmp_path):
    path = tmp_path / "peer.dbf"
    t = dbf.Table(str(path), "name C(12); qty N(6,0); price N(8,2); born D; ok L",
                  codepage="cp866")
    t.open(dbf.READ_WRITE)
    t.append(("Иван", 12, 3.75, datetime.date(1999, 12, 31), True))
    t.append(("Пётр", -4, None, None, None))
    t.append(("Анна", 0, 0, datetime.date(2000, 2, 29), False))
    dbf.delete(t[2])
    t.close()

    with veldadb.open(path) as v:
        assert v.encoding == "cp866"
        assert [(f.name, f.type, f.length, f.decimals) for f in v.fields] == [
            ("NAME", "C", 12, 0), ("QTY", "N", 6, 0), ("PRICE", "N", 8, 2),
            ("BORN", "D", 8, 0), ("OK", "L", 1, 0)]
        rows = [dict(r) for r in v]
        v.skip_deleted = False
        assert len(list(v)) == 3
    assert rows == [
        {"NAME": "Иван", "QTY": 12, "PRICE": Decimal("3.75"),
         "BORN": datetime.date(1999, 12, 31), "OK": True},
        {"NAME": "Пётр", "QTY": -4, "PRICE": None, "BORN": None, "OK": None},
    ]


def test_python3_dbf_reads_a_table_written_here(tmp_path):
    path = tmp_path / "ours.dbf"
    with veldadb.create(path, [("NAME", "C", 10), ("QTY", "N", 5), ("PRICE", "N", 7, 2),
                               ("BORN", "D"), ("OK", "L")], encoding="cp866") as t:
        t.append(NAME="Ёлка", QTY=3, PRICE=Decimal("9.99"), BORN=datetime.date(2026, 12, 25),
                 OK=True)
        t.append(NAME="x")
    table = dbf.Table(str(path))
    table.open(dbf.READ_ONLY)
    try:
        first, second = list(table)
        assert table.codepage.name == "cp866"
        assert first.name.strip() == "Ёлка" and first.qty == 3
        assert first.price == pytest.approx(9.99) and first.born == datetime.date(2026, 12, 25)
        assert first.ok is True and second.born is None
    finally:
        table.close()


def test_memos_written_by_python3_dbf_read_exactly(tmp_path):
    from conftest import memo_supported
    if not memo_supported(tmp_path):
        pytest.skip("this library build does not store memo texts")
    path = tmp_path / "memos.dbf"
    texts = ["", "one line", "zwei\r\nZeilen äöü\r\n", "x" * 511, "y" * 512, "z" * 70000]
    t = dbf.Table(str(path), "id N(3,0); note M", dbf_type="db3", codepage="cp1252")
    t.open(dbf.READ_WRITE)
    for i, text in enumerate(texts):
        t.append((i, text))
    t.close()
    with veldadb.open(path, readonly=True) as v:
        got = [(r["ID"], r["NOTE"]) for r in v]
    assert got == [(i, text or None) for i, text in enumerate(texts)]


def test_doubles_are_returned_exactly(tmp_path):
    with veldadb.create(tmp_path / "r.dbf", [("R", "R")]) as t:
        for value in (3.5, 1 / 3, -0.1, 1e300, 5e-324):
            t.append(R=value)
        assert [r["R"] for r in t] == [3.5, 1 / 3, -0.1, 1e300, 5e-324]
        assert [repr(r["R"]) for r in t.records()][:2] == ["3.5", "0.3333333333333333"]
