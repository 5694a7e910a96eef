"""Choosing the code page of a table's texts.

In order: an explicit encoding, a ``.cpg`` file beside the table, the
language-driver byte (offset 29) of the DBF header, else Windows-1252,
the engine's own character set.
"""

import codecs
import re
from pathlib import Path

DEFAULT = "cp1252"

# The library's converter names that Python spells otherwise.
_PYTHON_NAMES = {"macintosh": "mac-roman", "mac-centraleurope": "mac-latin2"}


def codec_for_language_driver(byte):
    """The Python codec of a header's language-driver byte, or None.

    The library's own table (DBCODEPAGEDLL, shared with the command-line
    tool) names the code page; a code page Python has no codec for (cp895,
    cp620) counts as none, as an unknown byte does.
    """
    return _CODECS.get(byte)


def _codecs_of_library():
    import ctypes
    from ._lib import lib
    fn = lib.DBCODEPAGEDLL
    fn.restype = ctypes.c_int32
    fn.argtypes = [ctypes.c_uint8, ctypes.c_char_p, ctypes.c_int16]
    found = {}
    for byte in range(256):
        buf = ctypes.create_string_buffer(64)
        if fn(byte, buf, 64) <= 0 or not buf.value:
            continue
        name = buf.value.decode("ascii")
        name = _PYTHON_NAMES.get(name, name)
        try:
            codecs.lookup(name)
        except LookupError:
            continue
        found[byte] = name
    return found


_CODECS = _codecs_of_library()


# Codec -> the byte written for it when a table is created: the first byte
# that maps to it, except where dBase's own byte is the usual one.
_PREFERRED = {"cp852": 0x64, "cp866": 0x65, "cp865": 0x66, "cp863": 0x6C, "cp950": 0x78,
              "cp949": 0x79, "cp936": 0x7A, "cp932": 0x7B, "cp874": 0x7C, "cp737": 0x6A,
              "cp857": 0x6B}


def _driver_bytes():
    found = {}
    for byte in range(1, 256):
        codec = codec_for_language_driver(byte)
        if codec is not None:
            found.setdefault(codec, byte)
    found.update({c: b for c, b in _PREFERRED.items() if codec_for_language_driver(b) == c})
    return found


DRIVER_FOR = _driver_bytes()


def normalise(encoding):
    """The canonical codec name (``"CP866"`` -> ``"cp866"``); LookupError if unknown."""
    return codecs.lookup(encoding).name


def from_cpg(text):
    """The codec named by the contents of a .cpg file, or None."""
    text = text.strip().strip("\ufeff").strip()
    if not text:
        return None
    candidates = [text]
    m = re.fullmatch(r"(?i)(?:ansi|oem|cp|windows-?|ibm)?[\s_-]*(\d{3,5})", text)
    if m:
        number = m.group(1)
        if number == "65001":
            candidates = ["utf-8"]
        elif re.fullmatch(r"8859(\d{1,2})", number):
            candidates = ["iso8859-" + number[4:]]
        else:
            candidates = ["cp" + number]
    m = re.fullmatch(r"(?i)(?:iso)?[\s_-]*8859[\s_-]*(\d{1,2})", text)
    if m:
        candidates = ["iso8859-" + m.group(1)]
    for name in candidates:
        try:
            return normalise(name)
        except LookupError:
            pass
    return None


def cpg_path(table_path):
    """The .cpg file beside a table, or None when there is none."""
    table_path = Path(table_path)
    for suffix in (".cpg", ".CPG", ".Cpg"):
        candidate = table_path.with_suffix(suffix)
        if candidate.is_file():
            return candidate
    return None


def detect(table_path, language_driver):
    """The code page of a table (without an explicit encoding)."""
    if table_path is not None:
        cpg = cpg_path(table_path)
        if cpg is not None:
            try:
                found = from_cpg(cpg.read_text("ascii", errors="ignore"))
            except OSError:
                found = None
            if found:
                return found
    if language_driver:
        codec = codec_for_language_driver(language_driver)
        if codec is not None:
            return codec
    return DEFAULT


# Bytes that a code page leaves undefined (0x81, 0x8D, 0x8F, 0x90 and 0x9D in
# Windows-1252) are read as the control characters of the same number, as
# Windows does, and written back as those bytes, so a record read and
# written again keeps its bytes and a table in an unexpected code page can
# still be read. The handler is registered per code page, since an encoding
# error does not always name its codec.
_handlers = {}


def _undefined_byte(codec, byte):
    try:
        bytes([byte]).decode(codec)
    except UnicodeDecodeError:
        return True
    return False


def errors_for(codec):
    """The name of the error handler to use with a codec."""
    name = _handlers.get(codec)
    if name is not None:
        return name
    undefined = {b for b in range(0x80, 0xA0) if _undefined_byte(codec, b)}

    def handler(exc):
        if isinstance(exc, UnicodeDecodeError):
            piece = exc.object[exc.start:exc.end]
            return "".join(chr(b) for b in piece), exc.end
        if isinstance(exc, UnicodeEncodeError):
            out = bytearray()
            for ch in exc.object[exc.start:exc.end]:
                if ord(ch) not in undefined:
                    raise exc
                out.append(ord(ch))
            return bytes(out), exc.end
        raise exc

    name = "veldadb-controls-" + codec
    codecs.register_error(name, handler)
    _handlers[codec] = name
    return name
