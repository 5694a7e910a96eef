"""The package's version: the version of the library it was built with.

``cmake --install`` records it in ``_installed.py`` and a pip build in
``_built.py``; in a source tree it is read from the project's CMakeLists.txt.
"""

import re
from pathlib import Path


def _from_cmake(path):
    try:
        text = path.read_text(encoding="utf-8")
    except OSError:
        return None
    m = re.search(r"project\s*\(\s*veldadb\s+VERSION\s+([0-9][0-9.]*)", text, re.IGNORECASE)
    return m.group(1) if m else None


def _find():
    try:
        from ._installed import VERSION
        return VERSION
    except ImportError:
        pass
    try:
        from ._built import VERSION
        return VERSION
    except ImportError:
        pass
    found = _from_cmake(Path(__file__).resolve().parent.parent.parent / "CMakeLists.txt")
    if found:
        return found
    from ._lib import library_version
    return library_version or "0+unknown"


__version__ = _find()
