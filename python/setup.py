"""The version of the package is the library's: the project() line of the
CMakeLists.txt of the source tree this folder belongs to. The build records
it in veldadb/_built.py, so the installed package knows it."""

import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def library_version():
    cmake = HERE.parent / "CMakeLists.txt"
    text = cmake.read_text(encoding="utf-8") if cmake.is_file() else ""
    m = re.search(r"project\s*\(\s*veldadb\s+VERSION\s+([0-9][0-9.]*)", text, re.IGNORECASE)
    if m:
        return m.group(1)
    built = HERE / "veldadb" / "_built.py"            # an unpacked source archive
    if built.is_file():
        return re.search(r'VERSION = "([^"]+)"', built.read_text()).group(1)
    raise SystemExit(f"no project(veldadb VERSION ...) in {cmake}")


VERSION = library_version()


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "veldadb" / "_built.py"
        target.write_text(f'VERSION = "{VERSION}"\n', encoding="utf-8")


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})
