#!/bin/sh
# Builds and runs the picture/OLE record codecs standalone:
#   build.sh            release build + tests, sanitized build + tests
#   build.sh fuzz [s]   also runs the fuzz target for s seconds (default 60)
# Build trees go to ${BUILD_ROOT:-/tmp/build_pictures}. The implode/explode
# sources come from ../compress.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=${BUILD_ROOT:-/tmp/build_pictures}

cmake -S "$here" -B "$root/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/release" -j 4
"$root/release/test_pictures"
[ ! -x "$root/release/test_pictures_ole_layer" ] || "$root/release/test_pictures_ole_layer"

cmake -S "$here" -B "$root/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVDB_SANITIZE=ON >/dev/null
cmake --build "$root/sanitize" -j 4
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$root/sanitize/test_pictures"
[ ! -x "$root/sanitize/test_pictures_ole_layer" ] || "$root/sanitize/test_pictures_ole_layer"

case "${1:-}" in
fuzz)
  CXX=clang++ cmake -S "$here" -B "$root/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVDB_FUZZ=ON >/dev/null
  cmake --build "$root/fuzz" -j 4 --target fuzz_picture_decode
  mkdir -p "$root/fuzz/corpus"
  "$root/fuzz/fuzz_picture_decode" -max_total_time="${2:-60}" -max_len=16384 "$root/fuzz/corpus"
  ;;
esac
