// The SQLite backend: one connection per channel. A query's statement steps
// row by row; before a command writes, the rows still to be read by running
// queries on the same file are taken into memory and their statements
// finished, so no reader of this process holds the lock a writer needs.
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <deque>

#include "common.h"

namespace vdb::sqldrv {

namespace {

// How long a statement waits for a lock held by another connection before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// A null pointer, which SQLite gives for a column without a declared type, becomes an empty
// string. The cast keeps bytes above 127 from reaching toupper as negative numbers.
std::string upper(const char *s) {
    std::string u;
    for (; s && *s; ++s) u += char(std::toupper(static_cast<unsigned char>(*s)));
    return u;
}

// (p) or (p, s) after a type name.
bool type_size(const std::string &t, int &p, int &s) {
    size_t a = t.find('(');
    if (a == std::string::npos) return false;
    // atoi stops at the first character that is no digit: "NUMERIC(5,2)" gives p = 5 and s = 2,
    // "VARCHAR(40)" gives p = 40 and s = 0.
    p = std::atoi(t.c_str() + a + 1);
    size_t comma = t.find(',', a);
    s = comma == std::string::npos ? 0 : std::atoi(t.c_str() + comma + 1);
    return p > 0 && s >= 0 && s < p + 1;
}

// Maps the declared type by its text, and the order of the tests decides: "DATE" has to match
// exactly so that "DATETIME" reaches its own branch, and INT is looked for before CHAR and REAL.
// first_value_type counts only for columns without a declared type.
Column map_declared(const std::string &name, const char *declared, int first_value_type) {
    Column c;
    c.name = name;
    std::string t = upper(declared);
    int p = 0, s = 0;
    // Expressions have no declared type, so the first row's value decides: count(*) gives an
    // integer and becomes 'N' of length 20. A NULL or an empty result gives text of 254.
    auto by_value = [&] {
        switch (first_value_type) {
            case SQLITE_INTEGER: c.type = 'N'; c.length = 20; break;
            case SQLITE_FLOAT: c.type = 'R'; c.length = 8; break;
            default: c.type = 'C'; c.length = 254; break;
        }
    };
    auto starts = [&](const char *w) { return t.rfind(w, 0) == 0; };
    if (t.empty()) {
        by_value();
    } else if (t.find("BOOL") != std::string::npos) {
        c.type = 'L'; c.length = 1;
    } else if (t == "DATE") {
        c.type = 'D'; c.length = 8;
    } else if (starts("DATETIME") || starts("TIMESTAMP")) {
        c.type = 'C'; c.length = 26;
    } else if ((starts("NUMERIC") || starts("DECIMAL")) && type_size(t, p, s) && p <= 30) {
        c.type = 'N'; c.length = uint32_t(p + 1 + (s > 0 ? 1 : 0)); c.decimals = uint16_t(s);
    } else if (t.find("INT") != std::string::npos) {
        c.type = 'N';
        // INTEGER matches none of the short names and gets 20, room for any 64-bit value with its
        // sign; "INT" and "INT(11)" get 11.
        c.length = starts("TINYINT") ? 4 : starts("SMALLINT") || starts("INT2") ? 6 : starts("MEDIUMINT") ? 9
                 : t == "INT" || starts("INT4") || starts("INT(") ? 11 : 20;
    } else if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
               t.find("TEXT") != std::string::npos) {
        c.type = 'C';
        c.length = type_size(t, p, s) && p <= 65535 ? uint32_t(p) : 254;
    } else if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
               t.find("DOUB") != std::string::npos || starts("NUMERIC") || starts("DECIMAL")) {
        c.type = 'R'; c.length = 8;
    } else {
        c.type = 'C'; c.length = 254;
    }
    return c;
}

// Text and blob cells point into SQLite's own memory and hold only until the statement steps or is
// finalized. The size is asked for after the pointer, since fetching the value may convert it and
// change its length.
Cell cell_of(sqlite3_stmt *st, int k) {
    Cell c;
    switch (sqlite3_column_type(st, k)) {
        case SQLITE_NULL: break;
        case SQLITE_INTEGER: c.kind = Cell::Int; c.i = sqlite3_column_int64(st, k); break;
        case SQLITE_FLOAT: c.kind = Cell::Real; c.d = sqlite3_column_double(st, k); break;
        case SQLITE_BLOB:
            c.kind = Cell::Blob;
            c.text = static_cast<const char *>(sqlite3_column_blob(st, k));
            c.size = size_t(sqlite3_column_bytes(st, k));
            break;
        default:
            c.kind = Cell::Text;
            c.text = reinterpret_cast<const char *>(sqlite3_column_text(st, k));
            c.size = size_t(sqlite3_column_bytes(st, k));
            break;
    }
    return c;
}

OwnedCell owned_of(sqlite3_stmt *st, int k) {
    Cell c = cell_of(st, k);
    OwnedCell o;
    o.kind = c.kind;
    o.i = c.i;
    o.d = c.d;
    // SQLite returns a null pointer for a blob of length zero; the text then stays empty and the
    // kind still says Blob.
    if (c.text) o.text.assign(c.text, c.size);
    return o;
}

// A query is in one of two states: live_, with st_ standing on the next row to hand out, or
// detached, with the remaining rows in buffered_ and st_ finalized. fetch serves both, so the host
// sees no difference. exec and simple() move live queries on the same file, those of other
// channels included, from the first state to the second before they write. columns_ outlives the
// statement and is cleared by drop().
class SqliteBackend final : public Backend {
public:
    SqliteBackend(sqlite3 *db) : Backend(Kind::Sqlite), db_(db) {
        // SQLite gives the absolute path here, so channels that opened one file by different
        // relative names still compare equal in release_readers().
        const char *f = sqlite3_db_filename(db_, "main");
        file_ = f ? f : "";
    }
    ~SqliteBackend() override {
        drop();
        sqlite3_close_v2(db_);
    }

    int32_t run_query(const std::string &sql) override {
        drop();
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st_, &tail) != SQLITE_OK) {
            report(sqlite3_errmsg(db_));
            finish();
            return 0;
        }
        if (!st_) {
            report("the query holds no SQL statement");
            return 0;
        }
        // What follows the statement may hold comments, never a second statement.
        for (const char *rest = tail; rest && *rest;) {
            sqlite3_stmt *next = nullptr;
            const char *after = nullptr;
            // Comments or blanks prepare without error and give no statement, so "SELECT 1; --
            // note" passes and "SELECT 1; SELECT 2" is refused. The check precedes the first step,
            // so a refused text has run nothing.
            if (sqlite3_prepare_v2(db_, rest, -1, &next, &after) != SQLITE_OK || next) {
                sqlite3_finalize(next);
                report("only one SQL statement can be run as a query");
                finish();
                return 0;
            }
            // Without progress in the text the loop would never end.
            if (after == rest) break;
            rest = after;
        }
        // Stepped before the columns are described, because map_declared may need the type of a
        // value in the first row.
        int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            report(sqlite3_errmsg(db_));
            finish();
            return 0;
        }
        int n = sqlite3_column_count(st_);
        for (int k = 0; k < n; ++k) {
            const char *name = sqlite3_column_name(st_, k);
            columns_.push_back(map_declared(name ? name : "", sqlite3_column_decltype(st_, k),
                                            rc == SQLITE_ROW ? sqlite3_column_type(st_, k) : SQLITE_NULL));
        }
        live_ = rc == SQLITE_ROW;
        // The statement is finished at once when there are no rows, but columns_ stays, so an
        // empty result still has its columns.
        if (!live_) finish();
        return live_ ? 1 : 0;
    }

    const std::vector<Column> &columns() const override { return columns_; }
    bool has_row() const override { return live_ || !buffered_.empty(); }

    int32_t fetch(const FieldTable &fields, uint8_t *slot) override {
        if (!buffered_.empty()) {
            begin_row(slot);
            const auto &r = buffered_.front();
            for (size_t k = 0; k < fields.size() && k < r.size(); ++k) store_cell(slot, fields[k], r[k].view(), true);
            buffered_.pop_front();
            return 1;
        }
        if (!live_) return 0;
        begin_row(slot);
        int n = sqlite3_column_count(st_);
        // The values are stored before the step below, which invalidates them.
        for (size_t k = 0; k < fields.size() && int(k) < n; ++k) store_cell(slot, fields[k], cell_of(st_, int(k)), true);
        int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW) {
            // Concerns the row after the one just stored, so the call still returns 1.
            if (rc != SQLITE_DONE) report(sqlite3_errmsg(db_));
            live_ = false;
            finish();
        }
        return 1;
    }

    void drop() override {
        live_ = false;
        buffered_.clear();
        finish();
        columns_.clear();
    }

    // Takes the rest of the running result into memory and finishes the
    // statement (its read lock goes with it).
    void detach_reader() {
        if (!live_) return;
        int n = sqlite3_column_count(st_);
        int rc = SQLITE_ROW;
        // Starts with the row st_ already stands on, which has not been fetched yet; stepping
        // first would lose it. If a later step fails, the rows read so far stay available.
        while (rc == SQLITE_ROW) {
            std::vector<OwnedCell> row;
            for (int k = 0; k < n; ++k) row.push_back(owned_of(st_, k));
            buffered_.push_back(std::move(row));
            rc = sqlite3_step(st_);
        }
        if (rc != SQLITE_DONE) report(sqlite3_errmsg(db_));
        live_ = false;
        finish();
    }

    const std::string &file() const { return file_; }

    std::string placeholder(size_t n) const override {
        std::string s = "?";
        s += std::to_string(n);
        return s;
    }
    bool fold_names() const override { return false; }
    bool text_is_utf8() const override { return true; }

    bool exec(const std::string &sql, const std::vector<Param> &params, int64_t *changed,
              std::vector<OwnedRow> *rows) override {
        // Only this exact spelling counts as a read. Other forms, such as a lower-case select,
        // also detach the readers, which costs memory but changes no result.
        if (sql.rfind("SELECT ", 0) != 0) release_readers();
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
            report(sqlite3_errmsg(db_));
            sqlite3_finalize(st);
            return false;
        }
        std::vector<std::string> texts;  // bound texts live until the step ends
        // Needed for correctness: SQLITE_STATIC makes SQLite keep the pointers, and a growing
        // vector would move short strings and leave those already bound dangling.
        texts.reserve(params.size());
        for (size_t k = 0; k < params.size(); ++k) {
            const Param &p = params[k];
            int i = int(k + 1), rc = SQLITE_OK;
            switch (p.kind) {
                case Param::Null: rc = sqlite3_bind_null(st, i); break;
                case Param::Int:
                case Param::Bool: rc = sqlite3_bind_int64(st, i, p.i); break;
                case Param::Real: rc = sqlite3_bind_double(st, i, p.d); break;
                case Param::Date:
                    texts.push_back(p.text);
                    rc = sqlite3_bind_text(st, i, texts.back().c_str(), int(texts.back().size()), SQLITE_STATIC);
                    break;
                case Param::Text:
                    texts.push_back(to_utf8(p.text));
                    rc = sqlite3_bind_text(st, i, texts.back().c_str(), int(texts.back().size()), SQLITE_STATIC);
                    break;
            }
            if (rc != SQLITE_OK) {
                report(sqlite3_errmsg(db_));
                sqlite3_finalize(st);
                return false;
            }
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // Rows nobody asked for are still stepped through, so that the statement runs to its
            // end.
            if (!rows) continue;
            OwnedRow r;
            int n = sqlite3_column_count(st);
            for (int k = 0; k < n; ++k) {
                const char *name = sqlite3_column_name(st, k);
                r.names.emplace_back(name ? name : "");
                r.cells.push_back(owned_of(st, k));
            }
            rows->push_back(std::move(r));
        }
        if (rc != SQLITE_DONE) {
            report(sqlite3_errmsg(db_));
            sqlite3_finalize(st);
            return false;
        }
        sqlite3_finalize(st);
        // Counts the rows of the latest INSERT, UPDATE or DELETE on this connection, so it is read
        // before anything else runs on it.
        if (changed) *changed = sqlite3_changes64(db_);
        return true;
    }

    // Takes the write lock at the start, so a wait for another writer happens here and not in the
    // middle of the transaction.
    bool begin() override { return simple("BEGIN IMMEDIATE"); }
    bool commit() override {
        if (simple("COMMIT")) return true;
        // A failed COMMIT can leave the transaction open and its lock held.
        rollback();
        return false;
    }
    void rollback() override {
        // Some errors make SQLite roll back by itself; autocommit is then on again, and a second
        // ROLLBACK would only fail.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    void finish() {
        if (st_) sqlite3_finalize(st_);
        // Reset so that finish() can be called again, as drop() does after a result has ended.
        st_ = nullptr;
    }
    bool simple(const char *sql) {
        release_readers();
        char *msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
        report(msg ? msg : sqlite3_errmsg(db_));
        sqlite3_free(msg);
        return false;
    }
    // Readers of this process on the same file would keep a writer waiting
    // for them forever (they only move when the host asks for rows).
    void release_readers() {
        for (Backend *b : all_channels())
            if (b->kind == Kind::Sqlite) {
                auto *s = static_cast<SqliteBackend *>(b);
                // Includes this channel's own query, whose open read could keep its write from
                // completing.
                if (s->live_ && (s == this || s->file_ == file_)) s->detach_reader();
            }
    }

    sqlite3 *db_;
    std::string file_;
    sqlite3_stmt *st_ = nullptr;
    bool live_ = false;  // st_ stands on a row not yet fetched
    std::deque<std::vector<OwnedCell>> buffered_;
    std::vector<Column> columns_;
};

}  // namespace

std::unique_ptr<Backend> open_sqlite(const Settings &s, std::string &error) {
    if (s.database.empty()) {
        error = "no SQLite database file given (SQL database)";
        return nullptr;
    }
    sqlite3 *db = nullptr;
    // One caller at a time (as the engine itself): no connection mutex.
    int rc = sqlite3_open_v2(s.database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A handle usually exists even after a failed open and carries the message; it is null
        // when memory ran out, and the text for rc is used then.
        error = std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ": " + s.database;
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return std::make_unique<SqliteBackend>(db);
}

}  // namespace vdb::sqldrv
