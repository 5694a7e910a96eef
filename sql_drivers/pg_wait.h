// Waiting for a PostgreSQL server with a bound: every read of a result
// waits at most the read timeout, so a server that stops answering (a
// paused or hung process; its kernel still accepts the connection) ends the
// call with an error instead of blocking the host forever.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace vdb::sqldrv {

enum class PgWait { kReady, kTimeout, kBroken };
// Waits until PQgetResult will not block; kTimeout with `error` set when
// the server did not answer within the read timeout (the connection is
// unusable after it), kBroken when the connection failed.
PgWait pg_wait(PGconn *conn, std::string &error);
// PQgetResult after pg_wait; null at the end of the results, and on a
// timeout or a failed connection (then `failed` is set and `error` holds
// the text; the caller treats the connection as lost).
PGresult *pg_next_result(PGconn *conn, bool &failed, std::string &error);
// Sends all queued output (COPY data), bounded by the read timeout.
bool pg_flush(PGconn *conn, std::string &error);

// What a connection differs in between the SQL areas and the bulk copy.
struct PgSession {
    const char *encoding;       // client_encoding
    const char *options;        // the server options (DateStyle, ...)
    bool user_timeout = false;  // tcp_user_timeout of 60 s as well
};
// Connects to `server` ("host", "host:port" or a socket directory) with the
// keys given as keys, never as a connection string, and keepalives; null
// with `error` set when it fails.
PGconn *pg_connect(const std::string &server, const std::string &user, const std::string &password,
                   const std::string &database, const PgSession &session, std::string &error);

}  // namespace vdb::sqldrv
