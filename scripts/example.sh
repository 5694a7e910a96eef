#!/bin/sh
# Builds the library, the veldadb tool and example_hello, then runs the main job:
# examples/orders.sh in a fresh temporary directory.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/setup.sh" >/dev/null
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" --target veldadb_tool example_hello >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
VELDADB="$ROOT/build/veldadb" WORK="$WORK" sh "$ROOT/examples/orders.sh"
