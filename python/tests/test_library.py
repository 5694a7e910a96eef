"""Where the module finds libveldadb.so."""
import os
import subprocess
import sys
from pathlib import Path

import veldadb
from veldadb import _lib

PACKAGE_ROOT = Path(__file__).resolve().parent.parent


def test_search_order(monkeypatch):
    if os.environ.get("VELDADB_LIBRARY"):
        assert veldadb.library_path == os.environ["VELDADB_LIBRARY"]
    monkeypatch.setenv("VELDADB_LIBRARY", "/some/where/libveldadb.so")
    assert list(_lib._candidates()) == ["/some/where/libveldadb.so"]
    monkeypatch.delenv("VELDADB_LIBRARY")
    candidates = list(_lib._candidates())
    assert candidates[0] == str(PACKAGE_ROOT.parent / "build" / "libveldadb.so")
    assert candidates[-1] == "libveldadb.so"


def test_a_named_library_that_is_missing_is_not_replaced_by_another(tmp_path):
    env = dict(os.environ, VELDADB_LIBRARY=str(tmp_path / "libveldadb.so"),
               PYTHONPATH=str(PACKAGE_ROOT))
    run = subprocess.run([sys.executable, "-c", "import veldadb"], env=env,
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert "ImportError" in run.stderr and str(tmp_path) in run.stderr
