"""Opening: read-only tables in directories without write permission (as an
unprivileged user), a missing memo file, and the cause of each failure."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import warnings
from pathlib import Path

import pytest

import veldadb
from conftest import memo_supported

PACKAGE_ROOT = Path(__file__).resolve().parent.parent


def _as_unprivileged(script, cwd):
    """Runs a Python script as a user without write access to cwd: as
    nobody when the tests run as root, else as ourselves."""
    command = [sys.executable, "-c", script]
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root without setpriv to drop privileges")
        command = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, HOME=str(cwd)))


def test_read_only_directory_opened_by_a_user_without_write_permission():
    top = Path(tempfile.mkdtemp(prefix="veldadb-ro-"))
    try:
        os.chmod(top, 0o755)
        # The package and library, readable by anyone.
        shutil.copytree(PACKAGE_ROOT / "veldadb", top / "pkg" / "veldadb",
                        ignore=shutil.ignore_patterns("__pycache__"))
        library = top / "pkg" / "libveldadb.so"
        shutil.copy(os.path.realpath(veldadb.library_path), library)
        data = top / "data"
        data.mkdir()
        memos = memo_supported(top)
        with veldadb.create(data / "people.dbf", [("NAME", "C", 10), ("AGE", "N", 3),
                                                  ("NOTE", "M")]) as t:
            for name, age in [("ZOE", 30), ("ADA", 41), ("BOB", 7)]:
                t.append(NAME=name, AGE=age, NOTE=f"about {name}" if memos else None)
            t.create_index(data / "byname.ntx", "NAME")
        before = {p.name: p.read_bytes() for p in data.iterdir()}
        for p in data.iterdir():
            os.chmod(p, 0o444)
        for d in (data, top / "pkg", top / "pkg" / "veldadb"):
            os.chmod(d, 0o555)
        for p in (top / "pkg" / "veldadb").iterdir():
            os.chmod(p, 0o444)
        os.chmod(library, 0o555)
        script = textwrap.dedent(f"""
            import os, sys
            sys.path.insert(0, {str(top / "pkg")!r})
            os.environ["VELDADB_LIBRARY"] = {str(library)!r}
            import veldadb
            assert not os.access({str(data)!r}, os.W_OK)
            with veldadb.open({str(data / "people.dbf")!r}, readonly=True,
                              indexes=[{str(data / "byname.ntx")!r}]) as t:
                print([r["NAME"] for r in t])
                print(t.seek("BOB")["AGE"], t.count("AGE > 10"))
                try:
                    t.append(NAME="X")
                except veldadb.TablePermissionError as e:
                    print("refused", e.code)
            try:
                veldadb.open({str(data / "people.dbf")!r})
            except veldadb.TablePermissionError as e:
                print(e.reason)
        """)
        run = _as_unprivileged(script, top)
        assert run.returncode == 0, run.stderr
        lines = run.stdout.splitlines()
        assert lines[0] == "['ADA', 'BOB', 'ZOE']"
        assert lines[1] == "7 2"
        assert lines[2] == "refused 37"
        assert lines[3].startswith(f"permission denied: no write access to {data / 'people.dbf'}")
        assert {p.name: p.read_bytes() for p in data.iterdir()} == before
    finally:
        for root, dirs, _ in os.walk(top):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        os.chmod(top, 0o755)
        shutil.rmtree(top)


def test_read_only_leaves_other_tables_writable(people, tmp_path):
    other = veldadb.create(tmp_path / "other.dbf", [("X", "N", 2)])
    with veldadb.open(people.path, readonly=True) as ro:
        assert ro.readonly and len(ro) == 3
        other.append(X=1)               # the read-only switch was only for the open
        with pytest.raises(PermissionError):
            ro.top()
            ro.replace(AGE=1)
        with pytest.raises(PermissionError):
            ro.create_index(tmp_path / "x", "NAME")
    people.append(NAME="NEW")
    assert len(other) == 1
    other.close()


def test_memo_file_missing(tmp_path):
    if not memo_supported(tmp_path):
        pytest.skip("this library build does not store memo texts")
    path = tmp_path / "notes.dbf"
    with veldadb.create(path, [("ID", "N", 3), ("NOTE", "M")]) as t:
        t.append(ID=1, NOTE="text")
    (tmp_path / "notes.dbt").unlink()
    with pytest.raises(veldadb.TableNotFoundError) as info:
        veldadb.open(path)
    assert info.value.code == 208 and "notes.dbt is missing" in info.value.reason
    with pytest.warns(veldadb.MemoFileMissingWarning):
        t = veldadb.open(path, memo_missing="ignore", readonly=True)
    with t:
        assert [dict(r) for r in t] == [{"ID": 1, "NOTE": None}]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with veldadb.open(path, memo_missing="ignore") as t:
            t.append(ID=2)                      # plain fields may still change
            with pytest.raises(ValueError):
                t.append(NOTE="x")
    assert not (tmp_path / "notes.dbt").exists()
    with _quiet_open(path) as t:
        assert [r["ID"] for r in t] == [1, 2]


def _quiet_open(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return veldadb.open(path, memo_missing="ignore")


def _table_bytes(tmp_path):
    path = tmp_path / "ok.dbf"
    veldadb.create(path, [("NAME", "C", 10), ("AGE", "N", 3)]).close()
    return path, bytearray(path.read_bytes())


@pytest.mark.parametrize("patch, reason", [
    ({0: 0x41}, "byte 0 (the version) is 0x41"),
    ({"cut": 20}, "the file has 20 bytes, fewer than the 32 of a table header"),
])
def test_damaged_header_names_the_byte(tmp_path, patch, reason):
    path, raw = _table_bytes(tmp_path)
    for offset, value in patch.items():
        if offset == "cut":
            del raw[value:]
        else:
            raw[offset] = value
    path.write_bytes(bytes(raw))
    with pytest.raises(veldadb.VeldadbError) as info:
        veldadb.open(path)
    assert info.value.reason.startswith(reason), info.value
    assert reason in str(info.value)


def test_open_failures_in_words(tmp_path):
    path, _ = _table_bytes(tmp_path)
    with pytest.raises(veldadb.TableNotFoundError) as info:
        veldadb.open(tmp_path / "nodir" / "x.dbf")
    assert info.value.reason == f"no such directory: {tmp_path / 'nodir'}"
    (tmp_path / "dir.dbf").mkdir()
    with pytest.raises(veldadb.VeldadbError) as info:
        veldadb.open(tmp_path / "dir.dbf")
    assert "is a directory" in info.value.reason
    with veldadb.open(path, exclusive=True):
        with pytest.raises(veldadb.TableInUseError) as info:
            veldadb.open(path)
    assert info.value.code == 57 and "in use" in info.value.reason
    with veldadb.open(path) as t:
        with pytest.raises(veldadb.TableNotFoundError) as info:
            t.use_indexes(tmp_path / "none.ntx")
    assert info.value.code == 12 and info.value.reason.startswith("no such file")
