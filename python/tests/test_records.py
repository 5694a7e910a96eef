"""Creating, appending, reading back, replacing and deleting records."""
import datetime
import struct
from decimal import Decimal

import pytest

import veldadb
from conftest import memo_supported

FIELDS = [("NAME", "C", 10), ("QTY", "N", 5), ("PRICE", "N", 9, 2), ("BORN", "D"),
          ("PAID", "L"), ("RATE", "R")]
VALUES = {"NAME": "Müller", "QTY": -42, "PRICE": Decimal("1234.50"),
          "BORN": datetime.date(1999, 12, 31), "PAID": True, "RATE": -0.1}


def test_round_trip_of_every_type_and_empty_values(tmp_path):
    path = tmp_path / "types.dbf"
    with veldadb.create(path, FIELDS) as t:
        assert [(f.name, f.type, f.length, f.decimals) for f in t.fields] == [
            ("NAME", "C", 10, 0), ("QTY", "N", 5, 0), ("PRICE", "N", 9, 2),
            ("BORN", "D", 8, 0), ("PAID", "L", 1, 0), ("RATE", "R", 8, 0)]
        first = t.append(VALUES)
        assert first.recno == 1 and dict(first) == VALUES
        t.append()                                   # every field empty
        t.append(NAME="  lead", PAID=False, QTY=0, RATE=0.0)
    with veldadb.open(path) as t:
        records = list(t)
    assert [r.recno for r in records] == [1, 2, 3]
    assert dict(records[0]) == VALUES
    assert isinstance(records[0]["QTY"], int) and isinstance(records[0]["PRICE"], Decimal)
    assert set(records[1].values()) == {None}
    # Leading blanks are data; zero and False are values, not empties.
    assert records[2]["NAME"] == "  lead" and records[2]["PAID"] is False
    assert records[2]["QTY"] == 0 and records[2]["RATE"] == 0.0
    raw = path.read_bytes()
    header = int.from_bytes(raw[8:10], "little")
    rec = raw[header:header + 1 + 10 + 5 + 9 + 8 + 1 + 8]
    assert rec[1:11] == "Müller".encode("cp1252").ljust(10)
    assert rec[11:16] == b"  -42" and rec[16:25] == b"  1234.50"
    assert rec[25:33] == b"19991231" and rec[33:34] == b"T"
    assert struct.unpack("<d", rec[34:42])[0] == -0.1


@pytest.mark.parametrize("field, value, stored", [
    (("N", 4, 0), 7, b"   7"),
    (("N", 4, 0), Decimal("2.5"), b"   3"),          # half away from zero
    (("N", 6, 2), 0.125, b"  0.13"),                 # an exact binary tie
    (("N", 6, 2), 2.675, b"  2.67"),                 # just below the tie in binary
    (("N", 6, 2), Decimal("-0.001"), b"  0.00"),     # no negative zero
    (("N", 6, 2), "-1.5", b" -1.50"),
])
def test_numbers_are_stored_right_aligned_and_rounded(tmp_path, field, value, stored):
    path = tmp_path / "n.dbf"
    with veldadb.create(path, [("X",) + field]) as t:
        t.append(X=value)
    raw = path.read_bytes()
    header = int.from_bytes(raw[8:10], "little")
    assert raw[header + 1:header + 1 + field[1]] == stored


@pytest.mark.parametrize("values, error", [
    ({"NAME": "x" * 11}, ValueError),                # does not fit: never cut
    ({"QTY": 123456}, ValueError),                   # would become "*****"
    ({"QTY": True}, TypeError),
    ({"BORN": "2024-01-01"}, TypeError),
    ({"PAID": "yes"}, TypeError),
    ({"NAME": "Ω"}, UnicodeEncodeError),             # not in cp1252
    ({"NOSUCH": 1}, KeyError),
])
def test_bad_values_are_refused_before_anything_is_written(tmp_path, values, error):
    with veldadb.create(tmp_path / "t.dbf", FIELDS) as t:
        t.append(VALUES)
        with pytest.raises(error):
            t.append(values)
        with pytest.raises(error):
            t.top()
            t.replace(values)
        assert len(t) == 1 and dict(t.top()) == VALUES


def test_float_fields_written_by_other_programs_read_as_float(tmp_path):
    path = tmp_path / "f.dbf"
    with veldadb.create(path, [("F", "N", 10, 3)]) as t:
        t.append(F=Decimal("-12.125"))
    raw = bytearray(path.read_bytes())
    assert raw[32 + 11:32 + 12] == b"N"
    raw[32 + 11] = ord("F")
    path.write_bytes(bytes(raw))
    with veldadb.open(path) as t:
        value = t.top()["F"]
    assert isinstance(value, float) and value == -12.125


def test_memo_round_trip(tmp_path):
    if not memo_supported(tmp_path):
        pytest.skip("this library build does not store memo texts (DBT layer absent)")
    path = tmp_path / "memo.dbf"
    long_text = "line one\nzweite Zeile ä\n" * 5000
    with veldadb.create(path, [("ID", "N", 3), ("NOTE", "M")]) as t:
        t.append(ID=1, NOTE=long_text)
        t.append(ID=2)
        t.append(ID=3, NOTE="short")
        with pytest.raises(ValueError):
            t.append(NOTE="cut\x1ahere")
    with veldadb.open(path) as t:
        assert [(r["ID"], r["NOTE"]) for r in t] == [(1, long_text), (2, None), (3, "short")]


def test_replace_delete_and_recall_persist(people):
    path = people.path
    rec = people.goto(2)
    assert rec["NAME"] == "ANN"
    changed = people.replace(AGE=31, BALANCE=None)
    assert changed.recno == 2 and changed["AGE"] == 31 and changed["BALANCE"] is None
    people.goto(1)
    people.delete()
    assert people.deleted and people.current().deleted
    people.close()

    with veldadb.open(path) as t:
        assert [r["NAME"] for r in t] == ["ANN", "BOB"]          # deleted one hidden
        assert t[2]["AGE"] == 31
        assert t[1].deleted                                        # still reachable by number
        t.skip_deleted = False
        assert [(r["NAME"], r.deleted) for r in t] == [
            ("BOBBY", True), ("ANN", False), ("BOB", False)]
        t.goto(1)
        t.recall()
    with veldadb.open(path) as t:
        assert len([r for r in t]) == 3


def test_navigation_and_record_numbers(people):
    assert len(people) == 3
    assert people.top()["NAME"] == "BOBBY"
    assert people.skip()["NAME"] == "ANN"
    assert people.bottom()["NAME"] == "BOB"
    assert people.skip() is None and people.eof
    assert people.top().recno == 1 and people.skip(-1) is None and people.bof
    with pytest.raises(IndexError):
        people[4]
    with pytest.raises(IndexError):
        people[0]


def test_iteration_survives_moves_between_records(people):
    names = []
    for rec in people:
        names.append(rec["NAME"])
        people.bottom()                         # someone moves the pointer
    assert names == ["BOBBY", "ANN", "BOB"]


def test_create_refuses_an_existing_table_and_bad_field_lists(tmp_path):
    path = tmp_path / "t.dbf"
    veldadb.create(path, [("A", "C", 1)]).close()
    before = path.read_bytes()
    with pytest.raises(FileExistsError):
        veldadb.create(path, [("B", "C", 2)])
    assert path.read_bytes() == before
    for bad in ([("TWO WORDS", "C", 3)], [("A", "C")], [("A", "C", 3, 1)], []):
        with pytest.raises(ValueError):
            veldadb.create(tmp_path / "x.dbf", bad)
    with veldadb.create(path, "ID N 4 0 WHEN D", overwrite=True) as t:
        assert t.field_names == ["ID", "WHEN"]


@pytest.mark.parametrize("exclusive", [True, False])
def test_append_after_a_pending_change_keeps_both(people, tmp_path, exclusive):
    path = people.path
    people.close()
    with veldadb.open(path, exclusive=exclusive, indexes=[]) as t:
        t.create_index(tmp_path / "byname", "NAME")
        t.seek("ANN")
        t.replace(NAME="ANNA")                  # pending until the area moves (exclusive)
        t.append(NAME="CARL", AGE=50)
        assert t.current()["NAME"] == "CARL"
    with veldadb.open(path, indexes=[tmp_path / "byname.ntx"]) as t:
        assert [(r.recno, r["NAME"]) for r in t] == [
            (2, "ANNA"), (3, "BOB"), (1, "BOBBY"), (4, "CARL")]
