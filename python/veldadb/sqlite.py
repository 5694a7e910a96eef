"""SQL over tables: SQLite's query engine reading DBF tables through the
``dbf`` virtual-table module of ``libveldadb_sqlite.so``.

    rows = veldadb.sql("SELECT name, SUM(qty) FROM o GROUP BY name",
                       tables={"o": "orders.dbf"})
"""

import os
import re
import sqlite3
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple, Union

from . import _lib

EXTENSION_NAME = "libveldadb_sqlite.so"
ENTRY_POINT = "sqlite3_veldadb_init"
_NAME_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")

TableSource = Union[str, os.PathLike, Tuple[Union[str, os.PathLike], Sequence[Union[str, os.PathLike]]]]


class SqlUnavailableError(RuntimeError):
    """The SQLite extension (libveldadb_sqlite.so) is not there, or this
    Python's sqlite3 module cannot load extensions."""


def extension_path() -> Optional[str]:
    """The SQLite extension beside the loaded libveldadb.so (or named by
    VELDADB_SQLITE_EXTENSION), or None when there is none."""
    explicit = os.environ.get("VELDADB_SQLITE_EXTENSION")
    if explicit:
        return explicit if os.path.exists(explicit) else None
    library = _lib.library_path
    if "/" in library:
        here = Path(os.path.realpath(library)).parent
        for candidate in (here / EXTENSION_NAME, Path(library).parent / EXTENSION_NAME):
            if candidate.exists():
                return str(candidate)
    return None


def _quote_text(value: str) -> str:
    # An SQL string literal: the only character with a meaning inside one is
    # the quote, which is doubled.
    if "\0" in value:
        raise ValueError("a path may not hold a NUL character")
    return "'" + value.replace("'", "''") + "'"


def connect(tables: Optional[Dict[str, TableSource]] = None) -> sqlite3.Connection:
    """An in-memory SQLite connection with the extension loaded and a
    virtual table for each entry of tables (name -> path, or (path,
    [index paths]))."""
    path = extension_path()
    if path is None:
        raise SqlUnavailableError(
            f"{EXTENSION_NAME} not found beside {_lib.library_path} (build the SQLite "
            "extension, or set VELDADB_SQLITE_EXTENSION)")
    con = sqlite3.connect(":memory:")
    if not hasattr(con, "enable_load_extension"):
        con.close()
        raise SqlUnavailableError("this Python's sqlite3 module cannot load extensions")
    try:
        con.enable_load_extension(True)
        try:
            # The SQL function names the entry point on every Python version
            # (load_extension() takes one only from 3.12 on).
            con.execute("SELECT load_extension(?, ?)", (path, ENTRY_POINT))
        finally:
            con.enable_load_extension(False)
        for name, source in (tables or {}).items():
            if not isinstance(name, str) or not _NAME_RE.match(name):
                raise ValueError(f"bad table name {name!r}: letters, digits and _")
            if isinstance(source, tuple):
                table_path, indexes = source[0], list(source[1])
            else:
                table_path, indexes = source, []
            arguments = [_quote_text(os.fsdecode(table_path))] + \
                [_quote_text(os.fsdecode(i)) for i in indexes]
            con.execute(f'CREATE VIRTUAL TABLE "{name}" USING dbf({", ".join(arguments)})')
    except sqlite3.Error as exc:
        con.close()
        if "load" in str(exc).lower() or "extension" in str(exc).lower():
            raise SqlUnavailableError(f"cannot load {path}: {exc}") from exc
        raise
    except BaseException:
        con.close()
        raise
    return con


def sql(query: str, tables: Optional[Dict[str, TableSource]] = None,
        parameters: Sequence = ()) -> List[sqlite3.Row]:
    """Runs an SQLite query over DBF tables and returns its rows
    (sqlite3.Row: by position or by column name).

    tables: name -> path of the table, or (path, [index paths]); each
    becomes a virtual table of that name. Values go in through parameters
    (``?``), never into the query text. Raises SqlUnavailableError when the
    extension is not installed.
    """
    con = connect(tables)
    try:
        con.row_factory = sqlite3.Row
        return con.execute(query, tuple(parameters)).fetchall()
    finally:
        con.close()
