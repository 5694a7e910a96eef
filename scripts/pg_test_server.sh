#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the SQL driver tests.
#
#   pg_test_server.sh run CMD [ARGS...]   start, run CMD with the cluster's
#                                         environment, stop and remove it
#                                         (also when CMD fails or is killed);
#                                         exits with CMD's status
#   pg_test_server.sh start               start; prints the export lines
#   pg_test_server.sh stop DIR            stop the cluster in DIR, remove DIR
#   source pg_test_server.sh              defines pg_test_start / pg_test_stop
#
# The cluster lives in a new directory /tmp/vdbpg.XXXXXX (short, so that it
# fits the engine's 31-character SQL server text). It listens only on a Unix
# socket in that directory (listen_addresses = '', no TCP), trusts local
# connections and has the superuser "vdb" and the database "vdbtest". The
# server refuses to run as root, so when this script runs as root the
# cluster belongs to the system user vdbpg (created when missing).
#
# Environment given to CMD (and printed by start):
#   VDB_PG_DIR          the directory (socket directory; data in DIR/data)
#   PGHOST PGPORT PGUSER PGDATABASE   for libpq and psql
#   VDB_PG_STOP         command that stops the server (the cluster stays)
#   VDB_PG_START        command that starts it again

pg_test__bin() {
    local d
    for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then echo "$d"; return 0; fi
    done
    echo "pg_test_server: no PostgreSQL server found in /usr/lib/postgresql/*/bin (apt-get install postgresql)" >&2
    return 1
}

# Runs a command as the cluster's owner.
pg_test__as_owner() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u vdbpg -- "$@"
    else
        "$@"
    fi
}

pg_test_start() {
    local bin dir port=5432
    bin=$(pg_test__bin) || return 1
    if [ "$(id -u)" = 0 ] && ! id vdbpg >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin vdbpg || return 1
    fi
    dir=$(mktemp -d /tmp/vdbpg.XXXXXX) || return 1
    export VDB_PG_DIR="$dir"  # known at once, so a stop during the start finds it
    chmod 755 "$dir"
    [ "$(id -u)" = 0 ] && chown vdbpg "$dir"
    if ! pg_test__as_owner "$bin/initdb" -D "$dir/data" -U vdb --auth=trust -E UTF8 --locale=C.UTF-8 \
            >"$dir/initdb.log" 2>&1; then
        cat "$dir/initdb.log" >&2
        rm -rf "$dir"
        return 1
    fi
    cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$dir'
port = $port
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    if ! pg_test__as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
        cat "$dir/server.log" >&2
        pg_test_stop "$dir"
        return 1
    fi
    if ! pg_test__as_owner "$bin/createdb" -h "$dir" -p "$port" -U vdb vdbtest; then
        pg_test_stop "$dir"
        return 1
    fi
    local owner=""
    [ "$(id -u)" = 0 ] && owner="runuser -u vdbpg -- "
    export VDB_PG_DIR="$dir" PGHOST="$dir" PGPORT="$port" PGUSER=vdb PGDATABASE=vdbtest
    export VDB_PG_STOP="${owner}$bin/pg_ctl -D $dir/data -m fast -w stop"
    export VDB_PG_START="${owner}$bin/pg_ctl -D $dir/data -l $dir/server.log -w -t 60 start"
}

pg_test_stop() {
    local dir=${1:-${VDB_PG_DIR:-}} bin
    [ -n "$dir" ] && [ -d "$dir" ] || return 0
    case "$dir" in /tmp/vdbpg.*) ;; *) echo "pg_test_server: refusing to remove $dir" >&2; return 1 ;; esac
    bin=$(pg_test__bin) || bin=""
    if [ -n "$bin" ] && [ -f "$dir/data/postmaster.pid" ]; then
        pg_test__as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    # Server processes that are still exiting may write a last file.
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$dir" 2>/dev/null
        [ -e "$dir" ] || return 0
        sleep 0.5
    done
    echo "pg_test_server: could not remove $dir" >&2
    return 1
}

# Executed rather than sourced: the command line interface.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -u
    case "${1:-}" in
        run)
            shift
            VDB_PG_DIR=""
            trap 'pg_test_stop "$VDB_PG_DIR"' EXIT
            trap 'exit 130' INT TERM
            pg_test_start || exit 1
            # CMD runs as a child waited for, so a signal to this script
            # ends it and still removes the cluster.
            "$@" &
            child=$!
            trap 'kill "$child" 2>/dev/null; wait "$child" 2>/dev/null; exit 130' INT TERM
            wait "$child"
            exit $?
            ;;
        start)
            pg_test_start || exit 1
            for v in VDB_PG_DIR PGHOST PGPORT PGUSER PGDATABASE VDB_PG_STOP VDB_PG_START; do
                printf 'export %s=%q\n' "$v" "${!v}"
            done
            ;;
        stop)
            pg_test_stop "${2:-}"
            ;;
        *)
            echo "usage: $0 run CMD [ARGS...] | start | stop DIR" >&2
            exit 2
            ;;
    esac
fi
