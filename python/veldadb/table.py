"""Tables: open, read records as dicts, write, index and seek."""

import builtins
import contextlib
import ctypes
import datetime
import os
import re
import shutil
import struct
import tempfile
import warnings
import weakref
from collections import namedtuple
from typing import Callable, Iterable, Iterator, List, Mapping, Optional, Sequence, Union
from decimal import ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_UP, Decimal, InvalidOperation
from pathlib import Path

from . import _lib, codepage
from ._lib import (VDBHANDLE, DamagedTableError, TableInUseError, TableNotFoundError,
                   TablePermissionError, VeldadbError, api, locked)

Field = namedtuple("Field", "name type length decimals")
Field.__doc__ = "A field of a table: name, type letter, length and decimals."

IndexInfo = namedtuple("IndexInfo", "name expression key_size")
IndexInfo.__doc__ = "An open index: file name, key expression and key size."

MEMO_TYPES = ("M", "P", "O")
_NAME_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,9}\Z")
_FIXED_LENGTHS = {"D": 8, "L": 1, "M": 10, "P": 10, "O": 10, "R": 8}
_LARGEST_EXACT = 2 ** 53


class Record(dict):
    """One record: field name -> Python value, with its record number and
    deletion flag as attributes."""

    __slots__ = ("recno", "deleted")

    def __init__(self, values=(), recno: int = 0, deleted: bool = False):
        super().__init__(values)
        self.recno = recno
        self.deleted = deleted

    @staticmethod
    def _make(values, recno, deleted, _new=dict.__new__, _update=dict.update):
        record = _new(Record)
        _update(record, values)
        record.recno = recno
        record.deleted = deleted
        return record

    def __repr__(self):
        flag = ", deleted" if self.deleted else ""
        return f"Record({dict.__repr__(self)}, recno={self.recno}{flag})"


def _fs(path):
    return os.fsencode(path) if not isinstance(path, bytes) else path


def _resolve_table_path(name, extension=".dbf"):
    """The file the engine opens for a table (or index) name, as far as
    Python can tell (default extension, then a lookup without regard to
    case)."""
    text = os.fsdecode(name)
    if text.startswith("@"):
        return None
    path = Path(text)
    if "." not in path.name:
        path = path.with_name(path.name + extension)
    if path.exists():
        return path
    try:
        for entry in path.parent.iterdir():
            if entry.name.lower() == path.name.lower():
                return entry
    except OSError:
        pass
    return path


# ---- Field values: from the stored bytes ----------------------------------

def _text(raw, encoding):
    raw = raw.rstrip(b" \x00")
    return raw.decode(encoding, codepage.errors_for(encoding)) if raw else None


def _number(raw, field):
    text = raw.strip(b" \x00").decode("ascii", errors="replace")
    if not text:
        return None
    try:
        if field.type in ("F",):
            return float(text)
        if field.decimals or "." in text or "e" in text.lower():
            return Decimal(text)
        return int(text)
    except (ValueError, InvalidOperation):
        raise ValueError(f"field {field.name}: {text!r} is not a number") from None


def _date(raw, field):
    text = raw.strip(b" \x00")
    if not text or text == b"00000000":
        return None
    try:
        return datetime.date(int(text[0:4]), int(text[4:6]), int(text[6:8]))
    except ValueError:
        raise ValueError(f"field {field.name}: {raw!r} is not a date") from None


def _logical(raw):
    c = raw[:1].upper()
    if c in (b"T", b"Y"):
        return True
    if c in (b"F", b"N"):
        return False
    return None


def _real(raw):
    if raw.strip(b" ") == b"":
        return None
    return struct.unpack("<d", raw)[0]


# ---- Field values: to the stored bytes ------------------------------------

def _format_number(value, field):
    """Right-aligned text of a number in the field's length and decimals."""
    if isinstance(value, bool):
        raise TypeError(f"field {field.name}: a bool is not a number")
    if isinstance(value, str):
        try:
            value = Decimal(value.strip())
        except InvalidOperation:
            raise ValueError(f"field {field.name}: {value!r} is not a number") from None
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            raise ValueError(f"field {field.name}: {value!r} cannot be stored")
        value = Decimal(value)          # the exact binary value
    elif isinstance(value, int):
        value = Decimal(value)
    elif not isinstance(value, Decimal):
        raise TypeError(f"field {field.name}: {type(value).__name__} is not a number")
    if not value.is_finite():
        raise ValueError(f"field {field.name}: {value!r} cannot be stored")
    decimals = field.decimals
    quantum = Decimal(1).scaleb(-decimals)
    text = f"{value.quantize(quantum, rounding=ROUND_HALF_UP):f}"
    if text.startswith("-") and text.strip("-0.") == "":
        text = text[1:]
    if len(text) > field.length:
        raise ValueError(f"field {field.name}: {value} does not fit {field.length} "
                         f"characters with {decimals} decimals")
    return text.rjust(field.length).encode("ascii")


def _encode_text(value, field, encoding):
    if isinstance(value, bytes):
        data = value
    elif isinstance(value, str):
        data = value.encode(encoding, codepage.errors_for(encoding))
    else:
        raise TypeError(f"field {field.name}: expected str, got {type(value).__name__}")
    if len(data) > field.length:
        raise ValueError(f"field {field.name}: {len(data)} bytes do not fit "
                         f"{field.length}")
    return data.ljust(field.length, b" ")


def _encode_date(value, field):
    if isinstance(value, datetime.datetime):
        value = value.date()
    if isinstance(value, datetime.date):
        return f"{value.year:04d}{value.month:02d}{value.day:02d}".encode("ascii")
    if isinstance(value, str) and re.fullmatch(r"\d{8}", value):
        datetime.date(int(value[:4]), int(value[4:6]), int(value[6:]))   # checks it
        return value.encode("ascii")
    raise TypeError(f"field {field.name}: expected a date, got {value!r}")


def _encode(value, field, encoding):
    """The field bytes for a value (None = empty)."""
    t = field.type
    if value is None:
        return b" " * field.length
    if t == "C":
        return _encode_text(value, field, encoding)
    if t in ("N", "F"):
        return _format_number(value, field)
    if t == "D":
        return _encode_date(value, field)
    if t == "L":
        if not isinstance(value, bool):
            raise TypeError(f"field {field.name}: expected a bool, got {value!r}")
        return b"T" if value else b"F"
    if t == "R":
        if isinstance(value, bool) or not isinstance(value, (int, float, Decimal)):
            raise TypeError(f"field {field.name}: expected a number, got {value!r}")
        if field.length != 8:
            raise ValueError(f"field {field.name}: R field of length {field.length}")
        return struct.pack("<d", float(value))
    raise ValueError(f"field {field.name}: fields of type {t} cannot be written")


def _encode_memo(value, field, encoding):
    if field.type != "M":
        raise ValueError(f"field {field.name}: fields of type {field.type} cannot be written")
    if value is None:
        return b""
    if isinstance(value, str):
        data = value.encode(encoding, codepage.errors_for(encoding))
    elif isinstance(value, bytes):
        data = value
    else:
        raise TypeError(f"field {field.name}: expected str, got {type(value).__name__}")
    if b"\x1a" in data:
        # The memo file ends a text at this byte: the rest would be lost.
        raise ValueError(f"field {field.name}: a memo text cannot hold the byte 0x1A")
    if len(data) >= 2 ** 32:
        raise ValueError(f"field {field.name}: memo text too long")
    return data


def _split_field_text(text):
    """Definitions of a field-list text "NAME C 20 AGE N 3 0 BORN D"."""
    tokens = text.split()
    items, i = [], 0
    while i < len(tokens):
        item = tokens[i:i + 2]
        i += 2
        if len(item) == 2 and item[1].upper() in ("C", "N"):
            count = 1 if item[1].upper() == "C" else 2
            while count and i < len(tokens) and tokens[i].isdigit():
                item.append(tokens[i])
                i += 1
                count -= 1
        items.append(item)
    return items


def _field_list(fields):
    """The engine's field-list text from (name, type[, length[, decimals]])
    tuples, Field tuples or "NAME C 20" strings."""
    if isinstance(fields, str):
        fields = _split_field_text(fields)
    parts = []
    for item in fields:
        if isinstance(item, str):
            item = item.split()
        item = tuple(item)
        if not 2 <= len(item) <= 4:
            raise ValueError(f"bad field definition {item!r}")
        name, ftype = item[0], str(item[1]).upper()
        if not isinstance(name, str) or not _NAME_RE.match(name):
            raise ValueError(f"bad field name {name!r}: 1-10 letters, digits or _")
        if len(ftype) != 1 or not ftype.isalpha():
            raise ValueError(f"field {name}: bad type {item[1]!r}")
        numbers = []
        for n in item[2:]:
            if n is None:
                continue
            if isinstance(n, str) and n.isdigit():
                n = int(n)
            if isinstance(n, bool) or not isinstance(n, int) or n < 0 or n > 999:
                raise ValueError(f"field {name}: bad length or decimals {n!r}")
            numbers.append(n)
        if ftype in ("C", "N"):
            if not numbers:
                raise ValueError(f"field {name}: type {ftype} needs a length")
            if ftype == "C":
                if any(numbers[1:]):
                    raise ValueError(f"field {name}: type C takes no decimals")
                numbers = numbers[:1]
        else:
            if ftype in _FIXED_LENGTHS and numbers and numbers[0] != _FIXED_LENGTHS[ftype]:
                raise ValueError(f"field {name}: type {ftype} has length "
                                 f"{_FIXED_LENGTHS[ftype]}")
            numbers = []
        parts.append(" ".join([name.upper(), ftype] + [str(n) for n in numbers]))
    if not parts:
        raise ValueError("a table needs at least one field")
    return " ".join(parts)


# ---- Values in the engine's text form (the other table forms) -------------

_DATETIME_FORMS = (re.compile(rb"(\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d):(\d\d)(?:\.(\d{1,6}))?\Z"),
                   re.compile(rb"(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)(\d{0,6})\Z"))


def _from_text_form(raw, field, encoding):
    """A value from the text DBGETFIELDDLL gives for a field of the other
    table forms: integers in decimals, currency with 4 decimals, doubles as
    the shortest text that reads back the same, datetimes as
    "YYYY-MM-DD HH:MM:SS" or YYYYMMDDHHMMSS, binary fields as their bytes,
    and null as the empty text."""
    t = field.type
    if t in ("Q", "W", "G") or (t == "B" and field.length == 10):
        # Binary fields, and dBase IV's binary memos (B of 10 characters;
        # the 8-byte B of Visual FoxPro is a double).
        return raw if raw else None
    text = raw.strip()
    if not text:
        return None
    try:
        if t in ("I", "+"):
            return int(text)
        if t == "Y":
            return Decimal(text.decode("ascii"))
        if t == "B":
            return float(text)
        if t in ("T", "@"):
            for form in _DATETIME_FORMS:
                m = form.match(text)
                if m:
                    parts = [int(p) for p in m.groups()[:6]]
                    fraction = (m.group(7) or b"").ljust(6, b"0")
                    if parts[0] == 0:
                        return None
                    return datetime.datetime(*parts, int(fraction))
            raise ValueError(text)
    except (ValueError, InvalidOperation):
        raise ValueError(f"field {field.name}: {text!r} is not a {t} value") from None
    if t == "0":
        return raw
    return raw.rstrip(b" ").decode(encoding, codepage.errors_for(encoding)) or None


# ---- Decoding whole records -----------------------------------------------

_LOGICAL = {b"T": True, b"t": True, b"Y": True, b"y": True,
            b"F": False, b"f": False, b"N": False, b"n": False}
_unpack_double = struct.Struct("<d").unpack_from
_BLANK8 = b" " * 8


def _make_decoder(table, wanted, floats=False):
    """A function raw record bytes -> dict of the fields numbered in wanted.

    The plain fields are sliced and converted by generated code (one
    expression per field); memo fields and the other forms go through the
    engine. A value the fast form cannot convert (a damaged number or date)
    is read again field by field, which names the field in its error."""
    encoding = table.encoding
    errors = codepage.errors_for(encoding)
    dates = {}

    def date_of(b):
        d = dates.get(b)
        if d is None:
            s = b.strip(b" \x00")
            if not s or s == b"00000000":
                d = None
            else:
                d = datetime.date(int(s[0:4]), int(s[4:6]), int(s[6:8]))
            if len(dates) < 100000:
                dates[b] = d
        return d

    env = {"Decimal": Decimal, "date_of": date_of, "L": _LOGICAL, "unpack": _unpack_double,
           "BLANK8": _BLANK8, "enc": encoding, "err": errors, "slow": table._slow_value}
    items, slow_items = [], []
    for i in wanted:
        f = table.fields[i]
        a = table._offsets[i]
        b = a + f.length
        key = repr(f.name)
        t = f.type
        if t == "C":
            expr = (f"((s.decode('ascii') if s.isascii() else s.decode(enc, err)) "
                    f"if (s := raw[{a}:{b}].rstrip(b' \\x00')) else None)")
        elif t == "N" and f.decimals == 0:
            expr = f"(int(s) if (s := raw[{a}:{b}].strip()) else None)"
        elif t == "N" and floats and f.length <= 15:
            # The double nearest the text, as float(Decimal(text)) gives it.
            expr = f"(float(s) if (s := raw[{a}:{b}].strip()) else None)"
        elif t == "N":
            expr = f"(Decimal(s.decode()) if (s := raw[{a}:{b}].strip()) else None)"
        elif t == "F":
            expr = f"(float(s) if (s := raw[{a}:{b}].strip()) else None)"
        elif t == "D" and f.length == 8:
            expr = f"date_of(raw[{a}:{b}])"
        elif t == "L":
            expr = f"L.get(raw[{a}:{a + 1}])"
        elif t == "R" and f.length == 8:
            expr = f"(None if raw[{a}:{b}] == BLANK8 else unpack(raw, {a})[0])"
        else:
            slow_items.append((key, i))
            continue
        items.append(f"{key}: {expr}")
    src = ["def fast(raw):", f"    return {{{', '.join(items)}}}"]
    code = compile("\n".join(src), f"<veldadb decoder {table._name}>", "exec")
    exec(code, env)
    fast = env["fast"]
    slow_value = table._slow_value

    def careful(raw):
        return {table.fields[i].name: slow_value(i, raw) for i in wanted}

    if not slow_items:
        def decode(raw):
            try:
                return fast(raw)
            except (ValueError, TypeError, InvalidOperation):
                return careful(raw)
        return decode

    names_in_order = [table.fields[i].name for i in wanted]

    def decode_mixed(raw):
        try:
            values = fast(raw)
        except (ValueError, TypeError, InvalidOperation):
            return careful(raw)
        for key, i in slow_items:
            values[table.fields[i].name] = slow_value(i, raw)
        # Keep the fields' order.
        return {name: values[name] for name in names_in_order}
    return decode_mixed


# ---- Files beside a table and the causes of failed opens -------------------

def _memo_path_of(table_path):
    """The memo file of a table: its name with the extension .dbt (found
    without regard to case when it exists so)."""
    table_path = Path(table_path)
    wanted = table_path.with_suffix(".dbt")
    if wanted.exists():
        return wanted
    try:
        for entry in wanted.parent.iterdir():
            if entry.name.lower() == wanted.name.lower():
                return entry
    except OSError:
        pass
    return wanted


_VERSIONS = {0x02: "FoxBASE", 0x03: "dBase III", 0x83: "dBase III with memo",
             0x04: "dBase IV", 0x8B: "dBase IV with memo", 0x7B: "dBase IV with memo",
             0x30: "Visual FoxPro", 0x31: "Visual FoxPro (autoincrement)",
             0x32: "Visual FoxPro (varchar)", 0xF5: "FoxPro with memo", 0xFB: "FoxBASE",
             0x43: "dBase IV SQL table", 0x63: "dBase IV SQL system table",
             0xCB: "dBase IV SQL table with memo", 0x8C: "dBase 7 with memo"}
_FIELD_TYPES = set(b"CNFDLMPORBGYTIVQW0+@")


def diagnose_header(path) -> str:
    """What is wrong with a table file's header, naming the byte; "" when
    nothing is found."""
    try:
        with builtins.open(path, "rb") as f:
            head = f.read(65536)
            size = os.fstat(f.fileno()).st_size
    except OSError as exc:
        return f"cannot read {path}: {exc.strerror}"
    if size < 32:
        return f"the file has {size} bytes, fewer than the 32 of a table header"
    version = head[0]
    header_length = int.from_bytes(head[8:10], "little")
    record_length = int.from_bytes(head[10:12], "little")
    count = int.from_bytes(head[4:8], "little")
    if version not in _VERSIONS:
        return f"byte 0 (the version) is 0x{version:02X}, which no DBF table form uses"
    if header_length < 33:
        return f"bytes 8-9 (the header length) say {header_length}, less than a header with one field"
    if header_length > size:
        return (f"bytes 8-9 (the header length) say {header_length}, but the file "
                f"has only {size} bytes")
    if record_length < 2:
        return f"bytes 10-11 (the record length) say {record_length}"
    total = 1
    offset = 32
    number = 0
    while offset < min(header_length, len(head)):
        if head[offset] == 0x0D:
            break
        if offset + 32 > len(head):
            return f"the field descriptor at byte {offset} is cut by the end of the header"
        number += 1
        name = head[offset:offset + 11].split(b"\0")[0].decode("ascii", "replace")
        ftype = head[offset + 11]
        if ftype not in _FIELD_TYPES:
            return (f"byte {offset + 11} (the type of field {number}, {name!r}) is "
                    f"0x{ftype:02X}, not a field type")
        total += head[offset + 16] if ftype not in (ord("C"),) else \
            head[offset + 16] + 256 * head[offset + 17]
        offset += 32
    else:
        return f"no end of the field descriptors (byte 0x0D) before byte {header_length}"
    if number == 0:
        return "the header describes no field (byte 32 is 0x0D)"
    if total != record_length and version in (0x03, 0x83):
        return (f"bytes 10-11 (the record length) say {record_length}, but the fields "
                f"take {total} bytes")
    needed = header_length + count * record_length
    if size < needed and version in (0x03, 0x83):
        return (f"bytes 4-7 (the record count) say {count} records, but the file holds "
                f"{max(size - header_length, 0) // record_length}")
    if version not in (0x03, 0x83):
        return f"byte 0 (the version) is 0x{version:02X}, a {_VERSIONS[version]} table, " \
               "which this library does not read"
    return ""


def _access_problem(path, writing):
    """The reason a file cannot be opened, in words, or ""."""
    path = Path(path)
    if not path.exists():
        if not path.parent.exists():
            return TableNotFoundError, f"no such directory: {path.parent}"
        return TableNotFoundError, f"no such file: {path}"
    if path.is_dir():
        return VeldadbError, f"{path} is a directory, not a table file"
    if not os.access(path, os.R_OK):
        return TablePermissionError, f"permission denied: no read access to {path}"
    if writing and not os.access(path, os.W_OK):
        why = ("the file system is read-only" if _read_only_fs(path)
               else f"no write access to {path}")
        return TablePermissionError, (f"permission denied: {why} (readonly=True opens "
                                      "it for reading)")
    return None, ""


def _read_only_fs(path):
    try:
        return bool(os.statvfs(path).f_flag & os.ST_RDONLY)
    except OSError:
        return False


def _open_error(code, name, path, readonly):
    """The exception for a failed open of a table, with the cause in words."""
    base = _lib.error(code, name)
    cls, reason = VeldadbError, ""
    if path is not None:
        if code in (56, 57):
            cls, reason = _access_problem(path, not readonly)
            if cls is None:
                cls = TableInUseError if code == 57 else VeldadbError
                reason = ("the table is in use by another program or table "
                          "(opened exclusively, or this open asks for it)") if code == 57 else ""
        elif code == 208:
            memo = _memo_path_of(path)
            cls, reason = _access_problem(memo, not readonly)
            if cls is TableNotFoundError:
                reason = (f"the memo file {memo} is missing (memo_missing='ignore' "
                          "opens the table without it)")
            elif cls is None:
                cls, reason = VeldadbError, ""
        elif code in (36, 60, 62):
            reason = diagnose_header(path)
            cls = DamagedTableError
    return cls(base.code, base.message, base.function, reason)


def _index_error(code, name, paths):
    base = _lib.error(code, name)
    cls, reason = VeldadbError, ""
    if code in (12, 58):
        for p in paths:
            resolved = _resolve_table_path(_fs(p), ".ntx")
            if resolved is None:
                continue
            found, why = _access_problem(resolved, False)
            if found is not None:
                cls, reason = found, why
                break
    return cls(base.code, base.message, base.function, reason)


class MemoFileMissingWarning(UserWarning):
    """A table was opened without its missing memo file (memo_missing="ignore")."""


_FILTER_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int16)


def _both(first, second, table):
    """A filter meeting two conditions (expression texts or callables)."""
    if isinstance(first, str) and isinstance(second, str):
        return f"({first}) .AND. ({second})"
    checks = []
    for c in (first, second):
        if isinstance(c, str):
            raise TypeError("a callable condition cannot be combined with a filter "
                            "expression in force; clear the filter first")
        checks.append(c)
    return lambda rec: checks[0](rec) and checks[1](rec)


class _Environment:
    """One engine environment: the handle and its areas. Tables opened on
    their own get one each; tables opened through ``Table.relate`` share
    their parent's, since relations join areas of one environment."""

    AREAS = 16

    def __init__(self, exclusive, skip_deleted):
        env = VDBHANDLE(0)
        code = api.DBINITDLL(self.AREAS, 1 if skip_deleted else 0, 0, 1 if exclusive else 0,
                             16, 0 if exclusive else 1, 1, ctypes.byref(env))
        if code or not env.value:
            raise _lib.error(code or 47)
        self.handle = env.value
        self.box = [env.value]
        self.finalizer = weakref.finalize(self, _lib.finalize_environment, self.box)
        self.exclusive = exclusive
        self.open_tables = 0
        self.current_area = 0
        self.other_forms = _enable_other_forms(self.handle)

    def free(self):
        """Ends the environment (lock held); returns the engine's result."""
        handle = self.box[0]
        self.box[0] = 0
        self.handle = 0
        self.finalizer.detach()
        return _lib.end_environment(handle) if handle else 0


def _enable_other_forms(env):
    """Asks the engine to read the FoxPro, Visual FoxPro and dBase IV forms
    too; True when it does. A library without that reading refuses the
    setting (or ignores it): the tables it opens are then dBase III ones."""
    try:
        api.DBSETDLL(env, _lib.SET_OTHER_FORMS, 1)
        on = api.DBGETDLL(env, _lib.SET_OTHER_FORMS) == 1
    finally:
        api.DBSETRESULTDLL(env, 0)
        _lib.clear_message()
    return on


class _Section:
    """``with table._section():`` holds the engine lock, checks that the table
    is open and makes its area the current one of its environment."""

    __slots__ = ("table",)

    def __init__(self, table):
        self.table = table

    def __enter__(self):
        _lib.ENGINE_LOCK.acquire()
        try:
            _lib.drain_pending()
            _lib.clear_message()
            t = self.table
            if not t._env:
                raise ValueError("the table is closed")
            envobj = t._envobj
            if envobj.current_area != t._area:
                api.DBSELECTDLL(t._env, t._area)
                envobj.current_area = t._area
        except BaseException:
            _lib.ENGINE_LOCK.release()
            raise
        return self.table._env

    def __exit__(self, *exc):
        t = self.table
        failure, t._callback_error = t._callback_error, None
        _lib.ENGINE_LOCK.release()
        if failure is not None and exc[0] is None:
            raise failure
        return False


class _ReadOnlyScope:
    """Opens files for reading only while it lasts (lock held), when asked."""

    def __init__(self, on):
        self.on = on
        self.previous = 0

    def __enter__(self):
        if self.on:
            self.previous = api.VDBSETREADONLY(1)
        return self

    def __exit__(self, *exc):
        if self.on:
            api.VDBSETREADONLY(self.previous)
        return False


_EMPTY_MEMO_FILE = (1).to_bytes(4, "little") + bytes(508) + b"\x1a"

# Type letters whose values come from the engine's text form of the field
# (the other table forms): how that text becomes a Python value.
_TEXT_FORM_TYPES = {"Y", "T", "I", "B", "+", "@", "V", "Q", "W", "G", "0"}


class Table:
    """An open DBF table.

    Use ``veldadb.open()`` or ``veldadb.create()``; close it with ``close()``
    or a ``with`` block. Every call into the engine holds the package's engine
    lock, so tables may be used from several threads; a table has one record
    pointer, shared by its users.
    """

    fields: List[Field]
    encoding: str

    def __init__(self, path, *, encoding: Optional[str] = None, exclusive: bool = False,
                 skip_deleted: bool = True, indexes: Iterable = (), readonly: bool = False,
                 memo_missing: str = "error", _parent: "Optional[Table]" = None):
        if memo_missing not in ("error", "ignore"):
            raise ValueError("memo_missing must be 'error' or 'ignore'")
        self._env = 0
        self._area = 0
        self._envobj = None
        self._callback_error = None
        self._filter_callback = None
        self._filter = None
        self._lock_depth = 0
        self._memo_file = None
        self._memo_dir = None
        self._children = []
        self._is_child = _parent is not None
        self._parent_ref = weakref.ref(_parent) if _parent is not None else None
        self._index_files = []
        self.readonly = bool(readonly)
        self.memo_missing = memo_missing
        self.memos_ignored = False
        self._name = os.fsdecode(path)
        self._path = _resolve_table_path(path)
        if encoding is not None:
            encoding = codepage.normalise(encoding)
        if isinstance(indexes, (str, bytes, os.PathLike)):
            indexes = [indexes]
        indexes = list(indexes)
        with locked():
            if _parent is not None:
                envobj = _parent._envobj
                if not _parent._env:
                    raise ValueError("the parent table is closed")
                area = api.DBFREEDLL(envobj.handle)
                if area < 0:
                    raise _lib.error(98, self._name)
            else:
                envobj = _Environment(exclusive, skip_deleted)
                area = 0
            api.DBSELECTDLL(envobj.handle, area)
            envobj.current_area = area
            try:
                with _ReadOnlyScope(self.readonly):
                    self._use(envobj.handle, path)
            except BaseException:
                if _parent is None:
                    envobj.free()
                raise
            self._envobj = envobj
            self._env = envobj.handle
            self._area = area
            envobj.open_tables += 1
            try:
                api.DBLOCKBUFFERSDLL(self._env)
                self._read_structure()
                language_driver = self._header_byte(29)
                self.version = self._header_byte(0)
                if self._binary_flagged_memos():
                    self.binary_memos = frozenset(self._binary_flagged_memos())
            except BaseException:
                self._close_locked()
                raise
        self.encoding = encoding or codepage.detect(self._path, language_driver)
        self._decoders = {}
        if indexes:
            try:
                self.use_indexes(*indexes)
            except BaseException:
                self.close()
                raise

    # ---- opening -----------------------------------------------------------

    def _use(self, env, path):
        code = api.DBUSEDLL(env, _fs(path))
        if code == 208 and self.memo_missing == "ignore" and self._path is not None:
            missing = _memo_path_of(self._path)
            if not missing.exists():
                _lib.clear_message()
                api.DBSETRESULTDLL(env, 0)
                code = self._use_without_memo(env)
                if code == 0:
                    warnings.warn(f"{self._name}: the memo file {missing.name} is missing; "
                                  "memo fields read as None", MemoFileMissingWarning,
                                  stacklevel=4)
                    return
        if code:
            raise _open_error(code, self._name, self._path, self.readonly)

    def _use_without_memo(self, env):
        # The engine opens a table's memo file with the table, beside the
        # file it resolves the name to. A second name of the table file (a
        # hard link) in a directory of our own, beside an empty memo file,
        # opens the same file, locks included, without the missing one.
        # Where no link can be made (another file system), a copy is read,
        # and the table is then read-only.
        self._memo_dir = tempfile.TemporaryDirectory(prefix="veldadb-nomemo-")
        second = Path(self._memo_dir.name) / self._path.name
        try:
            os.link(os.path.realpath(self._path), second)
        except OSError:
            shutil.copyfile(self._path, second)
            self.readonly = True
        _memo_path_of(second).write_bytes(_EMPTY_MEMO_FILE)
        code = api.DBUSEDLL(env, _fs(second))
        if code == 0:
            self.memos_ignored = True
        else:
            self._memo_dir.cleanup()
            self._memo_dir = None
        return code

    # ---- life cycle ------------------------------------------------------

    def _close_locked(self):
        """Closes the table's area (lock held) and frees the environment when
        it was the last table in it; returns the engine's result."""
        envobj = self._envobj
        env = self._env
        self._env = 0
        if envobj is None or not env:
            return 0
        parent = self._parent_ref() if self._parent_ref is not None else None
        if parent is not None and parent._env:
            # The parent stops driving this area before it closes.
            api.DBSELECTDLL(env, parent._area)
            api.DBRELATIONDLL(env, None, self._area)
            api.DBSETRESULTDLL(env, 0)
            _lib.clear_message()
        api.DBSELECTDLL(env, self._area)
        envobj.current_area = self._area
        api.DBSETFILTERDLL(env, None)
        api.DBUNLOCKBUFFERSDLL(env)
        # DBCLOSEDLL would close every area of the environment; opening
        # nothing into this one closes it alone (pending changes written).
        code = api.DBUSEDLL(env, None)
        envobj.open_tables -= 1
        if envobj.open_tables <= 0:
            result = envobj.free()
            code = code or result
        if self._memo_file is not None:
            self._memo_file.close()
            self._memo_file = None
        if self._memo_dir is not None:
            self._memo_dir.cleanup()
            self._memo_dir = None
        return code

    def close(self) -> None:
        """Writes back what is pending and closes the table and its indexes
        (and the tables opened through ``relate``)."""
        for child in self._children:
            child.close()
        self._children = []
        with locked():
            if not self._env:
                return
            code = self._close_locked()
            exc = _lib.error(code, self._name) if code else None
        if exc is not None:
            raise exc

    @property
    def closed(self) -> bool:
        return not self._env

    def __enter__(self) -> "Table":
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self.fields)} fields"
        flags = ", read-only" if self.readonly else ""
        return f"<veldadb.Table {self._name!r} {state}{flags}>"

    # ---- helpers (ENGINE_LOCK held) -------------------------------------

    def _section(self):
        return _Section(self)

    def _check(self, code):
        if code:
            raise _lib.error(code, self._name)

    def _check_result(self):
        code = api.DBGETRESULTDLL(self._env)
        if code:
            raise _lib.error(code, self._name)

    def _writable(self, what="change"):
        if self.readonly:
            raise TablePermissionError(37, "", "", f"{self._name} is open read-only: cannot {what}")

    def _buffer(self):
        """Address of buffer A (the current record)."""
        base = api.DBBUFFERADLL(self._env)
        self._check_result()
        if not base:
            raise _lib.error(api.DBGETRESULTDLL(self._env) or 64, self._name)
        return base

    def _inside(self, i):
        """Refuses a field that the stored record length does not hold (a
        damaged header): its bytes would lie outside the engine's buffer."""
        field = self.fields[i]
        if self._offsets[i] < 1 or self._offsets[i] + field.length > self._record_size:
            raise ValueError(f"field {field.name} lies outside the record of "
                             f"{self._record_size} bytes in {self._name}")

    def _read_structure(self):
        env = self._env
        count = api.DBFIELDCOUNTDLL(env)
        self._check_result()
        base = self._buffer()
        self._record_size = api.DBRECSIZEDLL(env)
        fields, offsets = [], []
        # Room for the longest name the field table can hold, whatever a
        # damaged descriptor says.
        out = ctypes.create_string_buffer(33)
        for i in range(count):
            api.DBFIELDNAMEDLL(env, i, out)
            name = out.value.decode("ascii", errors="replace")
            ftype = chr(api.DBTYPEDLL(env, i) & 0xFF)
            length = api.DBLDLL(env, i) & 0xFFFF
            decimals = api.DBDECDLL(env, i) & 0xFF
            address = api.DBADLL(env, i)
            self._check_result()
            fields.append(Field(name, ftype, length, decimals))
            offsets.append(address - base)
        self.fields = fields
        self._offsets = offsets
        self._base = base
        self._by_name = {f.name.upper(): i for i, f in enumerate(fields)}
        for i in range(count):
            self._inside(i)

    def _binary_flagged_memos(self):
        """Memo fields that Visual FoxPro marks binary (flag 0x04 of the
        descriptor's byte 18): their contents are bytes."""
        if self.version not in (0x30, 0x31, 0x32) or self._path is None:
            return []
        fd = api.DBHANDLEDLL(self._env)
        if fd < 0:
            return []
        try:
            header = os.pread(fd, 32 + 32 * len(self.fields), 0)
        except OSError:
            return []
        names = []
        for k in range(32, len(header) - 31, 32):
            if header[k] == 0x0D:
                break
            name = header[k:k + 11].split(b"\0")[0].decode("ascii", "replace").upper()
            if chr(header[k + 11]) in ("M",) and header[k + 18] & 0x04:
                names.append(name)
        return names

    def _header_byte(self, offset):
        if self._path is None:
            return None
        fd = api.DBHANDLEDLL(self._env)
        if fd < 0:
            return None
        try:
            header = os.pread(fd, 32, 0)
        except OSError:
            return None
        return header[offset] if len(header) > offset else None

    def _field_index(self, name):
        try:
            return self._by_name[name.upper()]
        except (KeyError, AttributeError):
            raise KeyError(f"no field {name!r} in {self._name}") from None

    def _engine_bytes(self, i):
        # The read tells only how much it copied (at most size - 1 bytes), so
        # a value that fills the buffer is read again with a larger one.
        limit = 2 ** 31 - 1
        size = 4096
        while True:
            buf = ctypes.create_string_buffer(size)
            n = api.DBGETFIELDDLL(self._env, i, buf, size)
            self._check_result()
            if n < size - 1 or size >= limit:
                return ctypes.string_at(buf, min(max(n, 0), size - 1))
            size = min(size * 16, limit)

    def _memo_record(self, i, data):
        """The stored bytes of a picture or OLE memo (header, structure and
        data as the memo file holds them), read from the memo file."""
        digits = data.strip(b" \x00")
        if not digits.isdigit() or int(digits) == 0:
            return None
        block = int(digits)
        if self._memo_file is None:
            self._memo_file = builtins.open(_memo_path_of(self._path), "rb")
        f = self._memo_file
        f.seek(block * 512)
        if self.fields[i].type == "P":
            head = f.read(48)
            if len(head) < 48:
                raise _lib.VeldadbError(40, f"Error reading MEMO file\n[{self._name}]")
            stored = int.from_bytes(head[8:12], "little")
            return head + f.read(max(stored - 48, 0))
        head = f.read(41)
        if len(head) < 41:
            raise _lib.VeldadbError(40, f"Error reading MEMO file\n[{self._name}]")
        return head + f.read(int.from_bytes(head[0:4], "little"))

    def _slow_value(self, i, raw):
        """The value of field i from the record bytes (engine calls allowed)."""
        field = self.fields[i]
        start = self._offsets[i]
        data = raw[start:start + field.length]
        t = field.type
        encoding = self.encoding
        if t == "C":
            return _text(data, encoding)
        if t in ("N", "F"):
            return _number(data, field)
        if t == "D":
            return _date(data, field)
        if t == "L":
            return _logical(data)
        if t == "R":
            return _real(data)
        if t == "M":
            if self.memos_ignored or data.strip(b" \x00").lstrip(b"0") == b"":
                return None
            memo = self._engine_bytes(i)
            if field.name.upper() in self.binary_memos:
                return memo or None
            return memo.decode(encoding, codepage.errors_for(encoding)) if memo else None
        if t in ("P", "O"):
            if self.memos_ignored:
                return None
            if self._path is not None and _memo_path_of(self._path).exists():
                return self._memo_record(i, data)
            return self._engine_bytes(i) or None
        if t in _TEXT_FORM_TYPES:
            return _from_text_form(self._engine_bytes(i), field, encoding)
        return _text(data, encoding)

    binary_memos: frozenset = frozenset()

    def _decoder(self, columns, floats=False):
        """A function raw record bytes -> dict of the wanted fields (with
        floats, numbers with decimals as float, not Decimal)."""
        key = (tuple(columns) if columns is not None else None, floats)
        found = self._decoders.get(key)
        if found is None:
            wanted = range(len(self.fields)) if columns is None else \
                [self._field_index(c) for c in columns]
            found = _make_decoder(self, list(wanted), floats)
            self._decoders[key] = found
        return found

    def _current(self, decode=None):
        """The current record, or None at the end or beginning."""
        env = self._env
        if api.DBEOFDLL(env) or api.DBBOFDLL(env):
            return None
        raw = ctypes.string_at(self._base, self._record_size)
        values = (decode or self._decoder(None))(raw)
        return Record._make(values, api.DBRECNODLL(env), raw[:1] == b"*")

    def _move(self, code):
        self._check(code)
        return self._current()

    def _encode_values(self, values):
        """(plain field bytes by index, memo data by index) for a dict."""
        plain, memos = {}, {}
        for name, value in values.items():
            i = self._field_index(name)
            field = self.fields[i]
            if field.type in MEMO_TYPES:
                if self.memos_ignored:
                    raise ValueError(f"field {field.name}: the memo file is missing "
                                     "(opened with memo_missing='ignore')")
                memos[i] = _encode_memo(value, field, self.encoding)
            else:
                plain[i] = _encode(value, field, self.encoding)
        return plain, memos

    def _store(self, plain, memos):
        """Writes the values into the current record and tells the engine."""
        env = self._env
        base = self._base
        for i, data in plain.items():
            ctypes.memmove(base + self._offsets[i], data, len(data))
        self._check(api.DBUPDATEBUFFERDLL(env))
        for i, data in memos.items():
            self._check(api.DBSETMEMFIELDDLL(env, i, data, len(data)))

    @staticmethod
    def _merge(values, fields):
        merged = dict(values or {})
        merged.update(fields)
        return merged

    def _shared(self):
        return api.DBGETDLL(self._env, _lib.SET_SHARED) != 0

    # ---- structure and position -------------------------------------------

    @property
    def field_names(self) -> List[str]:
        return [f.name for f in self.fields]

    @property
    def path(self) -> Optional[Path]:
        """The table's file as Python resolves it (None for in-memory names)."""
        return self._path

    def __len__(self) -> int:
        """The number of records in the file (deleted and hidden ones included)."""
        with self._section() as env:
            n = api.DBRECCOUNTDLL(env)
            self._check_result()
            return n

    @property
    def recno(self) -> int:
        with self._section() as env:
            return api.DBRECNODLL(env)

    @property
    def eof(self) -> bool:
        with self._section() as env:
            return bool(api.DBEOFDLL(env))

    @property
    def bof(self) -> bool:
        with self._section() as env:
            return bool(api.DBBOFDLL(env))

    @property
    def skip_deleted(self) -> bool:
        """Whether deleted records are hidden (settable)."""
        with self._section() as env:
            return bool(api.DBGETDLL(env, _lib.SET_SKIP_DELETED))

    @skip_deleted.setter
    def skip_deleted(self, value: bool):
        with self._section() as env:
            api.DBSETDLL(env, _lib.SET_SKIP_DELETED, 1 if value else 0)

    def current(self) -> Optional["Record"]:
        """The current record, or None at the end or beginning of the table."""
        with self._section():
            return self._current()

    def top(self) -> Optional["Record"]:
        """Moves to the first visible record and returns it."""
        with self._section() as env:
            return self._move(api.DBTOPDLL(env))

    def bottom(self) -> Optional["Record"]:
        """Moves to the last visible record and returns it."""
        with self._section() as env:
            return self._move(api.DBBOTTOMDLL(env))

    def skip(self, count: int = 1) -> Optional["Record"]:
        """Moves count visible records (negative: backwards) and returns the
        record it lands on, or None at the end or beginning."""
        with self._section() as env:
            return self._move(api.DBSKIPDLL(env, count))

    def goto(self, recno: int) -> Optional["Record"]:
        """Moves to a record number (deleted records included)."""
        with self._section() as env:
            count = api.DBRECCOUNTDLL(env)
            self._check_result()
            if not 1 <= recno <= count:
                raise IndexError(f"record {recno} out of 1..{count}")
            return self._move(api.DBGOTODLL(env, recno))

    def __getitem__(self, recno: int) -> Optional["Record"]:
        return self.goto(recno)

    def __iter__(self) -> Iterator["Record"]:
        """The visible records from the first, in the current order. The
        table stands on each record while it is handed out (relations have
        positioned their children), so it may be changed in the loop."""
        return self._scan(None, None, 1)

    def records(self, columns: Optional[Sequence[str]] = None, *,
                deleted: bool = False, batch: int = 512) -> Iterator["Record"]:
        """Streams the visible records (in the current order) as dicts, read
        from the engine ``batch`` at a time, so that only a batch is held.

        columns: the fields to read (default all). deleted: also the
        deleted records (their ``deleted`` attribute is True). The table's
        pointer runs ahead of the records handed out; iterate the table
        itself to change records in the loop.
        """
        if batch < 1:
            raise ValueError("batch must be at least 1")
        return self._scan(columns, True if deleted else None, batch)

    def _raw_scan_possible(self, columns):
        """Whether records can be read straight from the file: natural order,
        no filter, not driven by a relation, only fields decoded from the
        record bytes. The bytes are then those the engine would load (the
        module sets no password and reads numbers in point form)."""
        if self._filter is not None or self._is_child or self._path is None:
            return False
        wanted = self.fields if columns is None else [self.fields[self._field_index(c)]
                                                      for c in columns]
        if any(f.type not in ("C", "N", "F", "D", "L", "R") for f in wanted):
            return False
        with self._section() as env:
            return api.DBGETORDERDLL(env) < 0 and api.DBHANDLEDLL(env) >= 0

    def _raw_scan(self, columns, show_deleted, batch, floats=False):
        decode = self._decoder(columns, floats)
        make = Record._make
        size = self._record_size
        recno = 0
        batch = max(batch, 64)
        while True:
            with self._section() as env:
                if recno == 0:
                    # A change still pending in buffer A goes to the file first.
                    self._check(api.DBSKIPDLL(env, 0))
                    hide = not show_deleted if show_deleted is not None else \
                        bool(api.DBGETDLL(env, _lib.SET_SKIP_DELETED))
                    header = os.pread(api.DBHANDLEDLL(env), 12, 0)
                    start = int.from_bytes(header[8:10], "little")
                count = api.DBRECCOUNTDLL(env)
                fd = api.DBHANDLEDLL(env)
            n = min(batch, count - recno)
            if n <= 0:
                return
            data = os.pread(fd, n * size, start + recno * size)
            n = len(data) // size
            if n <= 0:
                return
            out = []
            for k in range(n):
                raw = data[k * size:(k + 1) * size]
                deleted = raw[:1] == b"*"
                if deleted and hide:
                    continue
                out.append(make(decode(raw), recno + k + 1, deleted))
            recno += n
            yield from out

    def _scan(self, columns, show_deleted, batch, floats=False):
        if batch > 1 and self._raw_scan_possible(columns):
            yield from self._raw_scan(columns, show_deleted, batch, floats)
            return
        decode = self._decoder(columns, floats)
        last = None
        while True:
            out = []
            with self._section() as env:
                previous = None
                if show_deleted is not None:
                    previous = api.DBSETDLL(env, _lib.SET_SKIP_DELETED, 0 if show_deleted else 1)
                try:
                    if last is None:
                        self._check(api.DBTOPDLL(env))
                    else:
                        # Someone else may have moved the pointer since the
                        # last record was handed out: continue from there.
                        if api.DBRECNODLL(env) != last or api.DBEOFDLL(env) or api.DBBOFDLL(env):
                            self._check(api.DBGOTODLL(env, last))
                        self._check(api.DBSKIPDLL(env, 1))
                    base, size = self._base, self._record_size
                    eof, recno, skip, string_at = api.DBEOFDLL, api.DBRECNODLL, api.DBSKIPDLL, ctypes.string_at
                    make = Record._make
                    while not eof(env):
                        raw = string_at(base, size)
                        last = recno(env)
                        out.append(make(decode(raw), last, raw[:1] == b"*"))
                        if len(out) >= batch:
                            break
                        code = skip(env, 1)
                        if code:
                            self._check(code)
                finally:
                    if previous is not None:
                        api.DBSETDLL(env, _lib.SET_SKIP_DELETED, previous)
            yield from out
            if len(out) < batch:
                return

    # ---- filters, ranges, counts -------------------------------------------

    @property
    def filter(self):
        """The filter in force: an engine expression (str), a callable, or None."""
        return self._filter

    @filter.setter
    def filter(self, value):
        self.set_filter(value)

    def set_filter(self, condition: Union[None, str, Callable[["Record"], bool]]) -> None:
        """Hides the records for which condition is not true, in iteration,
        navigation, seeks and ``count()``.

        condition: an engine expression (``"AGE > 30 .AND. CITY = 'Oslo'"``),
        a Python callable taking the record (a dict) and returning a truth
        value, or None to show every record again. The record pointer does
        not move. The engine calls the callable while it moves, under the
        engine lock: it must not call methods of tables itself; an exception
        it raises comes out of the table method that moved.
        """
        with self._section() as env:
            if condition is None:
                api.DBSETFILTERDLL(env, None)
                self._check(api.DBSETFILTEREXPRDLL(env, None))
                self._filter_callback = None
            elif isinstance(condition, str):
                text = condition.encode(self.encoding, codepage.errors_for(self.encoding))
                self._check(api.DBSETFILTEREXPRDLL(env, text))
                api.DBSETFILTERDLL(env, None)
                self._filter_callback = None
            elif callable(condition):
                callback = _FILTER_FUNCTION(self._filter_trampoline(condition))
                api.DBSETFILTERDLL(env, ctypes.cast(callback, ctypes.c_void_p))
                self._check(api.DBSETFILTEREXPRDLL(env, None))
                self._filter_callback = callback
            else:
                raise TypeError("a filter is an expression text, a callable or None")
            self._filter = condition

    def _filter_trampoline(self, condition):
        ref = weakref.ref(self)

        def call():
            table = ref()
            if table is None or table._callback_error is not None:
                return 0
            try:
                raw = ctypes.string_at(table._base, table._record_size)
                record = Record._make(table._decoder(None)(raw), api.DBRECNODLL(table._env),
                                      raw[:1] == b"*")
                return 1 if condition(record) else 0
            except BaseException as exc:        # raised again when the call returns
                table._callback_error = exc
                return 0
        return call

    def _key_bytes(self, key, what):
        """A range end in the controlling index's stored key form."""
        text, number = self._key(key)
        if text is not None:
            return text
        env = self._env
        order = api.DBGETORDERDLL(env)
        size = api.DBKEYSIZEDLL(env, order)
        decimals = self._key_decimals() or 0
        step = Decimal(1).scaleb(-decimals)
        rounding = ROUND_CEILING if what == "low" else ROUND_FLOOR
        number = number.quantize(step, rounding=rounding)
        out = ctypes.create_string_buffer(size + 2)
        api.FLOATTOSORTEDSTR(float(number), out, size, decimals)
        return out.raw[:size]

    def set_range(self, low=None, high=None) -> None:
        """Limits the controlling index to the keys from low to high (both
        included; None leaves that end open; both None removes the range).
        The ends are given like seek keys: texts (compared over their length,
        so "B", "D" covers every key beginning with B, C or D), numbers,
        dates. The table moves to the first record of the range."""
        with self._section() as env:
            if api.DBGETORDERDLL(env) < 0:
                raise _lib.VeldadbError(82, f"Indexed operation in the file\n[{self._name}]\nnot indexed")
            if low is None and high is None:
                self._check(api.DBSETRANGEDLL(env, None, None, 0))
                self._check(api.DBTOPDLL(env))
                return
            lo = self._key_bytes(low, "low") if low is not None else None
            hi = self._key_bytes(high, "high") if high is not None else None
            length = max(len(lo or b""), len(hi or b""))
            if length == 0 or length > 0x7FFF:
                raise ValueError("empty or too long range key")
            # Both ends are read over the same length: a shorter low end is
            # filled with the smallest byte keys hold, a shorter high end with
            # the largest.
            if lo is not None:
                lo = lo.ljust(length, b" ")
            if hi is not None:
                hi = hi.ljust(length, b"\xff")
            self._check(api.DBSETRANGEDLL(env, lo, hi, length))
            self._check(api.DBTOPDLL(env))

    def clear_range(self) -> None:
        """Removes the range of the controlling index."""
        self.set_range(None, None)

    @property
    def range(self) -> Optional[tuple]:
        """The range of the controlling index as (low bytes, high bytes), or None."""
        with self._section() as env:
            low = ctypes.create_string_buffer(260)
            high = ctypes.create_string_buffer(260)
            n = api.DBGETRANGEDLL(env, low, high)
            return (low.raw[:n], high.raw[:n]) if n > 0 else None

    def count(self, condition: Union[None, str, Callable] = None) -> int:
        """The number of visible records (filter, range and deletion flag
        applied by the engine), optionally only those meeting condition (an
        engine expression or a callable, as for ``set_filter``). The record
        pointer ends at the end of the table."""
        if condition is not None:
            saved = self._filter
            self.set_filter(condition if saved is None else _both(saved, condition, self))
            try:
                return self.count()
            finally:
                self.set_filter(saved)
        with self._section() as env:
            n = 0
            self._check(api.DBTOPDLL(env))
            eof, skip = api.DBEOFDLL, api.DBSKIPDLL
            while not eof(env):
                n += 1
                code = skip(env, 1)
                if code:
                    self._check(code)
            return n

    def sum(self, field: str, condition: Union[None, str, Callable] = None):
        """The sum of a numeric field over the visible records (and those
        meeting condition): an int or Decimal for N fields, a float for F,
        R and double fields; empty values count as nothing."""
        i = self._field_index(field)
        if condition is not None:
            saved = self._filter
            self.set_filter(condition if saved is None else _both(saved, condition, self))
            try:
                return self.sum(field)
            finally:
                self.set_filter(saved)
        name = self.fields[i].name
        total = None
        for rec in self._scan([name], None, 4096):
            value = rec[name]
            if value is None:
                continue
            if isinstance(value, (bool, str, bytes, datetime.date)):
                raise TypeError(f"field {name} is not numeric")
            total = value if total is None else total + value
        if total is None:
            return Decimal(0) if self.fields[i].decimals and self.fields[i].type == "N" else 0
        return total

    # ---- relations --------------------------------------------------------------

    def relate(self, child, expression: str, *, indexes: Iterable = (),
               encoding: Optional[str] = None, readonly: Optional[bool] = None,
               memo_missing: str = "error") -> "Table":
        """Relates a child table to this one: whenever this table's record
        changes, the child is positioned by the expression's value on it.
        With a controlling index on the child (give ``indexes``), the child
        then shows only the records whose key equals the value (iterate the
        child for them); without one the value is a record number.

        child: a path (the child is opened beside this table, in its engine
        environment, and closed with it) or a table returned by an earlier
        ``relate``. Returns the child table.
        """
        if isinstance(child, Table):
            if child._envobj is not self._envobj:
                raise ValueError("the child must be opened through relate() of this table "
                                 "or of a table related to it")
        else:
            child = Table(child, encoding=encoding, indexes=indexes,
                          readonly=self.readonly if readonly is None else readonly,
                          memo_missing=memo_missing, _parent=self)
            self._children.append(child)
        with self._section() as env:
            text = expression.encode(self.encoding, codepage.errors_for(self.encoding))
            self._check(api.DBRELATIONDLL(env, text, child._area))
            self._envobj.current_area = self._area
        return child

    def unrelate(self, child: "Optional[Table]" = None) -> None:
        """Removes the relation to child (every relation of this table when None)."""
        with self._section() as env:
            if child is None:
                self._check(api.DBCLEARRELATIONDLL(env))
            else:
                self._check(api.DBRELATIONDLL(env, None, child._area))
            self._envobj.current_area = self._area

    # ---- writing ------------------------------------------------------------

    def append(self, values: Optional[Mapping] = None, **fields) -> "Record":
        """Appends a record with the given field values (others empty) and
        returns it."""
        values = self._merge(values, fields)
        self._writable("append")
        with self._section() as env:
            plain, memos = self._encode_values(values)
            # The new record is composed in buffer A and added in one step
            # (in shared mode one write under the header lock, so no other
            # program sees it blank). A change still pending in buffer A is
            # written back first, so it cannot be overwritten.
            self._check(api.DBSKIPDLL(env, 0))
            base = self._base
            ctypes.memset(base, 0x20, self._record_size)
            for i, data in plain.items():
                ctypes.memmove(base + self._offsets[i], data, len(data))
            self._check(api.DBINSERTRECORDDLL(env))
            for i, data in memos.items():
                self._check(api.DBSETMEMFIELDDLL(env, i, data, len(data)))
            return self._current()

    def append_many(self, rows: Iterable[Mapping]) -> int:
        """Appends every dict of rows; returns how many were appended."""
        n = 0
        self._writable("append")
        for row in rows:
            self.append(row)
            n += 1
        return n

    def replace(self, values: Optional[Mapping] = None, **fields) -> "Record":
        """Changes fields of the current record and returns it. In shared mode
        the record is locked for the change (VeldadbError 42 when another
        program holds it)."""
        values = self._merge(values, fields)
        self._writable("replace")
        with self._section():
            plain, memos = self._encode_values(values)
            self._with_record_lock(lambda: self._store(plain, memos))
            return self._current()

    def _with_record_lock(self, work):
        env = self._env
        if api.DBEOFDLL(env) or api.DBBOFDLL(env):
            raise _lib.VeldadbError(70, f"No active record in the file\n[{self._name}]")
        shared = self._shared() and self._lock_depth == 0
        if shared:
            self._check(api.DBLOCKDLL(env))
        try:
            work()
        finally:
            if shared:
                code = api.DBUNLOCKDLL(env)
        if shared:
            self._check(code)

    @contextlib.contextmanager
    def locked(self) -> Iterator["Table"]:
        """``with t.locked():`` holds the lock of the current record (shared
        mode; exclusive tables need none) while the block runs, so that
        several changes to it are one; the record is written back and
        unlocked at the end. VeldadbError 42 when another program holds it."""
        self._writable("lock")
        with self._section() as env:
            if api.DBEOFDLL(env) or api.DBBOFDLL(env):
                raise _lib.VeldadbError(70, f"No active record in the file\n[{self._name}]")
            shared = self._shared() and self._lock_depth == 0
            if shared:
                self._check(api.DBLOCKDLL(env))
            self._lock_depth += 1
        try:
            yield self
        finally:
            with self._section() as env:
                self._lock_depth -= 1
                if shared:
                    self._check(api.DBUNLOCKDLL(env))

    def delete(self) -> None:
        """Marks the current record deleted."""
        self._writable("delete")
        with self._section() as env:
            self._with_record_lock(lambda: self._check(api.DBDELETEDLL(env, 1)))

    def recall(self) -> None:
        """Clears the deletion mark of the current record."""
        self._writable("recall")
        with self._section() as env:
            self._with_record_lock(lambda: self._check(api.DBRECALLDLL(env, 1)))

    @property
    def deleted(self) -> bool:
        with self._section() as env:
            return bool(api.DBDELETEDDLL(env))

    def flush(self) -> None:
        """Writes back the pending record and commits the files to disk."""
        with self._section() as env:
            self._check(api.DBRESETDLL(env))

    def to_pandas(self, columns: Optional[Sequence[str]] = None, deleted: bool = False):
        """The visible records as a pandas DataFrame (see ``veldadb.frames``)."""
        from . import frames
        return frames.to_pandas(self, columns=columns, deleted=deleted)

    # ---- indexes --------------------------------------------------------------

    @staticmethod
    def _index_name(path):
        name = _fs(path)
        if not name or b" " in name or b"\t" in name or b"\n" in name:
            raise ValueError(f"index file names may not be empty or hold blanks: {path!r}")
        return name

    def create_index(self, path, expression: str) -> None:
        """Builds an index on a key expression; it becomes the only open and
        the controlling index."""
        name = self._index_name(path)
        self._writable("create an index")
        with self._section() as env:
            self._index_files = []
            self._check(api.DBINDEXDLL(env, name, expression.encode(self.encoding, codepage.errors_for(self.encoding))))
            self._index_files = [_resolve_table_path(name, ".ntx")]

    def use_indexes(self, *paths) -> None:
        """Opens index files; the first one controls the order. No arguments
        closes every index (natural order)."""
        names = b" ".join(self._index_name(p) for p in paths)
        with self._section() as env:
            self._index_files = []
            with _ReadOnlyScope(self.readonly):
                code = api.DBUSEINDEXDLL(env, names if names else None)
            if code:
                raise _index_error(code, self._name, paths)
            self._index_files = [_resolve_table_path(self._index_name(p), ".ntx")
                                 for p in paths]

    def reindex(self) -> None:
        """Rebuilds every open index."""
        self._writable("rebuild the indexes")
        with self._section() as env:
            self._check(api.DBREINDEXDLL(env))

    @property
    def indexes(self) -> List[IndexInfo]:
        with self._section() as env:
            count = api.DBINDEXCOUNTDLL(env)
            self._check_result()
            name = ctypes.create_string_buffer(_lib.INDEX_NAME_BUFFER)
            expr = ctypes.create_string_buffer(_lib.INDEX_EXPR_BUFFER)
            result = []
            for i in range(count):
                api.DBINDEXNAMEDLL(env, i, name)
                api.DBINDEXEXPRDLL(env, i, expr)
                size = api.DBKEYSIZEDLL(env, i)
                self._check_result()
                result.append(IndexInfo(os.fsdecode(name.value),
                                        expr.value.decode(self.encoding, codepage.errors_for(self.encoding)),
                                        size))
            return result

    @property
    def order(self) -> int:
        """Position of the controlling index among the open ones; -1 natural."""
        with self._section() as env:
            order = api.DBGETORDERDLL(env)
            self._check_result()
            return order

    @order.setter
    def order(self, position: int):
        self.set_order(position)

    def set_order(self, position: int) -> int:
        """Selects the controlling index (-1 = natural order) and moves to the
        first record in that order; returns the previous order."""
        with self._section() as env:
            previous = api.DBSETORDERDLL(env, position)
            self._check_result()
            return previous
    def _key(self, key):
        """(bytes key, None) or (None, float) for a Python value."""
        if isinstance(key, bytes):
            return key, None
        if isinstance(key, str):
            return key.encode(self.encoding, codepage.errors_for(self.encoding)), None
        if isinstance(key, bool):
            return (b"T" if key else b"F"), None
        if isinstance(key, datetime.datetime):
            key = key.date()
        if isinstance(key, datetime.date):
            return f"{key.year:04d}{key.month:02d}{key.day:02d}".encode("ascii"), None
        if isinstance(key, float):
            if key != key or key in (float("inf"), float("-inf")):
                raise ValueError(f"cannot seek {key!r}")
            return None, Decimal(repr(key))      # the number the caller wrote
        if isinstance(key, (int, Decimal)):
            key = Decimal(key)
            if not key.is_finite():
                raise ValueError(f"cannot seek {key!r}")
            if abs(key) > _LARGEST_EXACT and Decimal(float(key)) != key:
                raise ValueError(f"{key} has no exact binary form for a numeric seek")
            return None, key
        raise TypeError(f"cannot seek a {type(key).__name__}")

    def _key_decimals(self):
        """Decimals of the controlling index's keys (from its file header),
        or None when they cannot be told."""
        order = api.DBGETORDERDLL(self._env)
        if order < 0 or order >= len(self._index_files) or self._index_files[order] is None:
            return None
        try:
            with builtins.open(self._index_files[order], "rb") as f:
                header = f.read(18)
        except OSError:
            return None
        if len(header) < 18:
            return None
        key_size = int.from_bytes(header[14:16], "little")
        if key_size != api.DBKEYSIZEDLL(self._env, order):
            return None
        return int.from_bytes(header[16:18], "little")

    def seek(self, key: Union[str, bytes, int, float, Decimal, datetime.date, bool],
             how: str = "eq") -> Optional["Record"]:
        """Positions on a record through the controlling index and returns it,
        or None when none is found (the table then stands at its end).

        how: "eq" the first record whose key begins with the given one, "ge"
        the first whose key is not less, "le" the last whose key is not
        greater. Strings (in the table's code page), numbers (through the
        engine's sorted numeric form), dates (YYYYMMDD) and bools are
        converted to the key's stored form.
        """
        text, number = self._key(key)
        if how not in ("eq", "ge", "le"):
            raise ValueError(f"how must be 'eq', 'ge' or 'le', not {how!r}")
        if text is not None and len(text) > 0x7FFF:
            raise ValueError("seek key too long")
        with self._section() as env:
            if number is not None:
                # The engine rounds the value to the key's decimals, so 40.5
                # would find 41 as "not greater". Round towards the side the
                # seek asks for instead; an exact seek of a value no key can
                # hold finds nothing.
                decimals = self._key_decimals()
                if decimals is not None:
                    step = Decimal(1).scaleb(-decimals)
                    rounding = ROUND_FLOOR if how == "le" else ROUND_CEILING
                    rounded = number.quantize(step, rounding=rounding)
                    if how == "eq" and rounded != number:
                        self._check(api.DBBOTTOMDLL(env))
                        if not api.DBEOFDLL(env):
                            self._check(api.DBSKIPDLL(env, 1))
                        return None
                    number = rounded
                fn = {"eq": api.DBFLOATSEEKDLL, "ge": api.DBFLOATGTESEEKDLL,
                      "le": api.DBFLOATLTESEEKDLL}[how]
                code = fn(env, float(number))
            else:
                fn = {"eq": api.DBMEMSEEKDLL, "ge": api.DBMEMGTESEEKDLL,
                      "le": api.DBMEMLTESEEKDLL}[how]
                code = fn(env, text, len(text))
            self._check(code)
            if api.DBEOFDLL(env) or api.DBBOFDLL(env):
                return None
            return self._current()




def open(path, *, encoding: Optional[str] = None, exclusive: bool = False,
         skip_deleted: bool = True, indexes: Iterable = (), readonly: bool = False,
         memo_missing: str = "error", binary_memos: Iterable[str] = ()) -> Table:
    """Opens a table and returns it.

    exclusive: no other program or table may open the file meanwhile
    (default: shared mode, with record and header locks). readonly: open
    the table, its memo file and indexes for reading only, so that files and
    directories without write permission can be read; every change is
    refused. encoding: the code page of its texts (default: a .cpg file
    beside it, the header's language driver, else cp1252). indexes: index
    files to open, the first controlling the order. skip_deleted: deleted
    records are invisible to iteration, navigation and seeks. memo_missing:
    "error" (default) or "ignore": open a table whose memo file is gone,
    memo values reading as None (one MemoFileMissingWarning). binary_memos:
    names of memo fields whose contents are bytes, not text.

    Failures raise VeldadbError, or its subclasses TableNotFoundError
    (also a FileNotFoundError), TablePermissionError (a PermissionError),
    TableInUseError and DamagedTableError, with the cause in ``reason``.
    """
    table = Table(path, encoding=encoding, exclusive=exclusive, skip_deleted=skip_deleted,
                  indexes=indexes, readonly=readonly, memo_missing=memo_missing)
    if binary_memos:
        table.binary_memos = frozenset(n.upper() for n in binary_memos)
        table._decoders.clear()
    return table


def create(path, fields, *, encoding: Optional[str] = None, exclusive: bool = False,
           overwrite: bool = False) -> Table:
    """Creates a table and returns it open.

    fields: ("NAME", "C", 20), ("AMOUNT", "N", 10, 2), ("BORN", "D"), ...
    (types C N D L M R; C and N take a length, N decimals). encoding is
    recorded in the header's language-driver byte when it has one, else in a
    .cpg file beside the table. An existing table is refused unless
    overwrite is set.
    """
    field_list = _field_list(fields)
    target = _resolve_table_path(path)
    if encoding is not None:
        encoding = codepage.normalise(encoding)
    if target is not None and target.exists() and not overwrite:
        raise FileExistsError(f"table {target} exists")
    env = VDBHANDLE(0)
    with locked():
        code = api.DBINITDLL(1, 1, 0, 1, 16, 0, 1, ctypes.byref(env))
        if code or not env.value:
            raise _lib.error(code or 47)
        try:
            code = api.DBCREATEDLL(env.value, _fs(path), field_list.encode("ascii"))
            exc = _lib.error(code, os.fsdecode(path)) if code else None
        finally:
            _lib.end_environment(env.value)
    if exc is not None:
        raise exc
    if encoding is not None and target is not None:
        _record_encoding(target, encoding)
    return Table(path, encoding=encoding, exclusive=exclusive)


def _record_encoding(target, encoding):
    driver = codepage.DRIVER_FOR.get(encoding)
    if driver is not None:
        # Byte 29 of the header of the new, still empty table.
        with builtins.open(target, "r+b") as f:
            f.seek(29)
            f.write(bytes([driver]))
            f.flush()
            os.fsync(f.fileno())
        if codepage.cpg_path(target) is None:
            return
    # No driver byte for this code page, or a .cpg that readers would
    # prefer to it: the .cpg names the code page.
    cpg = codepage.cpg_path(target) or target.with_suffix(".cpg")
    tmp = cpg.with_name(cpg.name + ".tmp")
    with builtins.open(tmp, "w", encoding="ascii") as f:
        f.write(encoding.upper().replace("_", "-") + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, cpg)
