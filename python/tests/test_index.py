"""Index build, open and seeks with character, numeric and date keys."""
import datetime
from decimal import Decimal

import pytest

import veldadb


def _names(found):
    return found["NAME"] if found is not None else None


@pytest.mark.parametrize("expression, key, how, expected", [
    ("NAME", "BOB", "eq", "BOB"),
    ("NAME", "BO", "eq", "BOB"),                    # a key is a prefix
    ("NAME", "BOC", "eq", None),
    ("NAME", "BOC", "ge", None),
    ("NAME", "BOC", "le", "BOBBY"),
    ("NAME", "AAA", "le", None),
    ("NAME", "B", "ge", "BOB"),
    ("AGE", 30, "eq", "ANN"),
    ("AGE", Decimal("7"), "eq", "BOB"),
    ("AGE", 8, "ge", "ANN"),
    ("AGE", 40.5, "le", "ANN"),                     # not rounded up to 41
    ("AGE", 40.5, "ge", "BOBBY"),
    ("AGE", 30.0, "eq", "ANN"),
    ("AGE", 30.5, "eq", None),                      # no key can hold it
    ("AGE", 29, "eq", None),
    ("BALANCE", Decimal("-3.1"), "eq", "ANN"),     # negative numbers sort first
    ("BALANCE", -100, "ge", "ANN"),
    ("BALANCE", 12.5, "eq", "BOBBY"),
    ("BALANCE", 12.499, "eq", None),
    ("BALANCE", 0.1, "le", "ANN"),                  # 0.1 as written, not its binary value
    ("BALANCE", 13, "ge", "BOB"),
    ("BORN", datetime.date(1996, 7, 1), "eq", "ANN"),
    ("BORN", datetime.date(2000, 1, 1), "ge", "BOB"),
    ("BORN", datetime.datetime(1990, 1, 1, 12, 0), "le", "BOBBY"),
    ("DTOS(BORN)", datetime.date(2019, 1, 31), "eq", "BOB"),
])
def test_seek(people, tmp_path, expression, key, how, expected):
    people.create_index(tmp_path / "k", expression)
    found = people.seek(key, how)
    assert _names(found) == expected
    if expected is None:
        assert people.eof
    else:
        assert people.current() == found


def test_indexes_are_kept_up_to_date_and_reopened(people, tmp_path):
    people.create_index(tmp_path / "byname", "NAME")
    people.create_index(tmp_path / "byage", "AGE")
    people.use_indexes(tmp_path / "byname.ntx", tmp_path / "byage")
    assert [(i.expression, i.key_size) for i in people.indexes] == [("NAME", 12), ("AGE", 3)]
    assert [r["NAME"] for r in people] == ["ANN", "BOB", "BOBBY"]
    people.seek("BOB")
    people.replace(NAME="ZOE", AGE=99)           # both keys change
    people.append(NAME="CARL", AGE=50)
    assert [r["NAME"] for r in people] == ["ANN", "BOBBY", "CARL", "ZOE"]
    assert people.set_order(1) == 0 and people.order == 1
    assert [r["AGE"] for r in people] == [30, 41, 50, 99]
    path = people.path
    people.close()
    with veldadb.open(path, indexes=[tmp_path / "byage.ntx"]) as t:
        assert _names(t.seek(99)) == "ZOE" and _names(t.seek(7)) is None
        t.order = -1
        assert [r.recno for r in t] == [1, 2, 3, 4]


def test_seek_keys_of_the_wrong_kind(people, tmp_path):
    people.create_index(tmp_path / "byname", "NAME")
    with pytest.raises(veldadb.VeldadbError) as info:
        people.seek(30)                            # numeric seek on a character key
    assert info.value.code == 507
    with pytest.raises(TypeError):
        people.seek([1])
    with pytest.raises(ValueError):
        people.seek("A", "gt")
    with pytest.raises(ValueError):
        people.create_index(tmp_path / "with blank", "NAME")
