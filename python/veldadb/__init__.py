"""VELDADB for Python: DBF tables, NTX indexes and DBT memos through
libveldadb.so (ctypes).

    import veldadb
    with veldadb.open("orders.dbf", indexes=["bycust.ntx"]) as t:
        for rec in t:
            print(rec.recno, rec["CUSTOMER"], rec["PRICE"])
"""

from . import codepage
from ._lib import ENGINE_LOCK, VeldadbError, library_path
from .table import Field, IndexInfo, Record, Table, create, open

__all__ = ["ENGINE_LOCK", "codepage", "Field", "IndexInfo", "Record", "Table", "VeldadbError",
           "create", "library_path", "open"]
