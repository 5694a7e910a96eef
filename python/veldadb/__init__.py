"""VELDADB for Python: DBF tables, NTX indexes and DBT memos through
libveldadb.so (ctypes).

    import veldadb
    with veldadb.open("orders.dbf", indexes=["bycust.ntx"]) as t:
        for rec in t:
            print(rec.recno, rec["CUSTOMER"], rec["PRICE"])

``open`` and ``create`` give a ``Table``; ``from_pandas`` writes a DataFrame
as a new table and ``Table.to_pandas`` reads one; ``sql`` runs an SQLite
query over tables (when the SQLite extension is installed). Errors of the
engine raise ``VeldadbError`` (``code``, ``message``, ``reason``).
"""

from . import codepage
from ._lib import (ENGINE_LOCK, DamagedTableError, TableInUseError, TableNotFoundError,
                   TablePermissionError, VeldadbError, library_path, library_version)
from ._version import __version__
from .frames import from_pandas
from .sqlite import SqlUnavailableError, sql
from .table import (Field, IndexInfo, MemoFileMissingWarning, Record, Table, create,
                    diagnose_header, open)

__all__ = ["ENGINE_LOCK", "codepage", "DamagedTableError", "Field", "IndexInfo",
           "MemoFileMissingWarning", "Record", "SqlUnavailableError", "Table",
           "TableInUseError", "TableNotFoundError", "TablePermissionError", "VeldadbError",
           "__version__", "create", "diagnose_header", "from_pandas", "library_path",
           "library_version", "open", "sql"]
