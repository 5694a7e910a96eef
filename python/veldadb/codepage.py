"""Choosing the code page of a table's texts.

In order: an explicit encoding, a ``.cpg`` file beside the table, the
language-driver byte (offset 29) of the DBF header, else Windows-1252,
the engine's own character set.
"""

import codecs
import re
from pathlib import Path

DEFAULT = "cp1252"

# Language-driver byte -> Python codec, for the DOS, Windows and Macintosh
# code pages (the bytes of dBase, FoxPro and Visual FoxPro).
LANGUAGE_DRIVERS = {
    0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x04: "mac-roman",
    0x08: "cp865", 0x09: "cp437", 0x0A: "cp850", 0x0B: "cp437", 0x0D: "cp437",
    0x0E: "cp850", 0x0F: "cp437", 0x10: "cp850", 0x11: "cp437", 0x12: "cp850",
    0x13: "cp932", 0x14: "cp850", 0x15: "cp437", 0x16: "cp850", 0x17: "cp865",
    0x18: "cp437", 0x19: "cp437", 0x1A: "cp850", 0x1B: "cp437", 0x1C: "cp863",
    0x1D: "cp850", 0x1F: "cp852", 0x22: "cp852", 0x23: "cp852", 0x24: "cp860",
    0x25: "cp850", 0x26: "cp866", 0x37: "cp850", 0x40: "cp852", 0x4D: "cp936",
    0x4E: "cp949", 0x4F: "cp950", 0x50: "cp874", 0x57: "cp1252", 0x58: "cp1252",
    0x59: "cp1252", 0x64: "cp852", 0x65: "cp866", 0x66: "cp865", 0x67: "cp861",
    0x6A: "cp737", 0x6B: "cp857", 0x6C: "cp863", 0x78: "cp950", 0x79: "cp949",
    0x7A: "cp936", 0x7B: "cp932", 0x7C: "cp874", 0x7D: "cp1255", 0x7E: "cp1256",
    0x86: "cp737", 0x87: "cp852", 0x88: "cp857",
    0x96: "mac-cyrillic", 0x97: "mac-latin2",
    0xC8: "cp1250", 0xC9: "cp1251", 0xCA: "cp1254", 0xCB: "cp1253", 0xCC: "cp1257",
}


def codec_for_language_driver(byte):
    """The Python codec of a header's language-driver byte, or None.

    The one place the module maps the byte: when the library exports its
    own table (shared with the command-line tool), this returns what that
    export says instead, and LANGUAGE_DRIVERS goes.
    """
    return LANGUAGE_DRIVERS.get(byte)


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
