#!/usr/bin/env bash
# Runs bench_pg_fdw: installs the built veldadb_fdw into the local PostgreSQL
# 15 (as root), starts a throw-away cluster (scripts/pg_test_server.sh) with
# ogr_fdw available, and prints the timings and ratios.
#
#   bench/pg_fdw_bench.sh [BUILD_DIR] [RECORDS]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 2
records=${2:-100000}
[ -x "$build/bench/bench_pg_fdw" ] || { echo "pg_fdw_bench: $build/bench/bench_pg_fdw not built" >&2; exit 2; }
cmake --install "$build" --component veldadb_fdw >/dev/null || { echo "pg_fdw_bench: cannot install the wrapper (run as root)" >&2; exit 1; }
work=$(mktemp -d /tmp/vdbfdw.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/lib" "$work/data"
chmod 777 "$work/data"
cp -P "$build"/libveldadb.so* "$work/lib/"
export LD_LIBRARY_PATH="$work/lib" VDB_FDW_DATA="$work/data"
bash "$here/../scripts/pg_test_server.sh" run "$build/bench/bench_pg_fdw" "$records"
