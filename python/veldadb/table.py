"""Tables: open, read records as dicts, write, index and seek."""

import builtins
import ctypes
import datetime
import os
import re
import struct
import weakref
from collections import namedtuple
from decimal import ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_UP, Decimal, InvalidOperation
from pathlib import Path

from . import _lib, codepage
from ._lib import VDBHANDLE, VeldadbError, api, locked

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

    def __init__(self, values, recno, deleted):
        super().__init__(values)
        self.recno = recno
        self.deleted = deleted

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


class Table:
    """An open DBF table in an engine environment of its own.

    Use ``veldadb.open()`` or ``veldadb.create()``; close it with ``close()``
    or a ``with`` block. Every call into the engine holds the package's engine
    lock, so tables may be used from several threads; a table has one record
    pointer, shared by its users.
    """

    def __init__(self, path, *, encoding=None, exclusive=False, skip_deleted=True,
                 indexes=()):
        self._env_box = [0]
        self._finalizer = None
        self._index_files = []
        self._name = os.fsdecode(path)
        self._path = _resolve_table_path(path)
        if encoding is not None:
            encoding = codepage.normalise(encoding)
        env = VDBHANDLE(0)
        with locked():
            code = api.DBINITDLL(1, 1 if skip_deleted else 0, 0, 1 if exclusive else 0,
                                 16, 0 if exclusive else 1, 1, ctypes.byref(env))
            if code or not env.value:
                raise _lib.error(code or 47)
            self._env = env.value
            self._env_box[0] = env.value
            self._finalizer = weakref.finalize(self, _lib.finalize_environment, self._env_box)
            code = api.DBUSEDLL(self._env, _fs(path))
            if code:
                exc = _lib.error(code, self._name)
                self._free_locked()
                raise exc
            api.DBLOCKBUFFERSDLL(self._env)
            try:
                self._read_structure()
                language_driver = self._language_driver()
            except BaseException:
                self._free_locked()
                raise
        if encoding is not None:
            self.encoding = encoding
        else:
            self.encoding = codepage.detect(self._path, language_driver)
        if indexes:
            if isinstance(indexes, (str, bytes, os.PathLike)):
                indexes = [indexes]
            try:
                self.use_indexes(*indexes)
            except BaseException:
                self.close()
                raise

    # ---- life cycle ------------------------------------------------------

    def _free_locked(self):
        """Ends the environment (lock held); returns the engine's result."""
        handle = self._env_box[0]
        self._env_box[0] = 0
        self._env = 0
        if self._finalizer is not None:
            self._finalizer.detach()
        if not handle:
            return 0
        return _lib.end_environment(handle)

    def close(self):
        """Writes back what is pending and closes the table and its indexes."""
        with locked():
            if not self._env:
                return
            api.DBUNLOCKBUFFERSDLL(self._env)
            code = api.DBCLOSEDLL(self._env)
            exc = _lib.error(code, self._name) if code else None
            self._free_locked()
        if exc is not None:
            raise exc

    @property
    def closed(self):
        return not self._env

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self.fields)} fields"
        return f"<veldadb.Table {self._name!r} {state}>"

    # ---- helpers (ENGINE_LOCK held) -------------------------------------

    def _need_open(self):
        if not self._env:
            raise ValueError("the table is closed")

    def _check(self, code):
        if code:
            raise _lib.error(code, self._name)

    def _check_result(self):
        code = api.DBGETRESULTDLL(self._env)
        if code:
            raise _lib.error(code, self._name)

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
        self._by_name = {f.name.upper(): i for i, f in enumerate(fields)}

    def _language_driver(self):
        if self._path is None:
            return None
        fd = api.DBHANDLEDLL(self._env)
        if fd < 0:
            return None
        try:
            header = os.pread(fd, 32, 0)
        except OSError:
            return None
        return header[29] if len(header) >= 30 else None

    def _field_index(self, name):
        try:
            return self._by_name[name.upper()]
        except (KeyError, AttributeError):
            raise KeyError(f"no field {name!r} in {self._name}") from None

    def _memo(self, i):
        # The read tells only how much it copied (at most size - 1 bytes), so
        # a text that fills the buffer is read again with a larger one.
        limit = 2 ** 31 - 1
        size = 65536
        while True:
            buf = ctypes.create_string_buffer(size)
            n = api.DBGETFIELDDLL(self._env, i, buf, size)
            self._check_result()
            if n < size - 1 or size >= limit:
                return ctypes.string_at(buf, min(max(n, 0), size - 1))
            size = min(size * 4, limit)

    def _current(self):
        """The current record, or None at the end or beginning."""
        env = self._env
        if api.DBEOFDLL(env) or api.DBBOFDLL(env):
            return None
        recno = api.DBRECNODLL(env)
        raw = ctypes.string_at(self._buffer(), self._record_size)
        values = {}
        encoding = self.encoding
        for i, field in enumerate(self.fields):
            self._inside(i)
            start = self._offsets[i]
            data = raw[start:start + field.length]
            t = field.type
            if t == "C":
                value = _text(data, encoding)
            elif t in ("N", "F"):
                value = _number(data, field)
            elif t == "D":
                value = _date(data, field)
            elif t == "L":
                value = _logical(data)
            elif t == "R":
                value = _real(data)
            elif t == "M":
                if data.strip(b" \x00").lstrip(b"0") == b"":
                    value = None
                else:
                    memo = self._memo(i)
                    value = memo.decode(encoding, codepage.errors_for(encoding)) if memo else None
            elif t in ("P", "O"):
                digits = data.strip(b" \x00")
                value = int(digits) if digits.isdigit() and int(digits) else None
            else:
                value = _text(data, encoding)
            values[field.name] = value
        return Record(values, recno, raw[:1] == b"*")

    def _move(self, code):
        self._check(code)
        return self._current()

    def _encode_values(self, values):
        """(plain field bytes by index, memo data by index) for a dict."""
        plain, memos = {}, {}
        for name, value in values.items():
            i = self._field_index(name)
            self._inside(i)
            field = self.fields[i]
            if field.type in MEMO_TYPES:
                memos[i] = _encode_memo(value, field, self.encoding)
            else:
                plain[i] = _encode(value, field, self.encoding)
        return plain, memos

    def _store(self, plain, memos):
        """Writes the values into the current record and tells the engine."""
        env = self._env
        base = self._buffer()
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
        return api.DBGETDLL(self._env, 6) != 0

    # ---- structure and position -------------------------------------------

    @property
    def field_names(self):
        return [f.name for f in self.fields]

    @property
    def path(self):
        """The table's file as Python resolves it (None for in-memory names)."""
        return self._path

    def __len__(self):
        with locked():
            self._need_open()
            n = api.DBRECCOUNTDLL(self._env)
            self._check_result()
            return n

    @property
    def recno(self):
        with locked():
            self._need_open()
            return api.DBRECNODLL(self._env)

    @property
    def eof(self):
        with locked():
            self._need_open()
            return bool(api.DBEOFDLL(self._env))

    @property
    def bof(self):
        with locked():
            self._need_open()
            return bool(api.DBBOFDLL(self._env))

    @property
    def skip_deleted(self):
        with locked():
            self._need_open()
            return bool(api.DBGETDLL(self._env, _lib.SET_SKIP_DELETED))

    @skip_deleted.setter
    def skip_deleted(self, value):
        with locked():
            self._need_open()
            api.DBSETDLL(self._env, _lib.SET_SKIP_DELETED, 1 if value else 0)

    def current(self):
        """The current record, or None at the end or beginning of the table."""
        with locked():
            self._need_open()
            return self._current()

    def top(self):
        with locked():
            self._need_open()
            return self._move(api.DBTOPDLL(self._env))

    def bottom(self):
        with locked():
            self._need_open()
            return self._move(api.DBBOTTOMDLL(self._env))

    def skip(self, count=1):
        with locked():
            self._need_open()
            return self._move(api.DBSKIPDLL(self._env, count))

    def goto(self, recno):
        """Moves to a record number (deleted records included)."""
        with locked():
            self._need_open()
            count = api.DBRECCOUNTDLL(self._env)
            self._check_result()
            if not 1 <= recno <= count:
                raise IndexError(f"record {recno} out of 1..{count}")
            return self._move(api.DBGOTODLL(self._env, recno))

    def __getitem__(self, recno):
        return self.goto(recno)

    def __iter__(self):
        """The visible records from the first, in the current order."""
        last = None
        while True:
            with locked():
                self._need_open()
                env = self._env
                if last is None:
                    self._check(api.DBTOPDLL(env))
                else:
                    # Someone else may have moved the pointer since the last
                    # record was handed out: continue from that record.
                    if api.DBRECNODLL(env) != last or api.DBEOFDLL(env) or api.DBBOFDLL(env):
                        self._check(api.DBGOTODLL(env, last))
                    self._check(api.DBSKIPDLL(env, 1))
                record = self._current()
                if record is None or api.DBEOFDLL(env):
                    return
                last = record.recno
            yield record

    records = __iter__

    # ---- writing ------------------------------------------------------------

    def append(self, values=None, **fields):
        """Appends a record with the given field values (others empty) and
        returns it."""
        values = self._merge(values, fields)
        with locked():
            self._need_open()
            plain, memos = self._encode_values(values)
            env = self._env
            # The new record is composed in buffer A and added in one step
            # (in shared mode one write under the header lock, so no other
            # program sees it blank). A change still pending in buffer A is
            # written back first, so it cannot be overwritten.
            self._check(api.DBSKIPDLL(env, 0))
            base = self._buffer()
            ctypes.memset(base, 0x20, self._record_size)
            for i, data in plain.items():
                ctypes.memmove(base + self._offsets[i], data, len(data))
            self._check(api.DBINSERTRECORDDLL(env))
            for i, data in memos.items():
                self._check(api.DBSETMEMFIELDDLL(env, i, data, len(data)))
            return self._current()

    def replace(self, values=None, **fields):
        """Changes fields of the current record and returns it. In shared mode
        the record is locked for the change (VeldadbError 42 when another
        program holds it)."""
        values = self._merge(values, fields)
        with locked():
            self._need_open()
            plain, memos = self._encode_values(values)
            self._with_record_lock(lambda: self._store(plain, memos))
            return self._current()

    def _with_record_lock(self, work):
        env = self._env
        if api.DBEOFDLL(env) or api.DBBOFDLL(env):
            raise _lib.VeldadbError(70, f"No active record in the file\n[{self._name}]")
        shared = self._shared()
        if shared:
            self._check(api.DBLOCKDLL(env))
        try:
            work()
        finally:
            if shared:
                code = api.DBUNLOCKDLL(env)
        if shared:
            self._check(code)

    def delete(self):
        """Marks the current record deleted."""
        with locked():
            self._need_open()
            self._with_record_lock(lambda: self._check(api.DBDELETEDLL(self._env, 1)))

    def recall(self):
        """Clears the deletion mark of the current record."""
        with locked():
            self._need_open()
            self._with_record_lock(lambda: self._check(api.DBRECALLDLL(self._env, 1)))

    @property
    def deleted(self):
        with locked():
            self._need_open()
            return bool(api.DBDELETEDDLL(self._env))

    def flush(self):
        """Writes back the pending record and commits the files to disk."""
        with locked():
            self._need_open()
            self._check(api.DBRESETDLL(self._env))

    # ---- indexes --------------------------------------------------------------

    @staticmethod
    def _index_name(path):
        name = _fs(path)
        if not name or b" " in name or b"\t" in name or b"\n" in name:
            raise ValueError(f"index file names may not be empty or hold blanks: {path!r}")
        return name

    def create_index(self, path, expression):
        """Builds an index on a key expression; it becomes the only open and
        the controlling index."""
        name = self._index_name(path)
        with locked():
            self._need_open()
            self._index_files = []
            self._check(api.DBINDEXDLL(self._env, name, expression.encode(self.encoding, codepage.errors_for(self.encoding))))
            self._index_files = [_resolve_table_path(name, ".ntx")]

    def use_indexes(self, *paths):
        """Opens index files; the first one controls the order. No arguments
        closes every index (natural order)."""
        names = b" ".join(self._index_name(p) for p in paths)
        with locked():
            self._need_open()
            self._index_files = []
            self._check(api.DBUSEINDEXDLL(self._env, names if names else None))
            self._index_files = [_resolve_table_path(self._index_name(p), ".ntx")
                                 for p in paths]

    def reindex(self):
        """Rebuilds every open index."""
        with locked():
            self._need_open()
            self._check(api.DBREINDEXDLL(self._env))

    @property
    def indexes(self):
        with locked():
            self._need_open()
            env = self._env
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
    def order(self):
        """Position of the controlling index among the open ones; -1 natural."""
        with locked():
            self._need_open()
            order = api.DBGETORDERDLL(self._env)
            self._check_result()
            return order

    @order.setter
    def order(self, position):
        self.set_order(position)

    def set_order(self, position):
        """Selects the controlling index (-1 = natural order) and moves to the
        first record in that order; returns the previous order."""
        with locked():
            self._need_open()
            previous = api.DBSETORDERDLL(self._env, position)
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

    def seek(self, key, how="eq"):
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
        with locked():
            self._need_open()
            env = self._env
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


def open(path, *, encoding=None, exclusive=False, skip_deleted=True, indexes=()):
    """Opens a table. Shared mode (other programs may use the file) unless
    exclusive is set. encoding: the code page of its texts (default: a .cpg
    file beside it, the header's language driver, else cp1252). indexes:
    index files to open, the first controlling the order. skip_deleted:
    deleted records are invisible to iteration, navigation and seeks."""
    return Table(path, encoding=encoding, exclusive=exclusive,
                 skip_deleted=skip_deleted, indexes=indexes)


def create(path, fields, *, encoding=None, exclusive=False, overwrite=False):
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
