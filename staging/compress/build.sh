#!/bin/sh
# Builds and runs the implode/explode module standalone:
#   build.sh            release build + tests, sanitized build + tests
#   build.sh fuzz [s]   also runs the fuzz target for s seconds (default 60)
#   build.sh bench      also runs the benchmark
# Build trees go to ${BUILD_ROOT:-/tmp/build_compress}.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=${BUILD_ROOT:-/tmp/build_compress}

cmake -S "$here" -B "$root/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/release" -j 4
"$root/release/test_implode"

cmake -S "$here" -B "$root/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVDB_SANITIZE=ON -DVDB_BENCH=OFF >/dev/null
cmake --build "$root/sanitize" -j 4
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$root/sanitize/test_implode"

case "${1:-}" in
fuzz)
  CXX=clang++ cmake -S "$here" -B "$root/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVDB_FUZZ=ON >/dev/null
  cmake --build "$root/fuzz" -j 4 --target fuzz_explode
  mkdir -p "$root/fuzz/corpus"
  "$root/fuzz/fuzz_explode" -max_total_time="${2:-60}" -max_len=8192 "$root/fuzz/corpus"
  ;;
bench)
  "$root/release/bench_compress"
  ;;
esac
