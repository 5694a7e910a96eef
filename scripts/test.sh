#!/usr/bin/env bash
# Checks the layering of src/ (include graph, weak symbols, internal calls of
# exports; the built objects' symbols are checked by CTest's symbol_layering);
# builds and runs every test twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer; then runs the fuzz
# targets for a short, fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS=$(nproc)
status=0

echo "== layering of src/ =="
python3 scripts/check_includes.py || status=1

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS") || status=1
}

echo "== normal build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash python/run_tests.sh build || status=1
echo "== sanitizer build (address, undefined) =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVDB_SANITIZE=ON -DVDB_BENCH=OFF
bash python/run_tests.sh build-asan || status=1

if command -v clang++ >/dev/null; then
  echo "== fuzz targets =="
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=1
fi
exit $status
