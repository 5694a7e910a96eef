#!/bin/sh
# Builds and runs the foreign-call module's tests standalone, in a release
# build and under AddressSanitizer + UndefinedBehaviorSanitizer.
# Build trees go to ${BUILD_ROOT:-/tmp/build_ffi}.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=${BUILD_ROOT:-/tmp/build_ffi}

cmake -S "$here" -B "$root/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/release" -j 4
"$root/release/test_foreign_call"

cmake -S "$here" -B "$root/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVDB_SANITIZE=ON >/dev/null
cmake --build "$root/sanitize" -j 4
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$root/sanitize/test_foreign_call"
