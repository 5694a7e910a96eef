"""Values of the other field kinds: pictures as bytes, the text forms of the
other table forms, binary memos."""
import datetime
from decimal import Decimal

import pytest

import veldadb
from conftest import memo_supported
from veldadb import table as vtable


def test_pictures_read_as_their_stored_bytes(tmp_path):
    path = tmp_path / "pics.dbf"
    try:
        t = veldadb.create(path, [("ID", "N", 2), ("PIC", "P")])
    except veldadb.VeldadbError as e:
        pytest.skip(f"this build makes no picture fields: {e}")
    t.append(ID=1)
    t.append(ID=2)
    t.close()
    data = bytes(range(256)) * 3 + b"\x1a\x1a"          # binary, 0x1A inside
    header = bytearray(48)
    header[0] = 2                                        # a bitmap
    header[1:5] = (len(data) + 62).to_bytes(4, "little")
    header[8:12] = (len(data) + 62).to_bytes(4, "little")
    stored = bytes(header) + bytes(14) + data
    dbt = tmp_path / "pics.dbt"
    raw = bytearray(dbt.read_bytes()[:512])
    raw[0:4] = (1 + (len(stored) + 1 + 511) // 512).to_bytes(4, "little")
    raw += stored + b"\x1a"
    dbt.write_bytes(bytes(raw))
    table = bytearray(path.read_bytes())
    start = int.from_bytes(table[8:10], "little")
    table[start + 3:start + 13] = b"         1"        # record 1 -> block 1
    path.write_bytes(bytes(table))
    with veldadb.open(path, readonly=True) as t:
        assert [(r["ID"], r["PIC"]) for r in t] == [(1, stored), (2, None)]


def test_binary_memos_as_bytes(tmp_path):
    if not memo_supported(tmp_path):
        pytest.skip("this library build does not store memo texts")
    path = tmp_path / "bin.dbf"
    blob = bytes(b for b in range(256) if b not in (0x1A, 0))
    with veldadb.create(path, [("DATA", "M"), ("TEXT", "M")]) as t:
        t.append(DATA=blob, TEXT="plain")
    with veldadb.open(path, binary_memos=["data"]) as t:
        rec = t.top()
    assert rec["DATA"] == blob and rec["TEXT"] == "plain"


F = vtable.Field


@pytest.mark.parametrize("field, text, value", [
    (F("N", "I", 4, 0), b"-42", -42),
    (F("N", "I", 4, 0), b"", None),                        # null: the empty text
    (F("C", "Y", 8, 4), b"1234.5600", Decimal("1234.5600")),
    (F("C", "Y", 8, 4), b"-0.0001", Decimal("-0.0001")),
    (F("D", "B", 8, 0), b"0.1", 0.1),
    (F("D", "B", 8, 0), b"5e-324", 5e-324),
    (F("T", "T", 8, 0), b"2026-11-02 13:45:07", datetime.datetime(2026, 11, 2, 13, 45, 7)),
    (F("T", "T", 8, 0), b"20261102134507", datetime.datetime(2026, 11, 2, 13, 45, 7)),
    (F("T", "T", 8, 0), b"", None),
    (F("V", "V", 10, 0), "Müller ".encode("cp1252"), "Müller"),
    (F("Q", "Q", 10, 0), b"\x00\x01 ", b"\x00\x01 "),
    (F("W", "W", 10, 0), b"", None),
    (F("B", "B", 10, 0), b"\x00\x1a\xff", b"\x00\x1a\xff"),     # dBase IV binary memo
])
def test_text_forms_of_the_other_table_forms(field, text, value):
    got = vtable._from_text_form(text, field, "cp1252")
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize("field, text", [
    (F("T", "T", 8, 0), b"2026-13-02 13:45:07"),
    (F("T", "T", 8, 0), b"yesterday"),
    (F("N", "I", 4, 0), b"4x"),
    (F("C", "Y", 8, 4), b"--1"),
])
def test_bad_text_forms_name_the_field(field, text):
    with pytest.raises(ValueError, match=f"field {field.name}"):
        vtable._from_text_form(text, field, "cp1252")


def test_other_forms_are_asked_for_and_a_refusal_is_harmless(people):
    # Libraries without the reading of the other forms refuse the setting:
    # the table still opens and no error is left behind.
    assert people._envobj.other_forms in (True, False)
    assert people.top()["NAME"] == "BOBBY"
    assert veldadb._lib.api.DBGETRESULTDLL(people._env) == 0
