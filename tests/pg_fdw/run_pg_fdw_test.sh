#!/usr/bin/env bash
# Installs the built veldadb_fdw into the local PostgreSQL 15 (cmake --install
# of its component, as root), starts a throw-away cluster as an unprivileged
# user on a Unix socket (scripts/pg_test_server.sh) and runs the test binary
# against it; the cluster and the table directory are removed afterwards.
#
#   run_pg_fdw_test.sh BUILD_DIR SOURCE_DIR LIBVELDADB TEST_BINARY [SANITIZED]
#
# SANITIZED (1 in a build with -DVDB_SANITIZE=ON): skipped before anything
# is installed. An instrumented module cannot load into the uninstrumented
# server, and the server does not start with the runtimes preloaded.
#
# Exits 77 (skipped) when the server's directories cannot be written.
set -u
build=$1 src=$2 lib=$3 test=$4 sanitized=${5:-0}
if [ "$sanitized" = 1 ]; then
    echo "pg_fdw: a sanitized build's wrapper cannot load into the server (skipped)"
    exit 77
fi
pkglibdir=$(pg_config --pkglibdir 2>/dev/null) || { echo "pg_fdw: no pg_config (skipped)"; exit 77; }
sharedir=$(pg_config --sharedir)
if [ ! -w "$pkglibdir" ] || [ ! -w "$sharedir/extension" ]; then
    echo "pg_fdw: $pkglibdir is not writable: run as root to install the wrapper (skipped)"
    exit 77
fi
cmake --install "$build" --component veldadb_fdw >/dev/null || exit 1

# The server runs as another user: the engine library and the tables live in a
# directory it can read (and, for the tables, write).
work=$(mktemp -d /tmp/vdbfdw.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/lib" "$work/data"
chmod 777 "$work/data"
cp -P "$(dirname "$lib")"/libveldadb.so* "$work/lib/" || exit 1
# The wrapper's RUNPATH names the install prefix; the server takes the engine
# of this build instead.
export LD_LIBRARY_PATH="$work/lib"
export VDB_FDW_DATA="$work/data"
bash "$src/scripts/pg_test_server.sh" run "$test"
