#!/usr/bin/env bash
# Builds libveldadb_sql.so and its tests outside the main build and runs the
# tests against SQLite and a throw-away PostgreSQL cluster.
#
#   staging/sql_drivers/build.sh [--sanitize] [--bench]
#
# The engine library comes from VELDADB_LIBRARY when set; otherwise the
# committed tree (git HEAD) is built into $BUILD/engine first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
BUILD=${BUILD:-/tmp/build_sql_drivers}
sanitize=OFF bench=0
for a in "$@"; do
    case "$a" in
        --sanitize) sanitize=ON ;;
        --bench) bench=1 ;;
        *) echo "unknown option $a" >&2; exit 2 ;;
    esac
done
suffix=$([ "$sanitize" = ON ] && echo _asan || echo "")
if [ -z "${VELDADB_LIBRARY:-}" ]; then
    src="$BUILD/engine_src"
    rm -rf "$src" && mkdir -p "$src"
    git -C "$repo" archive HEAD | tar -x -C "$src"
    cmake -S "$src" -B "$BUILD/engine$suffix" -DVDB_BENCH=OFF -DVDB_SANITIZE=$sanitize >/dev/null
    cmake --build "$BUILD/engine$suffix" --target veldadb -j 4 >/dev/null
    VELDADB_LIBRARY="$BUILD/engine$suffix/libveldadb.so"
fi
cmake -S "$here" -B "$BUILD/sql$suffix" -DVELDADB_LIBRARY="$VELDADB_LIBRARY" -DVDB_SANITIZE=$sanitize \
    -DVELDADB_INCLUDE_DIR="$repo/include" >/dev/null
cmake --build "$BUILD/sql$suffix" -j 4
"$here/scripts/pg_test_server.sh" run "$BUILD/sql$suffix/test_sql_drivers"
if [ "$bench" = 1 ] && [ -x "$BUILD/sql$suffix/bench_sql_read" ]; then
    "$here/scripts/pg_test_server.sh" run "$BUILD/sql$suffix/bench_sql_read"
fi
