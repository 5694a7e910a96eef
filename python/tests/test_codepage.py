"""Choosing the code page: argument, .cpg file, language-driver byte, cp1252."""
import pytest

import veldadb

RUSSIAN = "Привет, мир"


def _cp866_table(path):
    """A table whose bytes are cp866, with no code page mark at all."""
    with veldadb.create(path, [("TXT", "C", 20)]) as t:
        t.append(TXT=RUSSIAN.encode("cp866"))


@pytest.mark.parametrize("language_driver, cpg, argument, expected", [
    (0x65, None, None, "cp866"),          # the header says DOS Russian
    (0x26, None, None, "cp866"),          # the other byte for it
    (0x00, None, None, "cp1252"),         # nothing said: the engine's own set
    (0xC9, None, None, "cp1251"),
    (0x00, "866", None, "cp866"),         # .cpg beside the table
    (0x03, "OEM 866", None, "cp866"),     # .cpg wins over the header
    (0x03, "garbage", None, "cp1252"),    # an unreadable .cpg falls through
    (0xC9, "1251", "cp866", "cp866"),     # the argument wins over both
])
def test_code_page_sources(tmp_path, language_driver, cpg, argument, expected):
    path = tmp_path / "ru.dbf"
    _cp866_table(path)
    raw = bytearray(path.read_bytes())
    raw[29] = language_driver
    path.write_bytes(bytes(raw))
    if cpg is not None:
        (tmp_path / "ru.cpg").write_text(cpg)
    with veldadb.open(path, encoding=argument) as t:
        assert t.encoding == expected
        value = t.top()["TXT"]
    assert value == RUSSIAN.encode("cp866").decode(expected, veldadb.codepage.errors_for(expected))


def test_created_table_records_its_code_page(tmp_path):
    path = tmp_path / "ru.dbf"
    with veldadb.create(path, [("TXT", "C", 20)], encoding="CP866") as t:
        t.append(TXT=RUSSIAN)
        t.create_index(tmp_path / "txt", "TXT")
        assert t.seek("Прив")["TXT"] == RUSSIAN
    assert path.read_bytes()[29] == 0x65
    assert RUSSIAN.encode("cp866") in path.read_bytes()
    with veldadb.open(path) as t:
        assert t.encoding == "cp866" and t.top()["TXT"] == RUSSIAN
    # A code page without a language-driver byte goes to a .cpg file.
    with veldadb.create(tmp_path / "u.dbf", [("TXT", "C", 30)], encoding="utf-8") as t:
        t.append(TXT=RUSSIAN)
    assert (tmp_path / "u.cpg").read_text().strip() == "UTF-8"
    with veldadb.open(tmp_path / "u.dbf") as t:
        assert t.top()["TXT"] == RUSSIAN


def test_bytes_undefined_in_the_code_page_survive_a_rewrite(tmp_path):
    path = tmp_path / "odd.dbf"
    with veldadb.create(path, [("TXT", "C", 4), ("N", "N", 2)]) as t:
        t.append(TXT=b"\x8f\x81ab", N=1)
        assert t.top()["TXT"] == "\x8f\x81ab"
        t.replace(TXT=t.current()["TXT"], N=2)
    raw = path.read_bytes()
    header = int.from_bytes(raw[8:10], "little")
    assert raw[header + 1:header + 7] == b"\x8f\x81ab 2"


def _tool_code_pages(tmp_path):
    """byte -> the code page the command-line tool shows for it (None for
    its default), or None when the tool is not built."""
    import codecs
    import os
    import re
    import subprocess
    tool = os.path.join(os.path.dirname(os.path.realpath(veldadb.library_path)), "veldadb")
    if not os.access(tool, os.X_OK):
        return None
    path = tmp_path / "cp.dbf"
    veldadb.create(path, [("T", "C", 1)]).close()
    raw = bytearray(path.read_bytes())
    names = {"mac-centraleurope": "mac-latin2"}
    shown = {}
    for byte in range(256):
        raw[29] = byte
        path.write_bytes(bytes(raw))
        out = subprocess.run([tool, "info", str(path)], capture_output=True, text=True).stdout
        m = re.search(r"Code page:\s+(\S+) \((.*?)\)", out)
        assert m, out
        if m.group(2).startswith("language driver"):
            name = names.get(m.group(1), m.group(1))
            shown[byte] = codecs.lookup(name).name
        else:
            shown[byte] = None
    return shown


def _ours():
    import codecs
    found = {b: veldadb.codepage.codec_for_language_driver(b) for b in range(256)}
    return {b: codecs.lookup(n).name if n else None for b, n in found.items()}


@pytest.fixture(scope="module")
def tool_pages(tmp_path_factory):
    shown = _tool_code_pages(tmp_path_factory.mktemp("cp"))
    if shown is None:
        pytest.skip("the veldadb tool is not built beside the library")
    return shown


def test_every_byte_the_tool_maps_maps_alike(tool_pages):
    ours = _ours()
    assert {b: ours[b] for b, name in tool_pages.items() if name} == \
        {b: name for b, name in tool_pages.items() if name}


def test_the_tool_and_the_module_map_every_byte_alike(tool_pages):
    # Both read the library's one table; a byte differs only where the
    # tool's converter (iconv) lacks a code page Python has (Mac Greek).
    ours = _ours()
    differ = {b: (ours[b], tool_pages[b]) for b in range(256) if ours[b] != tool_pages[b]}
    assert all(tool is None and mine == "mac-greek" for mine, tool in differ.values()), differ
