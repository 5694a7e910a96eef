"""DataFrames: dtypes, the round trip of every field type, refused values."""
import datetime
from decimal import Decimal

import pytest

import veldadb
from conftest import memo_supported

pd = pytest.importorskip("pandas")

FIELDS = [("NAME", "C", 12), ("QTY", "N", 6), ("PRICE", "N", 9, 2), ("BIG", "N", 20, 2),
          ("BORN", "D"), ("PAID", "L"), ("RATE", "R")]
ROWS = [
    {"NAME": "Müller", "QTY": -42, "PRICE": Decimal("1234.50"),
     "BIG": Decimal("12345678901234567.25"), "BORN": datetime.date(1999, 12, 31),
     "PAID": True, "RATE": 1 / 3},
    {"NAME": None, "QTY": None, "PRICE": None, "BIG": None, "BORN": None, "PAID": None,
     "RATE": None},
    {"NAME": "x", "QTY": 0, "PRICE": Decimal("0.10"), "BIG": Decimal("-1.00"),
     "BORN": datetime.date(1600, 1, 1), "PAID": False, "RATE": 3.5},
]


def _table(tmp_path, memo):
    fields = FIELDS + ([("NOTE", "M")] if memo else [])
    t = veldadb.create(tmp_path / "all.dbf", fields)
    for row in ROWS:
        t.append({**row, **({"NOTE": row["NAME"] and row["NAME"] * 100} if memo else {})})
    return t


def test_round_trip_of_every_field_type(tmp_path):
    memo = memo_supported(tmp_path)
    with _table(tmp_path, memo) as t:
        df = t.to_pandas()
        expected = [dict(r) for r in t]
    assert list(df.index) == [1, 2, 3] and df.index.name == "recno"
    dtypes = {c: str(d) for c, d in df.dtypes.items()}
    assert dtypes["NAME"] == "string" and dtypes["QTY"] == "Int64"
    assert dtypes["PRICE"] == "float64" and dtypes["BIG"] == "object"
    assert dtypes["BORN"] == "object"              # 1600 lies outside datetime64[ns]
    assert dtypes["PAID"] == "boolean" and dtypes["RATE"] == "float64"
    assert df["RATE"][1] == 1 / 3 and df["RATE"][3] == 3.5
    out = veldadb.from_pandas(df, tmp_path / "copy.dbf")
    with veldadb.open(out) as t:
        assert [(f.name, f.type, f.length, f.decimals) for f in t.fields][:len(FIELDS)] == \
            [tuple(f) + (0,) * (4 - len(f)) if f[1] not in "DLR" else
             (f[0], f[1], {"D": 8, "L": 1, "R": 8}[f[1]], 0) for f in FIELDS]
        assert [dict(r) for r in t] == expected
    # Dates inside datetime64's span come as datetime64.
    df2 = df.drop(index=3)
    out2 = veldadb.from_pandas(df2, tmp_path / "two.dbf")
    with veldadb.open(out2) as t:
        assert str(t.to_pandas().dtypes["BORN"]) == "datetime64[ns]"


def test_types_and_widths_chosen_from_the_data(tmp_path):
    df = pd.DataFrame({"n": [1, -200, 3], "f": [0.5, 2.25, None], "third": [1 / 3, 1.0, 2.0],
                       "s": ["a", "bbb", None], "flag": [True, False, True],
                       "when": pd.to_datetime(["2024-01-02", None, "1999-12-31"]),
                       "long": ["x" * 300, "y", "z"]})
    out = veldadb.from_pandas(df, tmp_path / "chosen")
    with veldadb.open(out) as t:
        assert [tuple(f) for f in t.fields] == [
            ("N", "N", 4, 0), ("F", "N", 4, 2), ("THIRD", "R", 8, 0), ("S", "C", 3, 0),
            ("FLAG", "L", 1, 0), ("WHEN", "D", 8, 0), ("LONG", "M", 10, 0)] \
            if memo_supported(tmp_path) else True
        back = t.to_pandas()
    assert back["THIRD"].tolist() == [1 / 3, 1.0, 2.0]
    assert back["F"].tolist()[:2] == [0.5, 2.25] and pd.isna(back["F"].tolist()[2])


@pytest.mark.parametrize("frame, error, text", [
    ({"n": [10 ** 21]}, ValueError, "digits"),
    ({"t": pd.to_datetime(["2024-01-02 10:30"])}, ValueError, "time of day"),
    ({"f": [float("inf")]}, ValueError, "cannot be stored"),
    ({"bad name": [1]}, ValueError, "not a field name"),
    ({"mixed": [1, "a"]}, TypeError, "mixed"),
    ({"s": ["Ω"]}, UnicodeError, ""),
])
def test_values_that_do_not_fit_are_refused_before_writing(tmp_path, frame, error, text):
    with pytest.raises(error) as info:
        veldadb.from_pandas(pd.DataFrame(frame), tmp_path / "t.dbf")
    assert text in str(info.value)
    assert list(tmp_path.iterdir()) == []


def test_explicit_fields_refuse_values_too_wide(tmp_path):
    df = pd.DataFrame({"N": [1, 12345]})
    with pytest.raises(ValueError):
        veldadb.from_pandas(df, tmp_path / "t.dbf", fields=[("N", "N", 3)])
    assert list(tmp_path.iterdir()) == []
    veldadb.from_pandas(df, tmp_path / "t.dbf", fields=[("N", "N", 5)])
    with pytest.raises(FileExistsError):
        veldadb.from_pandas(df, tmp_path / "t.dbf")
    veldadb.from_pandas(df.iloc[:1], tmp_path / "t.dbf", overwrite=True)
    with veldadb.open(tmp_path / "t.dbf") as t:
        assert [r["N"] for r in t] == [1]


def test_a_frame_read_from_a_table_keeps_its_fields(tmp_path):
    with veldadb.create(tmp_path / "src.dbf", [("NAME", "C", 12), ("QTY", "N", 6)]) as t:
        t.append(NAME="a", QTY=1)
        df = t.to_pandas()
    df["EXTRA"] = [2.5]
    out = veldadb.from_pandas(df, tmp_path / "kept.dbf")
    with veldadb.open(out) as t:
        assert [tuple(f) for f in t.fields] == [("NAME", "C", 12, 0), ("QTY", "N", 6, 0),
                                                ("EXTRA", "N", 3, 1)]
    df.loc[1, "NAME"] = "x" * 13                  # longer than the kept field
    with pytest.raises(ValueError, match="row 0"):
        veldadb.from_pandas(df, tmp_path / "toolong.dbf")
    assert not list(tmp_path.glob("*toolong*"))


def test_a_failed_overwrite_keeps_the_old_table(tmp_path, monkeypatch):
    target = tmp_path / "keep.dbf"
    veldadb.from_pandas(pd.DataFrame({"N": [1, 2]}), target)
    before = target.read_bytes()
    calls = []

    def failing_append(self, values=None, **fields):
        calls.append(1)
        if len(calls) == 2:
            raise OSError(28, "No space left on device")
        return original(self, values, **fields)

    original = veldadb.Table.append
    monkeypatch.setattr(veldadb.Table, "append", failing_append)
    with pytest.raises(OSError):
        veldadb.from_pandas(pd.DataFrame({"N": [7, 8, 9]}), target, overwrite=True)
    assert target.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.dbf"]
