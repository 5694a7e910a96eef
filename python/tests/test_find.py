"""Finding records: filters, ranges, relations, count and sum, record locks."""
import datetime
from decimal import Decimal

import pytest

import veldadb


@pytest.mark.parametrize("condition, names", [
    ("AGE > 10", ["BOBBY", "ANN"]),
    ("AGE > 10 .AND. BALANCE < 0", ["ANN"]),
    (lambda r: r["NAME"].startswith("BOB"), ["BOBBY", "BOB"]),
    (lambda r: r["BORN"] > datetime.date(2000, 1, 1), ["BOB"]),
])
def test_filters_hide_records_everywhere(people, tmp_path, condition, names):
    people.set_filter(condition)
    assert [r["NAME"] for r in people] == names
    assert [r["NAME"] for r in people.records()] == names
    assert people.count() == len(names)
    assert people.top()["NAME"] == names[0] and people.bottom()["NAME"] == names[-1]
    people.create_index(tmp_path / "byname", "NAME")
    assert sorted(r["NAME"] for r in people) == sorted(names)
    people.set_filter(None)
    assert people.count() == 3


def test_filter_errors(people):
    with pytest.raises(veldadb.VeldadbError):
        people.set_filter("AGE >")                       # does not compile
    people.set_filter(lambda r: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        people.top()
    people.set_filter(None)
    assert people.count() == 3


def test_count_and_sum_through_the_engine(people):
    assert people.count() == 3 and people.count("AGE < 40") == 2
    assert people.sum("AGE") == 78 and isinstance(people.sum("AGE"), int)
    assert people.sum("BALANCE") == Decimal("109.40")
    assert people.sum("BALANCE", "AGE > 10") == Decimal("9.40")
    people.goto(3)
    people.delete()
    assert people.count() == 2 and people.sum("AGE") == 71
    with pytest.raises(TypeError):
        people.sum("NAME")


@pytest.mark.parametrize("expression, low, high, expected", [
    ("NAME", "B", "B", ["BOB", "BOBBY"]),             # every key beginning with B
    ("NAME", "A", "BOB", ["ANN", "BOB", "BOBBY"]),   # compared over the given length
    ("NAME", None, "AZ", ["ANN"]),
    ("AGE", 7, 30, [7, 30]),
    ("AGE", 8, None, [30, 41]),
    ("AGE", 7.5, 41, [30, 41]),                      # rounded into the range
    ("BALANCE", Decimal("-5"), Decimal("12.5"), ["-3.10", "12.50"]),
    ("BORN", datetime.date(1990, 1, 1), datetime.date(2020, 1, 1), ["ANN", "BOB"]),
])
def test_ranges_on_the_controlling_index(people, tmp_path, expression, low, high, expected):
    people.create_index(tmp_path / "k", expression)
    people.set_range(low, high)
    field = expression if expression in ("AGE",) else "NAME"
    got = [r[field] for r in people]
    if expression == "BALANCE":
        got = [f"{r['BALANCE']:.2f}" for r in people]
    assert got == expected
    people.clear_range()
    assert people.range is None and people.count() == 3


def test_range_needs_an_index(people):
    with pytest.raises(veldadb.VeldadbError) as info:
        people.set_range("A", "B")
    assert info.value.code == 82


def test_relations_reach_the_child_records(tmp_path):
    with veldadb.create(tmp_path / "cust.dbf", [("ID", "N", 3), ("NAME", "C", 10)]) as c:
        for i, n in [(1, "ACME"), (2, "BOLT"), (3, "NONE")]:
            c.append(ID=i, NAME=n)
    with veldadb.create(tmp_path / "orders.dbf", [("CUST", "N", 3), ("ITEM", "C", 8)]) as o:
        for cust, item in [(2, "nut"), (1, "bolt"), (2, "screw"), (1, "gear")]:
            o.append(CUST=cust, ITEM=item)
        o.create_index(tmp_path / "ocust.ntx", "CUST")
    with veldadb.open(tmp_path / "cust.dbf") as customers:
        orders = customers.relate(tmp_path / "orders.dbf", "ID",
                                  indexes=[tmp_path / "ocust.ntx"])
        seen = {c["NAME"]: [o["ITEM"] for o in orders] for c in customers}
        assert seen == {"ACME": ["bolt", "gear"], "BOLT": ["nut", "screw"], "NONE": []}
        # By record number: a child without a controlling index.
        by_number = customers.relate(tmp_path / "orders.dbf", "ID + 1", readonly=True)
        customers.goto(2)
        assert by_number.current()["ITEM"] == "screw"
        customers.unrelate(by_number)
        customers.goto(1)
        assert by_number.current()["ITEM"] == "screw"
        with pytest.raises(veldadb.VeldadbError) as info:
            orders.relate(customers, "CUST")            # would close a cycle
        assert info.value.code == 210
        # A child closed first no longer drives nor stops the parent.
        orders.close()
        assert [c["NAME"] for c in customers] == ["ACME", "BOLT", "NONE"]
        again = customers.relate(tmp_path / "orders.dbf", "ID", indexes=[tmp_path / "ocust.ntx"])
        customers.goto(2)
        assert [o["ITEM"] for o in again] == ["nut", "screw"]
    assert again.closed and by_number.closed


@pytest.mark.parametrize("exclusive", [False, True])
def test_locked_block_holds_the_record(people, exclusive):
    path = people.path
    people.close()
    with veldadb.open(path, exclusive=exclusive) as t:
        t.goto(2)
        with t.locked():
            t.replace(AGE=50)
            t.replace(BALANCE=Decimal("1.00"))
            if not exclusive:
                with veldadb.open(path) as other:
                    other.goto(2)
                    with pytest.raises(veldadb.VeldadbError) as info:
                        other.replace(AGE=1)
                    assert info.value.code == 42
        assert t.goto(2)["AGE"] == 50
    with veldadb.open(path) as t:
        rec = t.goto(2)
        assert (rec["AGE"], rec["BALANCE"]) == (50, Decimal("1.00"))


def test_records_stream_and_leave_changes_visible(people):
    people.append(NAME="CARL", AGE=1)
    it = people.records(["NAME"], batch=2)
    assert next(it) == {"NAME": "BOBBY"}
    assert [r["NAME"] for r in it] == ["ANN", "BOB", "CARL"]
    people.goto(1)
    people.delete()
    assert [r.recno for r in people.records()] == [2, 3, 4]
    assert [(r.recno, r.deleted) for r in people.records(deleted=True)][0] == (1, True)
