"""Tables and pandas DataFrames. pandas is imported only when one of these
is called (Debian: python3-pandas).

``Table.to_pandas()`` reads the visible records into a DataFrame whose
column dtypes follow the field types; ``from_pandas()`` writes a DataFrame
as a new table, choosing field types and widths from the data (or taking
the structure the frame was read with), and refuses values that would not
fit before anything is written.
"""

import datetime
import math
import os
import re
import secrets
from decimal import Decimal
from pathlib import Path
from typing import Iterable, List, Optional, Sequence

FIELDS_ATTR = "veldadb_fields"
_NAME_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,9}\Z")
_MAX_NUMBER_WIDTH = 20          # N fields: at most 20 characters
_MAX_TEXT = 254                 # longer texts go to memo fields


def _pandas():
    try:
        import pandas
    except ImportError as exc:                      # pragma: no cover - Debian has it
        raise ImportError("pandas is needed for DataFrames (Debian: python3-pandas)") from exc
    return pandas


# ---- Table -> DataFrame ------------------------------------------------------

def _dtype_of(field, pd):
    t, n, d = field.type, field.length, field.decimals
    if t in ("C", "V") or (t == "M"):
        return "string"
    if t == "N" and d == 0 and n <= 18:
        return "Int64"
    if t == "N" and n <= 15:
        return "float64"          # 15 digits or fewer survive a double exactly
    if t in ("I", "+"):
        return "Int64"
    if t in ("F", "R", "B"):
        return "float64"
    if t == "L":
        return "boolean"
    if t in ("D", "T", "@"):
        return "datetime64[ns]"
    return object                 # wide numbers (Decimal), currency, bytes


def _column(values, dtype, pd):
    if dtype == "datetime64[ns]":
        try:
            return pd.Series(pd.to_datetime(values, errors="raise"), dtype="datetime64[ns]")
        except (pd.errors.OutOfBoundsDatetime, OverflowError, ValueError):
            return pd.Series(values, dtype=object)   # dates outside 1677-2262 stay dates
    if dtype == "float64":
        return pd.Series([math.nan if v is None else float(v) for v in values], dtype="float64")
    return pd.Series(values, dtype=dtype)


def to_pandas(table, columns: Optional[Sequence[str]] = None, deleted: bool = False):
    """The visible records of table as a DataFrame indexed by record number.

    Column dtypes by field type: C and M "string"; N without decimals
    (up to 18 digits), I "Int64"; N with decimals (up to 15 characters), F,
    R, B float64; L "boolean"; D and T datetime64[ns] (dates outside what
    it holds stay datetime.date objects); wider N fields and Y currency
    Decimal objects, pictures and binary fields bytes objects. Empty values
    are missing (<NA>, NaN, NaT). deleted: include deleted records, with a
    boolean column "_deleted". ``df.attrs["veldadb_fields"]`` keeps the
    fields, so that ``from_pandas`` can write the same structure back.
    """
    pd = _pandas()
    fields = table.fields if columns is None else [table.fields[table._field_index(c)]
                                                   for c in columns]
    names = [f.name for f in fields]
    lists = [[] for _ in names]
    recnos, flags = [], []
    appenders = [lst.append for lst in lists]
    for rec in table._scan(names, True if deleted else None, 2048, floats=True):
        recnos.append(rec.recno)
        if deleted:
            flags.append(rec.deleted)
        for append, name in zip(appenders, names):
            append(rec[name])
    data = {}
    for field, values in zip(fields, lists):
        series = _column(values, _dtype_of(field, pd), pd)
        series.index = pd.RangeIndex(len(values))
        data[field.name] = series
    frame = pd.DataFrame(data)
    if deleted:
        frame["_deleted"] = pd.Series(flags, dtype="bool")
    frame.index = pd.Index(recnos, name="recno", dtype="int64")
    frame.attrs[FIELDS_ATTR] = [tuple(f) for f in fields]
    return frame


# ---- DataFrame -> table ------------------------------------------------------

def _missing(value, pd):
    if value is None:
        return True
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def _number_text_width(values):
    """(width, decimals) of the N field that holds every value (ints,
    Decimals, or floats as their shortest exact text)."""
    decimals = 0
    parsed = []
    for v in values:
        if isinstance(v, float):
            v = Decimal(repr(v))
        elif isinstance(v, int):
            v = Decimal(v)
        parsed.append(v)
        decimals = max(decimals, max(-v.as_tuple().exponent, 0))
    width = 1
    for v in parsed:
        text = f"{v:.{decimals}f}"
        if text.startswith("-") and v == 0:
            text = text[1:]
        width = max(width, len(text))
    return width, decimals


def _field_for(name, values, pd, encoding):
    """The field definition chosen for a column's present values."""
    kinds = {type(v) for v in values}
    if not values:
        return (name, "C", 1)
    if kinds <= {bool}:
        return (name, "L")
    if kinds <= {int}:
        width, _ = _number_text_width(values)
        if width > _MAX_NUMBER_WIDTH:
            raise ValueError(f"column {name}: {max(values, key=abs)} needs {width} digits, "
                             f"more than the {_MAX_NUMBER_WIDTH} of a number field")
        return (name, "N", width, 0)
    if kinds <= {float, int}:
        floats = [float(v) for v in values]
        for v in floats:
            if math.isinf(v):
                raise ValueError(f"column {name}: {v} cannot be stored")
        width, decimals = _number_text_width(floats)
        if width <= _MAX_NUMBER_WIDTH and decimals <= 15 and width - decimals <= 16:
            return (name, "N", width, decimals)
        return (name, "R")          # a double that no short number text holds
    if kinds <= {Decimal, int}:
        for v in values:
            if isinstance(v, Decimal) and not v.is_finite():
                raise ValueError(f"column {name}: {v} cannot be stored")
        width, decimals = _number_text_width(values)
        if width > _MAX_NUMBER_WIDTH or decimals > 15 or decimals >= width - 1 and decimals:
            if width > _MAX_NUMBER_WIDTH or decimals > 15:
                raise ValueError(f"column {name}: the numbers need {width} characters with "
                                 f"{decimals} decimals, more than a number field holds")
        return (name, "N", width, decimals)
    if kinds <= {datetime.date}:
        return (name, "D")
    if kinds <= {datetime.datetime, datetime.date}:
        for v in values:
            if isinstance(v, datetime.datetime) and v.time() != datetime.time(0):
                raise ValueError(f"column {name}: {v} has a time of day; date fields hold "
                                 "dates only (use .dt.normalize() or .dt.date first)")
        return (name, "D")
    if kinds <= {str}:
        longest = max(len(v.encode(encoding, "strict")) for v in values)
        if longest > _MAX_TEXT:
            return (name, "M")
        return (name, "C", max(longest, 1))
    if kinds <= {bytes}:
        return (name, "M")
    raise TypeError(f"column {name}: values of mixed or unknown types "
                    f"({', '.join(sorted(k.__name__ for k in kinds))})")


def _python_value(value, pd):
    """A cell as the plain Python value the table module writes."""
    if _missing(value, pd):
        return None
    if isinstance(value, pd.Timestamp):
        return value.to_pydatetime()
    if hasattr(value, "item") and not isinstance(value, (str, bytes)):
        return value.item()            # numpy scalars
    return value


def _fields_from(frame, names, pd, encoding, fields, kept):
    if fields is not None:
        return [tuple(f) for f in fields]
    chosen = []
    for name, column in zip(names, frame.columns):
        if name in kept:
            chosen.append(kept[name])
            continue
        series = frame[column]
        values = [v for v in (_python_value(x, pd) for x in series.tolist()) if v is not None]
        if str(series.dtype) == "bool" or str(series.dtype) == "boolean":
            chosen.append((name, "L"))
        elif str(series.dtype).startswith("datetime64"):
            chosen.append(_field_for(name, [v for v in values], pd, encoding))
        else:
            chosen.append(_field_for(name, values, pd, encoding))
    return chosen


def from_pandas(frame, path, *, fields: Optional[Iterable] = None, encoding: Optional[str] = None,
                index: bool = False, overwrite: bool = False):
    """Writes a DataFrame as a new table and returns the table's path.

    Field types and widths come from the data: bool -> L, integers -> N
    (width of the widest), floats -> N with the decimals their shortest
    exact texts need (R when no number field holds them exactly), Decimals
    -> N, dates and midnight datetimes -> D, texts -> C of the longest (M
    beyond 254 bytes), bytes -> M. A frame read with ``to_pandas`` keeps its
    table's fields (``df.attrs["veldadb_fields"]``); ``fields`` gives them
    explicitly. Column names become field names (10 letters, digits or _).
    Values that would not fit (a number too wide, a time of day in a date,
    text outside the code page, infinities) raise ValueError before the
    table appears; the table is written beside its final name and renamed
    into place when complete.
    """
    pd = _pandas()
    from . import codepage
    from .table import _resolve_table_path, create
    if index:
        frame = frame.reset_index()
    if "_deleted" in frame.columns and frame.attrs.get(FIELDS_ATTR):
        frame = frame.drop(columns=["_deleted"])
    names = []
    for column in frame.columns:
        name = str(column)
        if not _NAME_RE.match(name):
            raise ValueError(f"column {column!r} is not a field name (1-10 letters, digits "
                             "or _, not starting with a digit)")
        if name.upper() in (n.upper() for n in names):
            raise ValueError(f"two columns are named {name.upper()} as fields")
        names.append(name.upper())
    codec = codepage.normalise(encoding) if encoding else codepage.DEFAULT
    kept = {}
    if fields is None and frame.attrs.get(FIELDS_ATTR):
        # Columns read from a table keep their field; new ones are chosen
        # from their data. A kept field that the data no longer fits is
        # refused with the values below.
        kept = {f[0].upper(): tuple(f) for f in frame.attrs[FIELDS_ATTR]}
    field_defs = _fields_from(frame, names, pd, codec, fields, kept)
    target = _resolve_table_path(path)
    if target.exists() and not overwrite:
        raise FileExistsError(f"table {target} exists")
    if len(field_defs) != len(names):
        raise ValueError("fields must name one field per column")
    stem = f".{target.stem}-{secrets.token_hex(4)}"
    temporary = target.with_name(stem + ".dbf")
    written: List[Path] = []
    try:
        table = create(temporary, field_defs, encoding=encoding, exclusive=True)
        written = [p for p in (temporary, temporary.with_suffix(".dbt"),
                               temporary.with_suffix(".cpg"))]
        try:
            field_names = [f[0].upper() for f in field_defs]
            columns = [frame[c].tolist() for c in frame.columns]
            # Every value is checked before the first is written.
            rows = []
            for row in zip(*columns):
                rows.append({n: _python_value(v, pd) for n, v in zip(field_names, row)})
            _check_rows(table, rows)
            for row in rows:
                table.append(row)
            table.flush()
        finally:
            table.close()
        for suffix in (".dbt", ".cpg"):
            part = temporary.with_suffix(suffix)
            if part.exists():
                os.replace(part, target.with_suffix(suffix))
        os.replace(temporary, target)
    except BaseException:
        for p in written:
            try:
                p.unlink()
            except FileNotFoundError:
                pass
        raise
    return target


def _check_rows(table, rows):
    from .table import _encode, _encode_memo, MEMO_TYPES
    fields = {f.name: f for f in table.fields}
    for n, row in enumerate(rows):
        for name, value in row.items():
            field = fields[name]
            try:
                if field.type in MEMO_TYPES:
                    _encode_memo(value, field, table.encoding)
                else:
                    _encode(value, field, table.encoding)
            except (ValueError, TypeError, UnicodeError) as exc:
                raise type(exc)(f"row {n}: {exc}") if not isinstance(exc, UnicodeError) \
                    else ValueError(f"row {n}, field {name}: {exc}") from exc
