#!/bin/sh
# Builds the library, the veldadb tool and example_hello in a build folder of
# their own (build-example/, or $VDB_EXAMPLE_BUILD), never touching build/,
# then runs the main job: examples/orders.sh in a fresh temporary directory.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VDB_EXAMPLE_BUILD:-$ROOT/build-example}
bash "$ROOT/scripts/setup.sh" >/dev/null
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVDB_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" --target veldadb_tool example_hello >/dev/null
echo "veldadb: built as $BUILD/veldadb (the main job runs in a temporary directory)" >&2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
VELDADB="$BUILD/veldadb" WORK="$WORK" sh "$ROOT/examples/orders.sh"
