// The PostgreSQL backend: one libpq connection per channel. Queries stream
// in single-row mode, so a large result is never held whole in memory;
// commands run with PQexecParams, every value a text parameter whose type
// the server infers from the column.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "pg_wait.h"

namespace vdb::sqldrv {

namespace {

// Type ids as PQftype returns them. They are fixed numbers of the server's catalog, so no lookup
// is needed; an id outside this list ends in the default branch of map_type.
enum : Oid {
    kBool = 16, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
    kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700, kUuid = 2950
};

// mod is the type modifier, -1 when the column declares no size. Integer widths fit the longest
// text of the type: -32768 takes 6 characters, -2147483648 takes 11.
Column map_type(const char *name, Oid type, int mod) {
    Column c;
    c.name = name ? name : "";
    switch (type) {
        case kBool: c.type = 'L'; c.length = 1; break;
        case kInt2: c.type = 'N'; c.length = 6; break;
        case kInt4: c.type = 'N'; c.length = 11; break;
        case kInt8: c.type = 'N'; c.length = 20; break;
        case kOid: c.type = 'N'; c.length = 10; break;
        case kNumeric:
            // The modifier of a numeric is (precision << 16 | scale) + 4. NUMERIC(10,2) arrives as
            // 655366, gives p = 10 and s = 2, and gets width 12: ten digits, a sign and a decimal
            // point. With no declared size, more than 30 digits or a scale above the precision,
            // the column becomes 'R' instead.
            if (mod >= 4) {
                int p = ((mod - 4) >> 16) & 0xFFFF, s = (mod - 4) & 0xFFFF;
                if (p > 0 && s <= p && p <= 30) {
                    c.type = 'N';
                    c.length = uint32_t(p + 1 + (s > 0 ? 1 : 0));
                    c.decimals = uint16_t(s);
                    break;
                }
            }
            c.type = 'R'; c.length = 8;
            break;
        case kFloat4:
        case kFloat8: c.type = 'R'; c.length = 8; break;
        case kDate: c.type = 'D'; c.length = 8; break;
        case kBpchar:
        case kVarchar:
            c.type = 'C';
            // The modifier is the declared length plus 4: VARCHAR(40) arrives as 44 and gives 40.
            // No length, or one above 65535, gives 254.
            c.length = mod > 4 && mod - 4 <= 65535 ? uint32_t(mod - 4) : 254;
            break;
        case kName: c.type = 'C'; c.length = 63; break;
        case kTime: c.type = 'C'; c.length = 15; break;
        // 26 characters hold YYYY-MM-DD HH:MM:SS.ffffff; the type with a time zone gets six more
        // for an offset such as +05:30.
        case kTimestamp: c.type = 'C'; c.length = 26; break;
        case kTimestamptz: c.type = 'C'; c.length = 32; break;
        case kUuid: c.type = 'C'; c.length = 36; break;
        default: c.type = 'C'; c.length = 254; break;
    }
    return c;
}

// The cell is a view into r, not a copy, so it must be used before PQclear(r). NULL leaves the
// cell as constructed, while an empty string gets kind Text with size 0.
Cell cell_of(const PGresult *r, int row, int k) {
    Cell c;
    if (PQgetisnull(r, row, k)) return c;
    c.kind = Cell::Text;
    c.text = PQgetvalue(r, row, k);
    c.size = size_t(PQgetlength(r, row, k));
    return c;
}

// The server's message without the position lines libpq adds: the primary
// text and, when the server gave one, its detail.
std::string error_of(const PGresult *r, PGconn *conn) {
    if (!r) return PQerrorMessage(conn);
    const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    // Errors that libpq raises itself carry no server fields, so its whole message is used.
    if (!primary) return PQresultErrorMessage(r);
    std::string s = primary;
    if (const char *detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) s += std::string(" (") + detail + ")";
    return s;
}

}  // namespace

PgWait pg_wait(PGconn *conn, std::string &error) {
    using clock = std::chrono::steady_clock;
    const int32_t limit = read_timeout_ms();
    // A result already in libpq's buffer needs no read (drains of a long
    // result take rows from the buffer without a system call each).
    if (!PQisBusy(conn)) return PgWait::kReady;
    // Set once per call, so neither an interrupted poll nor partial data extends the wait. Each
    // call starts a new limit: it bounds the wait for one result, not for a whole query.
    const auto end = clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        // PQisBusy reads nothing from the socket, so input has to be consumed first. Doing this
        // before the clock is checked lets a result that arrived at the last moment still count.
        if (!PQconsumeInput(conn)) {
            error = PQerrorMessage(conn);
            return PgWait::kBroken;
        }
        if (!PQisBusy(conn)) return PgWait::kReady;
        // poll takes -1 as no limit, which is what a read timeout of zero or less leads to.
        int wait = -1;
        if (limit > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) {
                char b[160];
                std::snprintf(b, sizeof b,
                              "the PostgreSQL server did not answer within %.1f s (read timeout); the connection is closed",
                              limit / 1000.0);
                error = b;
                return PgWait::kTimeout;
            }
            wait = int(left);
        }
        pollfd p{PQsocket(conn), POLLIN, 0};
        // A signal or an expired poll is not a failure here: the loop looks for input again and
        // works out the time left anew.
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            error = "waiting for the PostgreSQL server failed";
            return PgWait::kBroken;
        }
    }
}

PGresult *pg_next_result(PGconn *conn, bool &failed, std::string &error) {
    failed = false;
    if (pg_wait(conn, error) != PgWait::kReady) {
        // A timeout or a connection that failed: no result will come (libpq
        // would hand out the same error without end).
        failed = true;
        return nullptr;
    }
    // Null here is the ordinary end of the results, and failed stays false.
    return PQgetResult(conn);
}

bool pg_flush(PGconn *conn, std::string &error) {
    using clock = std::chrono::steady_clock;
    const int32_t limit = read_timeout_ms();
    // Progress does not renew the deadline: all queued output has to leave within one read
    // timeout.
    const auto end = clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        int rc = PQflush(conn);
        if (rc == 0) return true;
        if (rc < 0) {
            error = PQerrorMessage(conn);
            return false;
        }
        int wait = -1;
        if (limit > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) {
                error = "the PostgreSQL server took no data within the read timeout; the connection is closed";
                return false;
            }
            wait = int(left);
        }
        // Waits for input as well, because a server blocked on sending its own messages may take
        // no more data until they are read; waiting for POLLOUT alone could then stall both sides.
        pollfd p{PQsocket(conn), POLLIN | POLLOUT, 0};
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            error = "waiting for the PostgreSQL server failed";
            return false;
        }
        if ((p.revents & POLLIN) && !PQconsumeInput(conn)) {
            error = PQerrorMessage(conn);
            return false;
        }
    }
}

namespace {

// Keeps a query one row ahead: run_query sends it and advance() puts the first row into row_, then
// fetch stores that row and advances again. running_ stays true until the null that ends the
// results is read; until then libpq takes no other statement, so exec refuses and drop() drains.
// dead_ marks a connection whose read failed, which usable() resets before the next statement. The
// object owns conn_ and row_.
class PostgresBackend final : public Backend {
public:
    explicit PostgresBackend(PGconn *c) : Backend(Kind::Postgres), conn_(c) {}
    ~PostgresBackend() override {
        // Has to come before PQfinish, since draining needs the connection and PQfinish does not
        // free row_.
        drop();
        PQfinish(conn_);
    }

    // Returns 1 when a first row is ready and 0 for an empty result as well as for an error; after
    // an empty result columns() is still filled.
    int32_t run_query(const std::string &sql) override {
        drop();
        if (!usable()) return 0;
        // Sent this way even without parameters, a text may hold one statement only; the server
        // refuses "SELECT 1; SELECT 2".
        if (!PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
            report(PQerrorMessage(conn_));
            return 0;
        }
        running_ = true;
        // Has to follow the send directly, before any result is read; otherwise libpq gathers the
        // whole result in memory.
        PQsetSingleRowMode(conn_);
        advance();
        return row_ ? 1 : 0;
    }

    const std::vector<Column> &columns() const override { return columns_; }
    bool has_row() const override { return row_ != nullptr; }

    int32_t fetch(const FieldTable &fields, uint8_t *slot) override {
        if (!row_) return 0;
        begin_row(slot);
        int n = PQnfields(row_);
        // Columns and fields are paired by position, and a surplus on either side is ignored. The
        // cells point into row_, so it is cleared only after this loop.
        for (size_t k = 0; k < fields.size() && int(k) < n; ++k) store_cell(slot, fields[k], cell_of(row_, 0, int(k)), false);
        PQclear(row_);
        row_ = nullptr;
        // An error met while reading ahead is reported now, although this call still returns 1 for
        // the row it has stored.
        advance();
        return 1;
    }

    void drop() override {
        if (row_) PQclear(row_);
        row_ = nullptr;
        if (running_ && dead_) running_ = false;
        if (running_) {
            // Stop a result the server is still sending, then read what is left
            // (a lost connection has nothing left to send).
            if (PGcancel *cancel = PQstatus(conn_) == CONNECTION_OK ? PQgetCancel(conn_) : nullptr) {
                char buf[256];
                PQcancel(cancel, buf, sizeof buf);
                PQfreeCancel(cancel);
            }
            bool timed_out = false;
            std::string error;
            while (PGresult *r = pg_next_result(conn_, timed_out, error)) PQclear(r);
            // Results may still be unread on this connection, so it cannot take another statement
            // and is reset before its next use.
            if (timed_out) dead_ = true;
            running_ = false;
        }
        // describe() fills the list only while it is empty, so columns left here would be taken
        // for those of the next query.
        columns_.clear();
    }

    std::string placeholder(size_t n) const override {
        std::string s = "$";
        s += std::to_string(n);
        return s;
    }
    bool fold_names() const override { return true; }
    // Agrees with the WIN1252 client encoding that open_postgres asks for.
    bool text_is_utf8() const override { return false; }

    bool exec(const std::string &sql, const std::vector<Param> &params, int64_t *changed,
              std::vector<OwnedRow> *rows) override {
        // The unread rows belong to run_query, and they would have to be read away before libpq
        // took this statement.
        if (running_) {
            report("the SQL channel is busy with a query; commands need the second channel");
            return false;
        }
        if (!usable()) return false;
        // Sized once and never grown, so the pointers that values takes from texts stay valid
        // until the statement is sent.
        std::vector<std::string> texts(params.size());
        std::vector<const char *> values(params.size());
        for (size_t k = 0; k < params.size(); ++k) {
            const Param &p = params[k];
            char buf[64];
            switch (p.kind) {
                // libpq reads a null pointer as SQL NULL; continue skips the line below, which
                // would turn it into an empty string.
                case Param::Null: values[k] = nullptr; continue;
                case Param::Int: texts[k] = std::to_string(p.i); break;
                case Param::Bool: texts[k] = p.i ? "true" : "false"; break;
                case Param::Real:
                    if (!p.text.empty()) texts[k] = p.text;  // the number as written
                    else {
                        // The shortest text that reads back as the same double.
                        texts[k].assign(buf, size_t(std::to_chars(buf, buf + sizeof buf, p.d).ptr - buf));
                    }
                    break;
                default: texts[k] = p.text; break;
            }
            values[k] = texts[k].c_str();
        }
        PGresult *r = nullptr;
        if (!PQsendQueryParams(conn_, sql.c_str(), int(params.size()), nullptr, values.data(), nullptr, nullptr, 0)) {
            report(PQerrorMessage(conn_));
            return false;
        }
        if (!last_result(r)) return false;
        ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            report(error_of(r, conn_));
            PQclear(r);
            return false;
        }
        if (changed) {
            // The count comes as text and is empty for commands without one, such as CREATE TABLE;
            // the number of rows returned is used then, 0 for such a command.
            const char *t = PQcmdTuples(r);
            *changed = t && *t ? std::atoll(t) : PQntuples(r);
        }
        if (rows) {
            int n = PQnfields(r);
            for (int i = 0; i < PQntuples(r); ++i) {
                OwnedRow row;
                for (int k = 0; k < n; ++k) {
                    row.names.emplace_back(PQfname(r, k));
                    OwnedCell o;
                    Cell c = cell_of(r, i, k);
                    o.kind = c.kind;
                    if (c.text) o.text.assign(c.text, c.size);
                    row.cells.push_back(std::move(o));
                }
                rows->push_back(std::move(row));
            }
        }
        PQclear(r);
        return true;
    }

    bool begin() override { return simple("BEGIN"); }
    bool commit() override { return simple("COMMIT"); }
    void rollback() override {
        // Sends nothing when no transaction is open. A lost connection is not opened again just
        // for this, as the server rolls back when the session ends.
        if (!dead_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) simple("ROLLBACK");
    }

private:
    // A connection lost since the last call is opened again once (bounded by
    // connect_timeout); false with the server's text when that fails.
    bool usable() {
        // After a read timeout the connection is opened again (bounded by
        // connect_timeout), as after a lost one.
        if (!dead_ && PQstatus(conn_) == CONNECTION_OK) return true;
        // PQreset connects anew with the same parameters, encoding and options included. If that
        // fails, PQstatus stays bad and the next call tries again.
        dead_ = false;
        PQreset(conn_);
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        report(PQerrorMessage(conn_));
        return false;
    }

    bool simple(const char *sql) {
        if (!usable()) return false;
        if (!PQsendQuery(conn_, sql)) {
            report(PQerrorMessage(conn_));
            return false;
        }
        PGresult *r = nullptr;
        if (!last_result(r)) return false;
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) report(error_of(r, conn_));
        PQclear(r);
        return ok;
    }

    // The last result of a statement sent (as PQexec keeps it), each read
    // bounded by the read timeout; false with the text reported on a
    // timeout, which leaves the connection closed for good.
    bool last_result(PGresult *&out) {
        out = nullptr;
        bool timed_out = false;
        std::string error;
        // Reads on to the null even with a result in hand, because libpq takes no next statement
        // before it.
        while (PGresult *r = pg_next_result(conn_, timed_out, error)) {
            if (out) PQclear(out);
            out = r;
        }
        if (timed_out) {
            if (out) PQclear(out);
            out = nullptr;
            // A late answer could otherwise be read as that of the next statement; the flag makes
            // usable() reset the connection first.
            dead_ = true;
            report(error);
            return false;
        }
        return true;
    }

    // Reads the next result of the running query: a row into row_, or the
    // end (descriptions of an empty result are taken from it), or an error.
    void advance() {
        // An error result does not end the loop: the null behind it must be read too before the
        // connection is free again.
        while (running_) {
            bool timed_out = false;
            std::string error;
            PGresult *r = pg_next_result(conn_, timed_out, error);
            if (timed_out) {
                dead_ = true;
                running_ = false;
                report(error);
                break;
            }
            if (!r) {
                running_ = false;
                break;
            }
            ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_SINGLE_TUPLE) {
                describe(r);
                // Ownership passes to row_, which fetch or drop() clears.
                row_ = r;
                return;
            }
            // In single-row mode this result holds no rows and follows the last one; for a query
            // without rows it is the only source of the column descriptions.
            if (st == PGRES_TUPLES_OK) {
                describe(r);
            } else if (st != PGRES_COMMAND_OK) {
                report(error_of(r, conn_));
            }
            PQclear(r);
        }
    }

    void describe(const PGresult *r) {
        if (!columns_.empty()) return;
        int n = PQnfields(r);
        for (int k = 0; k < n; ++k) columns_.push_back(map_type(PQfname(r, k), PQftype(r, k), PQfmod(r, k)));
    }

    PGconn *conn_;
    bool dead_ = false;  // a read timed out: the connection is opened again before its next use
    bool running_ = false;
    PGresult *row_ = nullptr;
    std::vector<Column> columns_;
};

}  // namespace

PGconn *pg_connect(const std::string &server, const std::string &user, const std::string &password,
                   const std::string &database, const PgSession &session, std::string &error) {
    std::string host = server, port;
    size_t colon = host.rfind(':');
    // Only digits after the last colon make a port: "db:5433" gives host "db" and port "5433",
    // while "db:" stays whole and the port is left to libpq.
    if (colon != std::string::npos && colon + 1 < host.size() &&
        host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    std::vector<const char *> keys, values;
    // Stores pointers only, so each value has to outlive the connect call; that is why the
    // constants below are named strings. An empty value is left out and libpq's default applies.
    auto add = [&](const char *k, const std::string &v) {
        if (v.empty()) return;
        keys.push_back(k);
        values.push_back(v.c_str());
    };
    // Probes start after 30 idle seconds and repeat every 10, three times, so a dead peer is
    // noticed after about 30 + 3 * 10 = 60 s, the same span as the 60000 ms of user_timeout.
    const std::string timeout = "10", on = "1", idle = "30", interval = "10", count = "3", user_timeout = "60000",
                      encoding = session.encoding, options = session.options, app = "veldadb";
    add("host", host);
    add("port", port);
    add("user", user);
    add("password", password);
    add("dbname", database);
    add("connect_timeout", timeout);
    add("keepalives", on);
    add("keepalives_idle", idle);
    add("keepalives_interval", interval);
    add("keepalives_count", count);
    if (session.user_timeout) add("tcp_user_timeout", user_timeout);
    add("client_encoding", encoding);
    add("options", options);
    add("application_name", app);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The texts are never read as a connection string (expand_dbname 0).
    PGconn *c = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!c) {
        error = "not enough memory for a PostgreSQL connection";
        return nullptr;
    }
    if (PQstatus(c) != CONNECTION_OK) {
        // A failed connection is still an object holding the error text, so the text is copied
        // before PQfinish frees it.
        error = PQerrorMessage(c);
        PQfinish(c);
        return nullptr;
    }
    return c;
}

std::unique_ptr<Backend> open_postgres(const Settings &s, std::string &error) {
    PGconn *c = pg_connect(s.server, s.user, s.password, s.database, {"WIN1252", "-c DateStyle=ISO", true}, error);
    if (!c) return nullptr;
    return std::make_unique<PostgresBackend>(c);
}

}  // namespace vdb::sqldrv
