"""Loading libveldadb.so, the prototypes of the exports used here, the
engine lock and the capture of the engine's error messages.

The engine keeps library-wide data (the error context, a scratch text, the
user-interface table), so no two calls into it may overlap, whichever
environment they use. Every call made by this package runs under
``ENGINE_LOCK``.
"""

import ctypes
import ctypes.util
import os
import re
import sys
import sysconfig
import threading
from pathlib import Path

ENGINE_LOCK = threading.Lock()

_c = ctypes
i16, u16, i32, u32 = _c.c_int16, _c.c_uint16, _c.c_int32, _c.c_uint32
VDBHANDLE = u32
char_p = _c.c_char_p
void_p = _c.c_void_p


class VeldadbError(Exception):
    """An error reported by the engine.

    Attributes: ``code`` (the engine's error number), ``message`` (its text,
    as the engine words it), ``function`` (the engine function that failed)
    and ``reason`` (what the module found out about the cause, or "").
    """

    def __init__(self, code: int, message: str = "", function: str = "", reason: str = ""):
        self.code = int(code)
        self.message = message
        self.function = function
        self.reason = reason
        text = " ".join(line.strip() for line in message.splitlines() if line.strip())
        where = f" in {function}" if function else ""
        head = f"[{self.code}]{where}"
        if reason:
            head += f": {reason}"
            if text:
                head += f" ({text})"
        elif text:
            head += f": {text}"
        super().__init__(head)

    def __str__(self):
        return self.args[0] if self.args else f"[{self.code}]"


class TableNotFoundError(VeldadbError, FileNotFoundError):
    """The table (or its memo or index file) does not exist."""


class TablePermissionError(VeldadbError, PermissionError):
    """The system refused access to the file (or it is read-only)."""


class TableInUseError(VeldadbError):
    """Another program (or table of this one) holds the file exclusively."""


class DamagedTableError(VeldadbError):
    """The file's header is not that of a table the engine reads."""


def _installed_library():
    """The library that ``cmake --install`` put beside this package, as the
    install recorded it (a path relative to the package, or absolute)."""
    try:
        from . import _installed
    except ImportError:
        return None
    here = Path(__file__).resolve().parent
    return str((here / _installed.LIBRARY).resolve())


def _candidates():
    env = os.environ.get("VELDADB_LIBRARY")
    if env:
        yield env
        return
    installed = _installed_library()
    if installed:
        yield installed
    here = Path(__file__).resolve().parent          # python/veldadb in a source tree
    source_build = here.parent.parent / "build" / "libveldadb.so"
    if (here.parent.parent / "CMakeLists.txt").is_file():
        yield str(source_build)
    # A virtual environment or prefix that also holds the library.
    multiarch = sysconfig.get_config_var("MULTIARCH")
    libdirs = ["lib", "lib64"] + ([f"lib/{multiarch}"] if multiarch else [])
    for prefix in dict.fromkeys((sys.prefix, sys.base_prefix)):
        if prefix in ("/usr", "/"):
            continue                      # the system's search covers these
        for libdir in libdirs:
            yield str(Path(prefix) / libdir / "libveldadb.so")
    found = ctypes.util.find_library("veldadb")
    if found:
        yield found
    yield "libveldadb.so"


def _load():
    errors = []
    explicit = os.environ.get("VELDADB_LIBRARY")
    for name in dict.fromkeys(_candidates()):
        if "/" in name and not os.path.exists(name):
            errors.append(f"{name}: not found")
            if explicit:
                break
            continue
        try:
            return ctypes.CDLL(name), name
        except OSError as exc:
            errors.append(f"{name}: {exc}")
            if explicit:
                break
    raise ImportError("libveldadb.so not found (set VELDADB_LIBRARY to its path): "
                      + "; ".join(errors))


def _library_version(path):
    """The version in the library's file name (libveldadb.so.0.9.0 -> "0.9.0"),
    following the links that name it, or None."""
    try:
        real = os.path.realpath(path) if "/" in path else path
    except OSError:
        return None
    m = re.search(r"\.so\.(\d+(?:\.\d+)*)$", real)
    return m.group(1) if m else None


lib, library_path = _load()
library_version = _library_version(library_path)

# name: (restype, argtypes)
_PROTOTYPES = {
    "DBINITDLL": (i16, [i16, i16, i16, i16, i16, i16, i16, _c.POINTER(VDBHANDLE)]),
    "DBTHEENDDLL": (i16, [_c.POINTER(VDBHANDLE)]),
    "DBGETRESULTDLL": (i16, [VDBHANDLE]),
    "DBSETRESULTDLL": (i16, [VDBHANDLE, i16]),
    "DBSETDLL": (i16, [VDBHANDLE, i16, i16]),
    "DBGETDLL": (i16, [VDBHANDLE, i16]),
    "DBUSEDLL": (i16, [VDBHANDLE, char_p]),
    "DBCLOSEDLL": (i16, [VDBHANDLE]),
    "DBHANDLEDLL": (i32, [VDBHANDLE]),
    "DBBUFFERADLL": (void_p, [VDBHANDLE]),
    "DBADLL": (void_p, [VDBHANDLE, i16]),
    "DBLOCKBUFFERSDLL": (i16, [VDBHANDLE]),
    "DBUNLOCKBUFFERSDLL": (i16, [VDBHANDLE]),
    "DBFIELDCOUNTDLL": (i16, [VDBHANDLE]),
    "DBFIELDNAMEDLL": (i16, [VDBHANDLE, i16, char_p]),
    "DBLDLL": (i16, [VDBHANDLE, i16]),
    "DBDECDLL": (i16, [VDBHANDLE, i16]),
    "DBTYPEDLL": (i16, [VDBHANDLE, i16]),
    "DBRECSIZEDLL": (i32, [VDBHANDLE]),
    "DBDELETEDDLL": (i16, [VDBHANDLE]),
    "DBGETFIELDDLL": (i32, [VDBHANDLE, i16, void_p, u32]),
    "DBSETMEMFIELDDLL": (i16, [VDBHANDLE, i16, void_p, u32]),
    "DBAPPENDDLL": (i16, [VDBHANDLE]),
    "DBINSERTRECORDDLL": (i16, [VDBHANDLE]),
    "DBUPDATEBUFFERDLL": (i16, [VDBHANDLE]),
    "DBDELETEDLL": (i16, [VDBHANDLE, i16]),
    "DBRECALLDLL": (i16, [VDBHANDLE, i16]),
    "DBRECCOUNTDLL": (i32, [VDBHANDLE]),
    "DBRESETDLL": (i16, [VDBHANDLE]),
    "DBLOCKDLL": (i16, [VDBHANDLE]),
    "DBUNLOCKDLL": (i16, [VDBHANDLE]),
    "DBCREATEDLL": (i16, [VDBHANDLE, char_p, char_p]),
    "DBTOPDLL": (i16, [VDBHANDLE]),
    "DBBOTTOMDLL": (i16, [VDBHANDLE]),
    "DBSKIPDLL": (i16, [VDBHANDLE, i16]),
    "DBGOTODLL": (i16, [VDBHANDLE, i32]),
    "DBBOFDLL": (i16, [VDBHANDLE]),
    "DBEOFDLL": (i16, [VDBHANDLE]),
    "DBRECNODLL": (i32, [VDBHANDLE]),
    "DBUSEINDEXDLL": (i16, [VDBHANDLE, char_p]),
    "DBINDEXDLL": (i16, [VDBHANDLE, char_p, char_p]),
    "DBREINDEXDLL": (i16, [VDBHANDLE]),
    "DBSETORDERDLL": (i16, [VDBHANDLE, i16]),
    "DBGETORDERDLL": (i16, [VDBHANDLE]),
    "DBINDEXCOUNTDLL": (i16, [VDBHANDLE]),
    "DBINDEXNAMEDLL": (i16, [VDBHANDLE, i16, char_p]),
    "DBINDEXEXPRDLL": (i16, [VDBHANDLE, i16, char_p]),
    "DBKEYSIZEDLL": (i16, [VDBHANDLE, i16]),
    "DBMEMSEEKDLL": (i16, [VDBHANDLE, char_p, i16]),
    "DBMEMGTESEEKDLL": (i16, [VDBHANDLE, char_p, i16]),
    "DBMEMLTESEEKDLL": (i16, [VDBHANDLE, char_p, i16]),
    "DBFLOATSEEKDLL": (i16, [VDBHANDLE, _c.c_double]),
    "DBFLOATGTESEEKDLL": (i16, [VDBHANDLE, _c.c_double]),
    "DBFLOATLTESEEKDLL": (i16, [VDBHANDLE, _c.c_double]),
    "FLOATPOINTTOSTR": (None, [_c.c_double, char_p, i16, i16]),
    "FLOATTOSORTEDSTR": (None, [_c.c_double, char_p, i16, i16]),
    "DBSELECTDLL": (i16, [VDBHANDLE, i16]),
    "DBFREEDLL": (i16, [VDBHANDLE]),
    "DBSETFILTERDLL": (void_p, [VDBHANDLE, void_p]),
    "DBSETFILTEREXPRDLL": (i16, [VDBHANDLE, char_p]),
    "DBSETRANGEDLL": (i16, [VDBHANDLE, char_p, char_p, i16]),
    "DBGETRANGEDLL": (i16, [VDBHANDLE, char_p, char_p]),
    "DBRELATIONDLL": (i16, [VDBHANDLE, char_p, i16]),
    "DBUPDATERELATIONDLL": (i16, [VDBHANDLE]),
    "DBCLEARRELATIONDLL": (i16, [VDBHANDLE]),
    "VDBSETREADONLY": (i16, [i16]),
}


class _Api:
    """The exports, as attributes (``api.DBUSEDLL(...)``)."""


api = _Api()
for _name, (_res, _args) in _PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.restype = _res
    _fn.argtypes = _args
    setattr(api, _name, _fn)

# Buffer sizes of the header.
NAME_BUFFER = 64
FIELD_NAME_BUFFER = 11
INDEX_NAME_BUFFER = 64
INDEX_EXPR_BUFFER = 257

SET_SHARED = 6
SET_SKIP_DELETED = 4
# The reading of the other table forms (FoxPro, Visual FoxPro, dBase IV);
# libraries without it refuse the setting.
SET_OTHER_FORMS = 22
MB_YESNO = 0x0004
IDOK, IDYES = 1, 6
DIALOG_CONTINUE = 1

# ---- Capture of the engine's messages -----------------------------------
# The engine shows an error through the installed user interface when the
# environment's "show errors" setting is on. The package installs its own
# interface: the text of the message is kept for the exception and every
# question is answered Yes (continue), so no call ever stops in a dialog.

_MESSAGE_BOX = _c.CFUNCTYPE(i16, void_p, u16, char_p, char_p, u16)
_COMPILE_DIALOG = _c.CFUNCTYPE(i16, void_p, u16, char_p, char_p, char_p, i32, char_p, i16)


class _UI(_c.Structure):
    _fields_ = [
        ("context", void_p),
        ("message_box", _MESSAGE_BOX),
        ("compile_error_dialog", _COMPILE_DIALOG),
        ("progress_create", void_p),
        ("progress_paint", void_p),
        ("progress_reset", void_p),
        ("progress_poll", void_p),
        ("progress_destroy", void_p),
        ("wait_cursor", void_p),
        ("repaint", void_p),
    ]


def _decode(raw):
    if raw is None:
        return ""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp1252", errors="replace")


class _Captured:
    text = None        # last error message (Yes/No box)
    function = ""
    notices = []       # other boxes (lock waits), kept for inspection


_captured = _Captured()

_HEADING = "Error in function"
_QUESTION = "Continue running the program"


def _parse_box(text):
    """Splits an error box into the function name and the expanded template."""
    lines = text.split("\n")
    if len(lines) >= 3 and lines[0] == _HEADING and lines[2].startswith("Error #"):
        body = "\n".join(lines[3:])
        if body.endswith(_QUESTION):
            body = body[: -len(_QUESTION)]
        return lines[1], body.strip("\n")
    return "", text


def _on_message_box(_context, _owner, text, _caption, style):
    decoded = _decode(text)
    if (style & 0x000F) == MB_YESNO:
        _captured.function, _captured.text = _parse_box(decoded)
        return IDYES
    _captured.notices.append(decoded)
    del _captured.notices[:-20]
    return IDOK


def _on_compile_error(_context, _owner, _caption, message, _source, _line, _name, _code):
    if _captured.text is None:
        _captured.text = _decode(message).strip("\n")
        _captured.function = "DBParserCompile"
    return DIALOG_CONTINUE


_ui_callbacks = (_MESSAGE_BOX(_on_message_box), _COMPILE_DIALOG(_on_compile_error))
_ui = _UI(None, _ui_callbacks[0], _ui_callbacks[1])
lib.VDBSETUI.restype = None
lib.VDBSETUI.argtypes = [_c.POINTER(_UI)]
lib.VDBSETUI(_c.byref(_ui))


def clear_message():
    """Forgets the last captured message; call under ENGINE_LOCK before an export."""
    _captured.text = None
    _captured.function = ""


# Texts of codes that some exports return without showing them.
_UNSHOWN = {
    42: "Tried to block a record\nalready blocked by another user\n[{file}]",
    82: "Indexed operation in the file\n[{file}]\nnot indexed",
}


def error(code, file_name=""):
    """The exception for a code, with the message the engine showed for it."""
    text = _captured.text
    function = _captured.function
    if text is None:
        text = _UNSHOWN.get(code, "").format(file=file_name)
    return VeldadbError(code, text, function)


# ---- Environments closed by the garbage collector ------------------------
# A finalizer may run on a thread that already holds ENGINE_LOCK (the lock is
# not reentrant), so it only queues the handle when the lock is busy; the
# next locked section frees it.

_pending_ends = []


def end_environment(handle):
    """Closes every area of an environment and frees it; returns the result."""
    h = VDBHANDLE(handle)
    return api.DBTHEENDDLL(_c.byref(h))


def drain_pending():
    """Frees queued environments; call under ENGINE_LOCK."""
    while _pending_ends:
        end_environment(_pending_ends.pop())


def finalize_environment(handle_box):
    """Finalizer of a table: frees its environment if the table was not closed."""
    handle = handle_box[0]
    if not handle:
        return
    handle_box[0] = 0
    if ENGINE_LOCK.acquire(blocking=False):
        try:
            drain_pending()
            end_environment(handle)
        finally:
            ENGINE_LOCK.release()
    else:
        _pending_ends.append(handle)


class locked:
    """Context manager: holds ENGINE_LOCK, frees queued environments, clears
    the captured message."""

    def __enter__(self):
        ENGINE_LOCK.acquire()
        try:
            drain_pending()
        except BaseException:
            ENGINE_LOCK.release()
            raise
        clear_message()
        return self

    def __exit__(self, *exc):
        ENGINE_LOCK.release()
        return False
