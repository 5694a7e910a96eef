#!/usr/bin/env bash
# Runs the Python module's tests against the libveldadb.so of a build
# directory. Usage: python/run_tests.sh BUILD_DIR
# Exits 0 only when the tests ran and passed (no tests collected is a failure).
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR (the directory holding libveldadb.so)" >&2
  exit 2
fi
build_dir=$(cd "$1" 2>/dev/null && pwd) || { echo "$0: no directory $1" >&2; exit 2; }
library="$build_dir/libveldadb.so"
if [ ! -f "$library" ]; then
  echo "$0: $library not found" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

# Debian's interpreter carries python3-pytest and the python3-dbf peer.
python=""
for candidate in ${PYTHON:-} /usr/bin/python3 python3; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c "import pytest" 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "$0: no python3 with pytest (Debian package python3-pytest)" >&2
  exit 2
fi

export VELDADB_LIBRARY="$library"
# The installation tests install this build (cmake --install) and the
# package (pip) into temporary places.
export VELDADB_BUILD_DIR="$build_dir"
export PYTHONDONTWRITEBYTECODE=1
# A library built with AddressSanitizer needs its runtime loaded before the
# interpreter; the interpreter's own allocations at exit are not leaks of ours.
runtimes=$(ldd "$library" 2>/dev/null | awk '/lib(a|ub)san\.so/ {print $3}' | tr '\n' ' ')
if [ -n "${runtimes// /}" ]; then
  export LD_PRELOAD="$runtimes${LD_PRELOAD:+ $LD_PRELOAD}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
cd "$here"
"$python" -m pytest -q -p no:cacheprovider tests
status=$?
if [ $status -eq 5 ]; then
  echo "$0: no tests were collected" >&2
  exit 1
fi
exit $status
