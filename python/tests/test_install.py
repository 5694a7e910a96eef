"""Installing the package: pip into a fresh virtual environment, and
cmake --install into a prefix, each imported from another directory."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parent.parent          # python/
SOURCE_ROOT = PACKAGE_ROOT.parent
BUILD_DIR = os.environ.get("VELDADB_BUILD_DIR")


def _project_version():
    text = (SOURCE_ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(veldadb VERSION ([0-9.]+)", text).group(1)


PROBE = """
import sys, veldadb
t = veldadb.create("probe.dbf", [("N", "N", 3)], overwrite=True)
t.append(N=7)
assert [r["N"] for r in t] == [7]
t.close()
print(veldadb.__file__)
print(veldadb.__version__)
print(veldadb.library_path)
"""


def _clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VELDADB_LIBRARY", "PYTHONHOME")}
    env.update(extra)
    return env


def test_pip_install_into_a_fresh_virtual_environment(tmp_path):
    # Debian's setuptools and wheel build the package (no network), so the
    # environment sees the system's packages; the package itself is new.
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"no venv module (python3-venv): {made.stderr.strip()}")
    build_copy = tmp_path / "src"
    # Build from a copy so the source tree gets no build/ or egg-info.
    shutil.copytree(SOURCE_ROOT / "python", build_copy / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    shutil.copy(SOURCE_ROOT / "CMakeLists.txt", build_copy / "CMakeLists.txt")
    pip = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "-q",
                          "--no-index", "--no-build-isolation", str(build_copy / "python")],
                         capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    run = subprocess.run([str(venv / "bin" / "python"), "-c", PROBE], cwd=elsewhere,
                         env=_clean_env(VELDADB_LIBRARY=os.path.abspath(os.environ["VELDADB_LIBRARY"])),
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    where, version, _ = run.stdout.split("\n")[:3]
    assert Path(where).is_relative_to(venv)
    assert version == _project_version()
    meta = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import importlib.metadata as m; print(m.version('veldadb'))"],
                          cwd=elsewhere, capture_output=True, text=True, env=_clean_env())
    assert meta.stdout.strip() == _project_version()


@pytest.mark.skipif(not BUILD_DIR, reason="VELDADB_BUILD_DIR not set (run_tests.sh sets it)")
def test_cmake_install_finds_its_library_without_the_variable(tmp_path):
    if shutil.which("cmake") is None:
        pytest.skip("no cmake")
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    packages = list(prefix.glob("**/veldadb/_installed.py"))
    assert len(packages) == 1, done.stdout
    site = packages[0].parent.parent
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    run = subprocess.run([sys.executable, "-c", PROBE], cwd=elsewhere,
                         env=_clean_env(PYTHONPATH=str(site)), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    where, version, library = run.stdout.split("\n")[:3]
    assert Path(where).is_relative_to(prefix) and Path(library).is_relative_to(prefix)
    assert version == _project_version()
    # The prefix may move: the package names the library relative to itself.
    moved = tmp_path / "moved"
    prefix.rename(moved)
    run = subprocess.run([sys.executable, "-c", PROBE], cwd=elsewhere,
                         env=_clean_env(PYTHONPATH=str(moved / site.relative_to(prefix))),
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert Path(run.stdout.split("\n")[2]).is_relative_to(moved)
