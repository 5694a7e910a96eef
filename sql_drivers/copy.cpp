// Bulk copies past the SQL areas (sql_copy.h): the tool's copy-to and
// copy-from. SQLite inserts through one prepared statement stepped per row;
// PostgreSQL through COPY FROM STDIN in text form. Values are bound as
// they are, so numbers and doubles keep every digit and texts and blobs
// every byte, whatever their length.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "pg_wait.h"
#include "sql_copy.h"

using namespace vdb::sqldrv;

// Moves rows in and out of SQLite and PostgreSQL behind one abstract interface, which the C
// functions at the end expose as an opaque handle. Writing goes insert(), then bind() for the
// columns and row() for each row, then end(). Reading goes query(), then next() until it returns
// 0, with value() for the columns of the current row. A method that fails leaves its text in error
// and returns false or -1, and the C layer turns exceptions into the same form. Neither class
// begins or commits a transaction by itself, so a caller who wants one sends the statements
// through exec().
struct VDBSQLCOPY {
    virtual ~VDBSQLCOPY() = default;
    // Holds the text of the last failure. Success does not clear it, so it has a meaning only
    // right after a call that failed.
    std::string error;
    // Filled side by side by query(), one entry per result column, and cleared by the next
    // query().
    std::vector<std::string> names, types;
    // Returns false so that a method can store the text and leave in one statement.
    bool fail(std::string e) {
        error = std::move(e);
        return false;
    }
    virtual bool pg() const = 0;
    virtual bool exec(const char *sql) = 0;
    virtual bool insert(const std::string &table, const std::vector<std::string> &columns) = 0;
    // The column counts from 0 in both classes. The kind decides which of i, d or bytes with size
    // is read; the others are ignored.
    virtual bool bind(int column, int kind, int64_t i, double d, const char *bytes, size_t size) = 0;
    virtual bool row() = 0;
    virtual bool end() = 0;
    virtual int query(const char *sql) = 0;
    virtual int next() = 0;
    virtual int value(int column, int64_t *i, double *d, const char **bytes, size_t *size) = 0;
};

namespace {

// Without a precision, to_chars writes the fewest digits that read back as the same double, with
// no regard to the locale: 0.1 becomes "0.1", not a long tail of digits. Such a text stays far
// below 64 characters, so the result code needs no check.
std::string shortest(double d) {
    char b[64];
    return std::string(b, size_t(std::to_chars(b, b + sizeof b, d).ptr - b));
}

class LiteCopy final : public VDBSQLCOPY {
public:
    explicit LiteCopy(sqlite3 *db) : db_(db) {}
    ~LiteCopy() override {
        // Both statements go before the connection, because sqlite3_close_v2 keeps a connection
        // alive for as long as a statement on it is left. Finalizing a null statement does
        // nothing.
        sqlite3_finalize(ins_);
        sqlite3_finalize(q_);
        // Autocommit is off only inside an open transaction, so work the caller has not committed
        // by now is undone.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
    bool pg() const override { return false; }
    bool exec(const char *sql) override {
        char *msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
        // The message is copied into error before the next line frees it. It belongs to SQLite's
        // allocator, hence sqlite3_free.
        fail(msg ? msg : sqlite3_errmsg(db_));
        sqlite3_free(msg);
        return false;
    }
    bool insert(const std::string &table, const std::vector<std::string> &columns) override {
        // A new insert replaces one that was not ended, so its statement must be released before
        // the pointer is reused.
        sqlite3_finalize(ins_);
        ins_ = nullptr;
        std::string sql = "INSERT INTO " + quote_table_name(table, false) + " (", marks;
        // Names and marks grow together, so the counts match: three columns give the marks "?, ?,
        // ?". The values never enter the SQL text, only the quoted names do.
        for (size_t k = 0; k < columns.size(); ++k) {
            sql += (k ? ", " : "") + quote_identifier(columns[k], false);
            marks += k ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &ins_, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
        return true;
    }
    bool bind(int column, int kind, int64_t i, double d, const char *bytes, size_t size) override {
        if (!ins_) return fail("no insert was started");
        // SQLite numbers parameters from 1, so column 0 is parameter 1. A column outside the
        // statement makes the bind call return an error, which the check after the switch reports.
        int k = column + 1, rc;
        switch (kind) {
            case VDB_COPY_NULL: rc = sqlite3_bind_null(ins_, k); break;
            case VDB_COPY_INT:
            // SQLite has no boolean storage class, so a boolean goes in as the integer it was
            // given.
            case VDB_COPY_BOOL: rc = sqlite3_bind_int64(ins_, k, i); break;
            case VDB_COPY_REAL: rc = sqlite3_bind_double(ins_, k, d); break;
            // Texts and blobs are bound where they lie (the caller keeps them
            // until the row is sent): no copy per value.
            case VDB_COPY_BLOB: rc = sqlite3_bind_blob64(ins_, k, bytes, size, SQLITE_STATIC); break;
            case VDB_COPY_NUMBER: {
                // A decimal as an integer when it is one, else as the double
                // nearest to it (SQLite keeps no other numbers).
                std::string_view t(bytes, size);
                // The integer counts only if it uses up the whole text. "42" is bound as an
                // integer; "42.50" stops at the point and "99999999999999999999" does not fit 64
                // bits, so both go on to the double.
                int64_t v = 0;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
                    rc = sqlite3_bind_int64(ins_, k, v);
                    break;
                }
                double x = 0;
                auto q = std::from_chars(t.data(), t.data() + t.size(), x);
                // The same whole-text rule holds here, so "12abc" fails instead of being stored as
                // 12.
                if (q.ec != std::errc() || q.ptr != t.data() + t.size())
                    return fail("not a number: " + std::string(t));
                rc = sqlite3_bind_double(ins_, k, x);
                break;
            }
            // Other kinds are bound as UTF-8 text with an explicit length, so a zero byte does not
            // end the value.
            default: rc = sqlite3_bind_text64(ins_, k, bytes, size, SQLITE_STATIC, SQLITE_UTF8); break;
        }
        if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
        return true;
    }
    bool row() override {
        if (!ins_) return fail("no insert was started");
        int rc = sqlite3_step(ins_);
        // The statement must be reset before it can take the next row's values. Reset keeps the
        // old bindings, so every column has to be bound again for each row, if only to null. It
        // also keeps the error of the failed step, so the message can still be read afterwards.
        sqlite3_reset(ins_);
        if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db_));
        return true;
    }
    // Each row was already inserted by its own step, so only the statement is left to release.
    bool end() override {
        sqlite3_finalize(ins_);
        ins_ = nullptr;
        return true;
    }
    int query(const char *sql) override {
        sqlite3_finalize(q_);
        q_ = nullptr;
        names.clear();
        types.clear();
        if (sqlite3_prepare_v2(db_, sql, -1, &q_, nullptr) != SQLITE_OK || !q_) {
            fail(q_ ? sqlite3_errmsg(db_) : "the query holds no SQL statement");
            return -1;
        }
        int n = sqlite3_column_count(q_);
        for (int k = 0; k < n; ++k) {
            // An expression such as a + 1 has no declared type, so SQLite returns null there and
            // the type is kept as an empty text.
            const char *name = sqlite3_column_name(q_, k), *t = sqlite3_column_decltype(q_, k);
            names.emplace_back(name ? name : "");
            types.emplace_back(t ? t : "");
        }
        return n;
    }
    // Returns 1 with a row ready for value(), 0 at the end or without a query, and -1 on an error.
    int next() override {
        if (!q_) return 0;
        int rc = sqlite3_step(q_);
        if (rc == SQLITE_ROW) return 1;
        if (rc == SQLITE_DONE) return 0;
        fail(sqlite3_errmsg(db_));
        return -1;
    }
    // Goes by the type of the stored value, not the declared type of the column, since SQLite lets
    // both differ from row to row. Bytes handed out belong to the statement and hold only until it
    // is stepped or finalized, so the caller must use or copy them before next().
    int value(int k, int64_t *i, double *d, const char **bytes, size_t *size) override {
        if (!q_ || k < 0 || k >= sqlite3_column_count(q_)) return VDB_COPY_NULL;
        switch (sqlite3_column_type(q_, k)) {
            case SQLITE_INTEGER: *i = sqlite3_column_int64(q_, k); return VDB_COPY_INT;
            case SQLITE_FLOAT: *d = sqlite3_column_double(q_, k); return VDB_COPY_REAL;
            case SQLITE_BLOB:
                *bytes = static_cast<const char *>(sqlite3_column_blob(q_, k));
                *size = size_t(sqlite3_column_bytes(q_, k));
                // SQLite returns a null pointer for a blob of length zero. An empty text in its
                // place keeps the pointer usable, and the kind still tells it from NULL.
                if (!*bytes) *bytes = "";
                return VDB_COPY_BLOB;
            // The text is asked for before its size, because the first call may convert the value
            // to UTF-8 and the size must be that of the converted form.
            case SQLITE_TEXT:
                *bytes = reinterpret_cast<const char *>(sqlite3_column_text(q_, k));
                *size = size_t(sqlite3_column_bytes(q_, k));
                return VDB_COPY_TEXT;
            default: return VDB_COPY_NULL;
        }
    }

private:
    // Owned by this object from construction on and closed by the destructor.
    sqlite3 *db_;
    sqlite3_stmt *ins_ = nullptr, *q_ = nullptr;
};

// Type numbers of PostgreSQL's built-in types. They are the same on each server, so a result
// column can be named without a query to the catalogue.
enum : Oid { kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
             kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114,
             kTimestamptz = 1184, kNumeric = 1700 };

// Builds a type name from the type number and the modifier that libpq reports for a column. The
// modifier is -1 when the column was declared without a length or precision.
std::string pg_type_name(Oid t, int mod) {
    switch (t) {
        case kBool: return "BOOLEAN";
        case kBytea: return "BYTEA";
        case kInt2: return "SMALLINT";
        case kInt4: return "INTEGER";
        case kInt8: return "BIGINT";
        case kFloat4: return "REAL";
        case kFloat8: return "DOUBLE PRECISION";
        case kDate: return "DATE";
        case kTimestamp: return "TIMESTAMP";
        case kTimestamptz: return "TIMESTAMPTZ";
        case kNumeric:
            // The modifier is precision * 65536 + scale + 4. NUMERIC(10,2) arrives as 655366: less
            // 4 it is 655362, whose upper half is 10 and lower half 2.
            if (mod >= 4)
                return "NUMERIC(" + std::to_string(((mod - 4) >> 16) & 0xFFFF) + "," +
                       std::to_string((mod - 4) & 0xFFFF) + ")";
            return "NUMERIC";
        // For character types the modifier is the length plus 4, so CHAR(5) arrives as 9.
        case kBpchar: return mod > 4 ? "CHAR(" + std::to_string(mod - 4) + ")" : "CHAR";
        case kVarchar: return mod > 4 ? "VARCHAR(" + std::to_string(mod - 4) + ")" : "VARCHAR";
        // Types not listed are called TEXT, which fits value(): it hands them over in the server's
        // text form.
        default: return "TEXT";
    }
}

int hex(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

class PgCopy final : public VDBSQLCOPY {
public:
    explicit PgCopy(PGconn *c) : conn_(c) {}
    ~PgCopy() override {
        clear_row();
        // A connection closed inside a transaction is rolled back by the server.
        PQfinish(conn_);
    }
    bool pg() const override { return true; }
    // Sends and then waits through pg_next_result, which can give up after a timeout, something a
    // plain PQexec could not do.
    bool exec(const char *sql) override {
        if (!usable()) return false;
        if (!PQsendQuery(conn_, sql)) return fail(PQerrorMessage(conn_));
        return finish_results();
    }
    bool insert(const std::string &table, const std::vector<std::string> &columns) override {
        // Reads off what an unfinished query still has to deliver, since libpq takes no new
        // command before that.
        if (!usable()) return false;
        std::string sql = "COPY " + quote_table_name(table, true) + " (";
        for (size_t k = 0; k < columns.size(); ++k) sql += (k ? ", " : "") + quote_identifier(columns[k], true);
        sql += ") FROM STDIN";
        if (!PQsendQuery(conn_, sql.c_str())) return fail(PQerrorMessage(conn_));
        bool timed_out = false;
        std::string e;
        PGresult *r = pg_next_result(conn_, timed_out, e);
        if (timed_out) return dead(e);
        // The server answers a COPY FROM STDIN with this status once it is ready for rows.
        // Anything else means that no copy has started.
        bool ok = r && PQresultStatus(r) == PGRES_COPY_IN;
        if (!ok) {
            // The text must be copied out before the result is cleared. The loop after it reads up
            // to the null result, without which the connection would refuse the next command.
            fail(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
            PQclear(r);
            while (PGresult *x = PQgetResult(conn_)) PQclear(x);
            return false;
        }
        PQclear(r);
        // Each column starts as the NULL mark of the COPY text form, so a column that is never
        // bound is sent as NULL.
        values_.assign(columns.size(), "\\N");
        copying_ = true;
        return true;
    }
    // Nothing is sent here: the value is only written in COPY text form into its column's slot,
    // and row() joins the slots. The caller's bytes are therefore not needed after the call.
    bool bind(int column, int kind, int64_t i, double d, const char *bytes, size_t size) override {
        if (!copying_ || column < 0 || size_t(column) >= values_.size()) return fail("no such column to bind");
        std::string &v = values_[size_t(column)];
        v.clear();
        switch (kind) {
            // An unescaped \N means NULL. A text that really holds these two characters has its
            // backslash doubled below, so the two cannot be confused.
            case VDB_COPY_NULL: v = "\\N"; break;
            case VDB_COPY_INT: v = std::to_string(i); break;
            case VDB_COPY_BOOL: v = i ? "t" : "f"; break;
            case VDB_COPY_REAL: v = shortest(d); break;
            case VDB_COPY_BLOB: {
                static const char digits[] = "0123456789abcdef";
                v.reserve(3 + 2 * size);
                // The value begins with two backslashes and an x. COPY turns the doubled backslash
                // into one, which leaves the \x that opens bytea's hex form. The bytes 01 and AB
                // are sent as \\x01ab.
                v = "\\\\x";
                for (size_t k = 0; k < size; ++k) {
                    // The cast matters where char is signed: a byte such as AB would otherwise be
                    // negative and index outside the digits.
                    v += digits[static_cast<unsigned char>(bytes[k]) >> 4];
                    v += digits[static_cast<unsigned char>(bytes[k]) & 15];
                }
                break;
            }
            // Texts and decimals both come here. A decimal goes as the digits it was given, with
            // no detour through a double.
            default:
                v.reserve(size);
                for (size_t k = 0; k < size; ++k) {
                    char c = bytes[k];
                    // In COPY text a tab ends a column, a line break ends a row and a backslash
                    // opens an escape. Sent raw, one of them inside a value would shift or split
                    // the row, so each is written as a backslash and a letter or a second
                    // backslash.
                    if (c == '\\') v += "\\\\";
                    else if (c == '\t') v += "\\t";
                    else if (c == '\n') v += "\\n";
                    else if (c == '\r') v += "\\r";
                    else if (c == '\0') return fail("a text holds a NUL byte, which PostgreSQL cannot store in a text");
                    else v += c;
                }
        }
        return true;
    }
    bool row() override {
        if (!copying_) return fail("no insert was started");
        line_.clear();
        for (size_t k = 0; k < values_.size(); ++k) {
            if (k) line_ += '\t';
            line_ += values_[k];
            // Back to NULL for the next row, so a value never carries over from the row before.
            values_[k] = "\\N";
        }
        line_ += '\n';
        // Success means only that libpq has taken the line. The server may reject the row much
        // later, and that error then comes out of end().
        if (PQputCopyData(conn_, line_.data(), int(line_.size())) != 1) return fail(PQerrorMessage(conn_));
        // Keep the output queue short: send when it holds a few hundred kilobytes.
        if (++queued_ % 256 == 0) {
            std::string e;
            if (!pg_flush(conn_, e)) return dead(e);
        }
        return true;
    }
    bool end() override {
        // Without a copy under way there is nothing to end, so a second call does no harm.
        if (!copying_) return true;
        copying_ = false;
        // The null argument ends the copy normally; a text there would make the server abort it.
        if (PQputCopyEnd(conn_, nullptr) != 1) return fail(PQerrorMessage(conn_));
        std::string e;
        if (!pg_flush(conn_, e)) return dead(e);
        // Only now does the server give its verdict on the whole copy, so the rows count as stored
        // only if end() returns true.
        return finish_results();
    }
    int query(const char *sql) override {
        clear_row();
        names.clear();
        types.clear();
        if (!usable()) return -1;
        if (!PQsendQuery(conn_, sql)) {
            fail(PQerrorMessage(conn_));
            return -1;
        }
        // Must come right after the send and before the first result is read. Without it libpq
        // would collect the whole result in memory before giving out a row.
        PQsetSingleRowMode(conn_);
        running_ = true;
        // The first result describes the columns (a row, or the end of an empty result).
        if (!read_row()) return -1;
        return int(names.size());
    }
    int next() override {
        // The first call returns the row that query() has read. The second clears it and reads row
        // two; since read_row() sets first_ again, the flag is cleared below, or the third call
        // would return row two once more. After the end row_ stays null and each call returns 0.
        if (first_) {
            first_ = false;
            return row_ ? 1 : 0;
        }
        clear_row();
        if (!read_row()) return -1;
        first_ = false;
        return row_ ? 1 : 0;
    }
    // Results arrive in text form, so numbers are returned as text too and the integer and double
    // outputs are left alone.
    int value(int k, int64_t *, double *, const char **bytes, size_t *size) override {
        if (!row_ || k < 0 || k >= PQnfields(row_) || PQgetisnull(row_, 0, k)) return VDB_COPY_NULL;
        // Points into row_, so a text holds only until the next call that clears the row.
        const char *t = PQgetvalue(row_, 0, k);
        size_t n = size_t(PQgetlength(row_, 0, k));
        if (PQftype(row_, k) == kBytea && n >= 2 && t[0] == '\\' && t[1] == 'x') {
            blob_.resize(size_t(k) + 1 > blob_.size() ? size_t(k) + 1 : blob_.size());
            std::string &b = blob_[size_t(k)];
            b.clear();
            // Starts behind the \x and turns each pair of digits into one byte: "ab" gives 10 * 16
            // + 11 = 171.
            for (size_t j = 2; j + 1 < n; j += 2) b += char(hex(t[j]) << 4 | hex(t[j + 1]));
            *bytes = b.data();
            *size = b.size();
            return VDB_COPY_BLOB;
        }
        *bytes = t;
        *size = n;
        return VDB_COPY_TEXT;
    }

private:
    // Has to be asked before each new command. It refuses a dead connection and makes a busy one
    // free.
    bool usable() {
        if (dead_) return fail("the PostgreSQL connection was closed after a read timeout");
        // A query left before its end still has rows on the way. They are read and thrown away,
        // which can take a while after a large query.
        if (running_) {
            clear_row();
            bool timed_out = false;
            std::string e;
            while (PGresult *r = pg_next_result(conn_, timed_out, e)) PQclear(r);
            running_ = false;
            if (timed_out) return dead(e);
        }
        return true;
    }
    // Nothing sets dead_ back, so after this each new command fails in usable(), and bind() and
    // row() fail because copying_ is off. A late answer can thus never be taken for the answer to
    // another command.
    bool dead(const std::string &e) {
        dead_ = true;
        running_ = copying_ = false;
        return fail(e);
    }
    // Reads every result of the statement sent; false with the first error.
    bool finish_results() {
        bool ok = true, timed_out = false;
        std::string e;
        // Reads on to the null result even after an error, because only then is the connection
        // free again. The test of ok keeps the first error from being overwritten by later ones.
        while (PGresult *r = pg_next_result(conn_, timed_out, e)) {
            ExecStatusType st = PQresultStatus(r);
            if (ok && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
                // Each of these fields may be missing and belongs to the result, so they are
                // joined into m before PQclear. For a copy the context names the table and the
                // line that failed.
                const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
                const char *detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
                const char *context = PQresultErrorField(r, PG_DIAG_CONTEXT);
                std::string m = primary ? primary : PQresultErrorMessage(r);
                if (detail) m += std::string(" (") + detail + ")";
                if (context) m += std::string("; ") + context;
                ok = fail(m);
            }
            PQclear(r);
        }
        if (timed_out) return dead(e);
        return ok;
    }
    // Leaves either a row in row_ or, at the end, row_ null; both return true. False means an
    // error, which can also come after rows were already given out.
    bool read_row() {
        while (running_) {
            bool timed_out = false;
            std::string e;
            PGresult *r = pg_next_result(conn_, timed_out, e);
            if (timed_out) return dead(e);
            if (!r) {
                running_ = false;
                break;
            }
            ExecStatusType st = PQresultStatus(r);
            // In single-row mode each row comes as its own result, and a last one without rows
            // closes the series. That last one still carries the columns, so an empty table is
            // described too.
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) describe(r);
            if (st == PGRES_SINGLE_TUPLE) {
                row_ = r;
                first_ = true;
                return true;
            }
            // On an error the remaining results are read off, so the connection can be used for
            // another command.
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
                fail(PQresultErrorMessage(r));
                PQclear(r);
                while (PGresult *x = PQgetResult(conn_)) PQclear(x);
                running_ = false;
                return false;
            }
            PQclear(r);
        }
        first_ = true;
        return true;
    }
    void describe(const PGresult *r) {
        // The columns are taken once per query, from the first result that has some. Later rows
        // skip the work.
        if (!names.empty()) return;
        for (int k = 0; k < PQnfields(r); ++k) {
            names.emplace_back(PQfname(r, k));
            types.push_back(pg_type_name(PQftype(r, k), PQfmod(r, k)));
        }
    }
    void clear_row() {
        if (row_) PQclear(row_);
        row_ = nullptr;
    }

    PGconn *conn_;
    // The current row, owned here until clear_row() frees it.
    PGresult *row_ = nullptr;
    // running_ is on while a query's results are not read to the end, copying_ between insert()
    // and end(). dead_ stays on once set, and first_ marks a row or an end that next() has not
    // reported yet.
    bool running_ = false, copying_ = false, dead_ = false, first_ = false;
    size_t queued_ = 0;
    // values_ holds the encoded columns of the row being built, blob_ the decoded bytes that
    // value() points to.
    std::vector<std::string> values_, blob_;
    std::string line_;
};

// Cuts the text to the caller's buffer and always ends it with a zero byte: a buffer of 8 takes at
// most 7 characters. Without a buffer nothing is written.
void put_error(char *out, size_t size, const std::string &text) {
    if (!out || !size) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

VDBSQLCOPY *open_pg(const char *server, const char *user, const char *database, std::string &error) {
    // The options fix the text form of values for this session, whatever the server's default:
    // dates come as year-month-day, and floating-point numbers with enough digits to read back
    // exactly.
    PGconn *c = pg_connect(server ? server : "", user ? user : "", "", database ? database : "",
                           {"UTF8", "-c DateStyle=ISO -c extra_float_digits=1", false}, error);
    if (!c) return nullptr;
    return new PgCopy(c);
}

// Exceptions must not pass through the C interface, so they become an error text and -1 here. A
// null handle gives -1 as well.
template <class F>
int32_t guard(VDBSQLCOPY *c, F f) {
    if (!c) return -1;
    try {
        return f();
    } catch (const std::bad_alloc &) {
        c->error = "not enough memory for the SQL copy";
    } catch (...) {
        c->error = "internal error in the SQL copy";
    }
    return -1;
}

}  // namespace

extern "C" {

// On success the caller owns the handle and must give it to VDBSQLCOPYCLOSE. On failure the result
// is null and the reason stands in the caller's buffer, since there is no handle to ask.
VDB_SQL_API VDBSQLCOPY *VDBSQLCOPYOPEN(const char *type, const char *server, const char *user,
                                       const char *database, char *error, size_t error_size) {
    try {
        std::string t = type ? type : "", e;
        for (char &ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (t == "SQLITE") {
            if (!database || !*database) e = "no SQLite database file given";
            sqlite3 *db = nullptr;
            if (e.empty()) {
                // Without the create flag a wrong path fails instead of leaving a new empty
                // database behind. NOMUTEX turns off SQLite's own locking of the connection, so
                // two threads must not use one handle at the same time.
                int rc = sqlite3_open_v2(database, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
                if (rc == SQLITE_OK) {
                    // A lock held by another connection is waited for up to 5 seconds before a
                    // statement fails as busy.
                    sqlite3_busy_timeout(db, 5000);
                    return new LiteCopy(db);
                }
                // SQLite usually returns a connection even when opening fails. It holds the exact
                // message and still has to be closed.
                e = std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ": " + database;
                sqlite3_close_v2(db);
            }
        } else if (t == "POSTGRESQL") {
            if (VDBSQLCOPY *c = open_pg(server, user, database, e)) return c;
        } else {
            e = "unknown SQL type " + t;
        }
        put_error(error, error_size, e);
    } catch (...) {
        put_error(error, error_size, "not enough memory for the SQL copy");
    }
    return nullptr;
}

VDB_SQL_API void VDBSQLCOPYCLOSE(VDBSQLCOPY *c) { delete c; }
// The text belongs to the handle and may change with the next failing call.
VDB_SQL_API const char *VDBSQLCOPYERROR(const VDBSQLCOPY *c) { return c ? c->error.c_str() : "no SQL copy"; }
VDB_SQL_API int32_t VDBSQLCOPYISPOSTGRES(const VDBSQLCOPY *c) { return c && c->pg() ? 1 : 0; }

VDB_SQL_API int32_t VDBSQLCOPYEXEC(VDBSQLCOPY *c, const char *sql) {
    return guard(c, [&] { return c->exec(sql ? sql : "") ? 0 : -1; });
}
VDB_SQL_API int32_t VDBSQLCOPYINSERT(VDBSQLCOPY *c, const char *table, const char *const *columns, int32_t count) {
    return guard(c, [&] {
        std::vector<std::string> cols;
        for (int32_t k = 0; k < count; ++k) cols.emplace_back(columns[k] ? columns[k] : "");
        return c->insert(table ? table : "", cols) ? 0 : -1;
    });
}
VDB_SQL_API int32_t VDBSQLCOPYBIND(VDBSQLCOPY *c, int32_t column, int32_t kind, int64_t i, double d,
                                   const char *bytes, size_t size) {
    // A null pointer becomes an empty text of size 0. SQLite would store NULL for a null pointer,
    // so an empty value stays empty this way.
    return guard(c, [&] { return c->bind(column, kind, i, d, bytes ? bytes : "", bytes ? size : 0) ? 0 : -1; });
}
VDB_SQL_API int32_t VDBSQLCOPYROW(VDBSQLCOPY *c) {
    return guard(c, [&] { return c->row() ? 0 : -1; });
}
VDB_SQL_API int32_t VDBSQLCOPYEND(VDBSQLCOPY *c) {
    return guard(c, [&] { return c->end() ? 0 : -1; });
}
VDB_SQL_API int32_t VDBSQLCOPYQUERY(VDBSQLCOPY *c, const char *sql) {
    // Returns the number of columns, or -1 on an error.
    return guard(c, [&] { return int32_t(c->query(sql ? sql : "")); });
}
VDB_SQL_API const char *VDBSQLCOPYCOLUMNNAME(VDBSQLCOPY *c, int32_t k) {
    return c && k >= 0 && size_t(k) < c->names.size() ? c->names[size_t(k)].c_str() : nullptr;
}
VDB_SQL_API const char *VDBSQLCOPYCOLUMNTYPE(VDBSQLCOPY *c, int32_t k) {
    return c && k >= 0 && size_t(k) < c->types.size() ? c->types[size_t(k)].c_str() : nullptr;
}
VDB_SQL_API int32_t VDBSQLCOPYNEXT(VDBSQLCOPY *c) {
    return guard(c, [&] { return int32_t(c->next()); });
}
VDB_SQL_API int32_t VDBSQLCOPYVALUE(VDBSQLCOPY *c, int32_t column, int64_t *i, double *d, const char **bytes,
                                    size_t *size) {
    if (!c || !i || !d || !bytes || !size) return VDB_COPY_NULL;
    *i = 0;
    *d = 0;
    *bytes = "";
    *size = 0;
    // The outputs were set to zero and empty above, so value() needs to write only those that
    // belong to the kind it returns.
    return int32_t(c->value(column, i, d, bytes, size));
}

}
