"""veldadb.sql through the SQLite extension, when it is built."""
import pytest

import veldadb
from veldadb import sqlite as vsql


def test_a_missing_extension_is_a_clear_error(monkeypatch, tmp_path):
    monkeypatch.setenv("VELDADB_SQLITE_EXTENSION", str(tmp_path / "none.so"))
    with pytest.raises(veldadb.SqlUnavailableError) as info:
        veldadb.sql("SELECT 1")
    assert "libveldadb_sqlite.so not found" in str(info.value)


@pytest.mark.skipif(vsql.extension_path() is None, reason="libveldadb_sqlite.so not built")
def test_query_over_tables(people, tmp_path):
    people.create_index(tmp_path / "byage", "AGE")
    people.close()
    rows = veldadb.sql("SELECT NAME, AGE FROM p WHERE AGE > ? ORDER BY AGE",
                       {"p": (str(people.path), [str(tmp_path / "byage.ntx")])}, (10,))
    assert [(r["NAME"], r["AGE"]) for r in rows] == [("ANN", 30), ("BOBBY", 41)]
    with pytest.raises(ValueError):
        veldadb.sql("SELECT 1", {"bad name": str(people.path)})
