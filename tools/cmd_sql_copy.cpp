// veldadb sql copy-to and copy-from: a DBF table into a new SQL table and
// a query's rows into a new DBF table, through the bulk copy of the SQL
// drivers library. The SQL table is created and filled in one transaction,
// so a failed copy leaves nothing behind; values travel as they are (no
// width limit on memos, doubles bit for bit, numbers with every digit), and
// a value that cannot be kept stops the copy with its record and field.
#ifdef VDB_TOOL_SQL
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../sql_drivers/sql_copy.h"
#include "cmd_sql.h"
#include "code_pages.h"
#include "commands.h"
#include "doubles.h"
#include "errors.h"
#include "fields.h"
#include "files.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

struct CopyDeleter {
    void operator()(VDBSQLCOPY *c) const { VDBSQLCOPYCLOSE(c); }
};
using Copy = std::unique_ptr<VDBSQLCOPY, CopyDeleter>;

Copy connect(const SqlTarget &t, bool create_sqlite_file) {
    if (t.sqlite && !std::filesystem::is_regular_file(t.file)) {
        // The driver refuses a file that does not exist (a mistyped name is
        // no new database); the copy into SQL creates an empty one.
        if (!create_sqlite_file) throw DataError{"no SQLite database " + t.file};
        FILE *f = std::fopen(t.file.c_str(), "ab");
        if (!f) throw DataError{"cannot create the SQLite database " + t.file};
        std::fclose(f);
    }
    char error[512] = {};
    VDBSQLCOPY *c = t.sqlite ? VDBSQLCOPYOPEN("SQLITE", nullptr, nullptr, t.file.c_str(), error, sizeof error)
                             : VDBSQLCOPYOPEN("POSTGRESQL", t.server.c_str(), t.user.c_str(), t.database.c_str(),
                                              error, sizeof error);
    if (!c) throw DataError{std::string("cannot open the SQL connection: ") + error};
    return Copy(c);
}

void must(VDBSQLCOPY *c, int32_t rc, const std::string &what) {
    if (rc < 0) throw DataError{what + ": " + VDBSQLCOPYERROR(c)};
}

// The memo (or picture, OLE object) of a field of the current record, every
// byte, into `buf` (which keeps its room from one memo to the next).
void memo_bytes(VDBHANDLE env, int field, std::string &buf) {
    if (buf.size() < 4096) buf.resize(4096);
    for (;;) {
        int32_t n = DBGETFIELDDLL(env, static_cast<int16_t>(field), buf.data(), static_cast<uint32_t>(buf.size()));
        if (n < 0) {
            buf.clear();
            return;
        }
        if (static_cast<size_t>(n) + 1 < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return;
        }
        if (buf.size() >= (size_t{1} << 30)) throw DataError{"a memo longer than 1 GB"};
        buf.resize(buf.size() * 4);
    }
}

// A text in the table's code page as UTF-8; false when a byte is no
// character of it.
bool to_utf8(std::string_view bytes, std::string &out) {
    out.clear();
    return text_codec().decode(bytes, out, Codec::Mode::kReplace) == 0;
}

bool is_binary(const std::string &memo) {
    std::string u;
    return memo.find('\0') != std::string::npos || !to_utf8(memo, u);
}

struct Column {
    int field = 0;  // in the DBF table
    FieldInfo info;
    bool binary = false;  // memos as BLOB/bytea
    // The bytes bound for the current row when they are not the record's
    // own (UTF-8 texts, dates, memos): they stay put until the row is sent.
    std::string bytes, scratch;
};

std::string sql_type(const Column &c, bool pg) {
    const FieldInfo &f = c.info;
    switch (f.type) {
    case 'C': return "VARCHAR(" + std::to_string(f.length) + ")";
    case 'N': case 'F': {
        // N w,d holds w characters: a sign, a point when d > 0 and the
        // digits, so w digits without decimals and w - 1 with them.
        int p = std::max({f.length - (f.decimals > 0 ? 1 : 0), f.decimals, 1});
        return "NUMERIC(" + std::to_string(p) + "," + std::to_string(f.decimals) + ")";
    }
    case 'D': return "DATE";
    case 'L': return "BOOLEAN";
    case 'R': return "DOUBLE PRECISION";
    case 'M': return c.binary ? (pg ? "BYTEA" : "BLOB") : "TEXT";
    case 'P': case 'O': return pg ? "BYTEA" : "BLOB";
    default: return "";
    }
}

[[noreturn]] void refuse(long recno, const FieldInfo &f, const std::string &why) {
    throw DataError{"record " + std::to_string(recno) + ", field " + f.name + ": " + why + "; nothing was copied"};
}

// The bytes of the table's code page that decode to themselves (ASCII in
// nearly every code page): a text of those alone is bound as it is stored.
class PlainBytes {
public:
    PlainBytes() {
        std::string u;
        for (int c = 0; c < 128; ++c) {
            const char one = static_cast<char>(c);
            same_[c] = to_utf8(std::string_view(&one, 1), u) && u.size() == 1 && u[0] == one;
        }
    }
    bool all(const char *p, size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (c >= 128 || !same_[c]) return false;
        }
        return true;
    }

private:
    bool same_[128] = {};
};

// Binds the value of one field of the current record. Texts and blobs are
// bound where they lie (the record buffer or the column's own bytes), which
// stay unchanged until the row is sent; nothing is allocated once the
// columns' buffers have their room.
void bind_field(VDBSQLCOPY *c, VDBHANDLE env, int k, Column &col, long recno, const PlainBytes &plain) {
    const FieldInfo &f = col.info;
    auto bind = [&](int kind, int64_t i, double d, const char *b, size_t n) {
        if (VDBSQLCOPYBIND(c, k, kind, i, d, b, n) < 0)
            throw DataError{"record " + std::to_string(recno) + ": " + VDBSQLCOPYERROR(c)};
    };
    if (in_memo_file(f)) {
        std::string &m = col.scratch;
        memo_bytes(env, col.field, m);
        if (m.empty()) return bind(VDB_COPY_NULL, 0, 0, "", 0);
        if (col.binary || f.type != 'M') return bind(VDB_COPY_BLOB, 0, 0, m.data(), m.size());
        if (!to_utf8(m, col.bytes))
            refuse(recno, f, "the memo holds bytes that are no characters of " + text_codec().name());
        return bind(VDB_COPY_TEXT, 0, 0, col.bytes.data(), col.bytes.size());
    }
    const char *a = DBADLL(env, static_cast<int16_t>(col.field));
    const size_t length = a ? static_cast<size_t>(f.length) : 0;
    if (!a) a = "";
    // The value without the blanks around it.
    auto trimmed = [&](size_t &from) {
        size_t b = 0, e = length;
        while (b < e && a[b] == ' ') ++b;
        while (e > b && a[e - 1] == ' ') --e;
        from = b;
        return e - b;
    };
    switch (f.type) {
    case 'R': {
        double d = 0;
        if (length < sizeof d) return bind(VDB_COPY_NULL, 0, 0, "", 0);
        std::memcpy(&d, a, sizeof d);
        return bind(VDB_COPY_REAL, 0, d, "", 0);
    }
    case 'N': case 'F': {
        size_t from = 0, n = trimmed(from);
        if (n == 0) return bind(VDB_COPY_NULL, 0, 0, "", 0);
        std::string_view t(a + from, n);
        double x = 0;
        if (!parse_double_exact(t, x) || t.find_first_of("eEnNiI") != std::string_view::npos)
            refuse(recno, f, "\"" + std::string(t) + "\" is not a number");
        if (t[0] == '+') t.remove_prefix(1);
        return bind(VDB_COPY_NUMBER, 0, 0, t.data(), t.size());
    }
    case 'D': {
        size_t from = 0, n = trimmed(from);
        if (n == 0) return bind(VDB_COPY_NULL, 0, 0, "", 0);
        const char *t = a + from;
        bool digits = n == 8 && std::all_of(t, t + 8, [](char ch) { return ch >= '0' && ch <= '9'; });
        if (!digits) refuse(recno, f, "\"" + std::string(t, n) + "\" is not a date");
        std::string &b = col.bytes;
        b.assign(t, 4);
        b += '-';
        b.append(t + 4, 2);
        b += '-';
        b.append(t + 6, 2);
        return bind(VDB_COPY_DATE, 0, 0, b.data(), b.size());
    }
    case 'L': {
        char l = length ? a[0] : ' ';
        if (std::strchr("TtYy", l)) return bind(VDB_COPY_BOOL, 1, 0, "", 0);
        if (std::strchr("FfNn", l)) return bind(VDB_COPY_BOOL, 0, 0, "", 0);
        return bind(VDB_COPY_NULL, 0, 0, "", 0);
    }
    default: {
        // Without the blanks and NULs at its end.
        size_t n = length;
        while (n > 0 && (a[n - 1] == ' ' || a[n - 1] == '\0')) --n;
        if (plain.all(a, n)) return bind(VDB_COPY_TEXT, 0, 0, a, n);
        if (!to_utf8(std::string_view(a, n), col.bytes))
            refuse(recno, f, "the text holds bytes that are no characters of " + text_codec().name());
        return bind(VDB_COPY_TEXT, 0, 0, col.bytes.data(), col.bytes.size());
    }
    }
}

bool same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The table of copy-to, open for reading only: exclusively when no other
// program has it open, so that the engine reads the records in blocks and
// no other program changes the table halfway through the copy; shared, as
// every reading command opens a table, when it is in use (or the
// exclusive open fails for any other reason: the shared open then gives the
// failure's message).
struct ReadingSession {
    struct ReadOnlyOff {
        // After the session's end, so that closing the table writes nothing.
        ~ReadOnlyOff() { VDBSETREADONLY(0); }
    } off;
    std::unique_ptr<Session> session;

    ReadingSession(const std::string &dbf, const Options &opt) {
        for (Session::Mode mode : {Session::Mode::kExclusive, Session::Mode::kShared}) {
            session.reset();
            session = std::make_unique<Session>(mode);
            VDBHANDLE env = session->env();
            DBSETDLL(env, VDB_SET_SKIP_DELETED, 1);
            DBSELECTDLL(env, 0);
            if (mode == Session::Mode::kShared) {
                session->use(dbf, opt);
                return;
            }
            VDBSETREADONLY(1);
            try {
                session->use(dbf, opt);
                return;
            } catch (const EngineFailure &) {
                take_engine_messages();
            }
        }
    }
};

}  // namespace

// DBF table -> new SQL table.
int sql_copy_to(const SqlOptions &o, const Options &opt) {
    if (o.positional.size() != 2) throw UsageError{"sql copy-to needs a DBF table and an SQL table name"};
    const std::string &sql_table = o.positional[1];
    if (!plain_name(sql_table)) throw UsageError{"not a plain SQL table name: " + sql_table};
    std::string dbf = std::filesystem::absolute(table_path(o.positional[0])).string();
    ReadingSession reading(dbf, opt);
    Session &s = *reading.session;
    VDBHANDLE env = s.env();
    std::vector<FieldInfo> fields = current_fields(env);
    std::vector<Column> cols;
    for (size_t i = 0; i < fields.size(); ++i) {
        Column c;
        c.field = static_cast<int>(i);
        c.info = fields[i];
        if (sql_type(c, false).empty()) {
            std::fprintf(stderr, "veldadb: field %s (type %c) is not copied\n", c.info.name.c_str(), c.info.type);
            continue;
        }
        if (!plain_name(c.info.name)) throw DataError{"field name " + c.info.name + " cannot be an SQL column name"};
        cols.push_back(c);
    }
    if (cols.empty()) throw DataError{"the table has no field to copy"};

    // Memos that are no text of the table's code page (NUL bytes, bytes
    // without a character) make their column binary.
    std::vector<size_t> memos;
    for (size_t k = 0; k < cols.size(); ++k)
        if (cols[k].info.type == 'M') memos.push_back(k);
    if (!memos.empty() && !o.append) {
        s.check(DBTOPDLL(env), "cannot read " + dbf);
        while (!DBEOFDLL(env)) {
            for (size_t k : memos)
                if (!cols[k].binary) {
                    memo_bytes(env, cols[k].field, cols[k].scratch);
                    if (is_binary(cols[k].scratch)) cols[k].binary = true;
                }
            s.check(DBSKIPDLL(env, 1), "cannot read " + dbf);
        }
    }

    Copy copy = connect(o.target, true);
    VDBSQLCOPY *c = copy.get();
    const bool pg = VDBSQLCOPYISPOSTGRES(c);
    must(c, VDBSQLCOPYEXEC(c, pg ? "BEGIN" : "BEGIN IMMEDIATE"), "cannot begin a transaction");
    if (o.append) {
        // Into the existing table: the fields whose names are its columns.
        int32_t n = VDBSQLCOPYQUERY(c, ("SELECT * FROM " + sql_table + " WHERE 1 = 0").c_str());
        must(c, n, "cannot read the columns of " + sql_table);
        std::vector<Column> kept;
        for (const Column &col : cols)
            for (int32_t k = 0; k < n; ++k)
                if (same_name(col.info.name, VDBSQLCOPYCOLUMNNAME(c, k))) kept.push_back(col);
        if (kept.empty()) throw DataError{"no field of the table is a column of " + sql_table};
        cols = kept;
        VDBSQLCOPYQUERY(c, "SELECT 1");
    } else {
        std::string create = "CREATE TABLE " + sql_table + " (";
        for (size_t k = 0; k < cols.size(); ++k) create += (k ? ", " : "") + cols[k].info.name + " " + sql_type(cols[k], pg);
        if (!o.key.empty()) {
            create += ", PRIMARY KEY (";
            for (size_t i = 0; i < o.key.size(); ++i) create += (i ? ", " : "") + o.key[i];
            create += ")";
        }
        must(c, VDBSQLCOPYEXEC(c, (create + ")").c_str()), "cannot create the SQL table " + sql_table);
    }
    std::vector<const char *> names;
    for (const Column &col : cols) names.push_back(col.info.name.c_str());
    must(c, VDBSQLCOPYINSERT(c, sql_table.c_str(), names.data(), static_cast<int32_t>(names.size())),
         "cannot insert into " + sql_table);

    long copied = 0;
    const PlainBytes plain;
    s.check(DBTOPDLL(env), "cannot read " + dbf);
    while (!DBEOFDLL(env)) {
        long recno = static_cast<long>(DBRECNODLL(env));
        for (size_t k = 0; k < cols.size(); ++k) bind_field(c, env, static_cast<int>(k), cols[k], recno, plain);
        // The messages are made only when a call fails.
        if (int32_t rc = VDBSQLCOPYROW(c); rc < 0)
            must(c, rc, "record " + std::to_string(recno) + " cannot be inserted into " + sql_table);
        ++copied;
        if (int16_t rc = DBSKIPDLL(env, 1); rc != 0) s.check(rc, "cannot read " + dbf);
    }
    must(c, VDBSQLCOPYEND(c), "cannot insert into " + sql_table);
    must(c, VDBSQLCOPYEXEC(c, "COMMIT"), "cannot commit the copy");
    std::printf("%ld records copied into %s\n", copied, sql_table.c_str());
    return kExitOk;
}

namespace {

std::string upper(std::string s) {
    for (char &ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// (p) or (p,s) after a type name.
bool type_size(const std::string &t, int &p, int &s) {
    size_t a = t.find('(');
    if (a == std::string::npos) return false;
    p = std::atoi(t.c_str() + a + 1);
    size_t comma = t.find(',', a);
    s = comma == std::string::npos ? 0 : std::atoi(t.c_str() + comma + 1);
    return p > 0 && s >= 0 && s <= p;
}

struct Target {
    char type = 'C';
    int length = 0, decimals = 0;
    bool binary = false;
};

// The DBF field for an SQL column: by its declared type, else by the kind
// of its first value.
Target field_for(const std::string &declared, int first_kind) {
    std::string t = upper(declared);
    auto starts = [&](const char *w) { return t.rfind(w, 0) == 0; };
    int p = 0, s = 0;
    if (t.empty()) {
        if (first_kind == VDB_COPY_INT) return {'N', 20, 0};
        if (first_kind == VDB_COPY_REAL) return {'R', 8, 0};
        return {'M', 10, 0, first_kind == VDB_COPY_BLOB};
    }
    if (t.find("BOOL") != std::string::npos) return {'L', 1, 0};
    if (t == "DATE") return {'D', 8, 0};
    if (starts("TIMESTAMPTZ")) return {'C', 32, 0};
    if (starts("DATETIME") || starts("TIMESTAMP")) return {'C', 26, 0};
    if ((starts("NUMERIC") || starts("DECIMAL")) && type_size(t, p, s) && p <= 30)
        return {'N', p + 1 + (s > 0 ? 1 : 0), s};
    if (t.find("INT") != std::string::npos)
        return {'N', starts("TINYINT") ? 4 : starts("SMALLINT") || starts("INT2") ? 6 : starts("MEDIUMINT") ? 9
                     : t == "INT" || starts("INT4") || starts("INT(") ? 11 : 20, 0};
    if (t.find("BLOB") != std::string::npos || t == "BYTEA") return {'M', 10, 0, true};
    if (t.find("CHAR") != std::string::npos && type_size(t, p, s) && p <= 254) return {'C', p, 0};
    if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
        t.find("DOUB") != std::string::npos || starts("NUMERIC") || starts("DECIMAL"))
        return {'R', 8, 0};
    return {'M', 10, 0};  // TEXT, CLOB, VARCHAR without a length, other types: kept whole
}

// A decimal text written into an N field of `length` with `decimals`
// places, rounded half away from zero; false when it is no number or does
// not fit.
bool fixed_number(const std::string &text, int length, int decimals, std::string &out) {
    std::string t = trim(text);
    bool neg = false;
    size_t k = 0;
    if (k < t.size() && (t[k] == '-' || t[k] == '+')) neg = t[k++] == '-';
    std::string ip, fp;
    while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ip += t[k++];
    if (k < t.size() && t[k] == '.') {
        ++k;
        while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) fp += t[k++];
    }
    if (k != t.size()) {
        // Exponent forms: through the nearest double.
        double d = 0;
        if (!parse_double_exact(t, d) || !std::isfinite(d)) return false;
        char b[400];
        std::snprintf(b, sizeof b, "%.*f", decimals, d);
        return fixed_number(b, length, decimals, out);
    }
    if (ip.empty() && fp.empty()) return false;
    std::string digits = "0" + ip + fp.substr(0, std::min<size_t>(fp.size(), static_cast<size_t>(decimals)));
    digits.append(static_cast<size_t>(decimals) - std::min<size_t>(fp.size(), static_cast<size_t>(decimals)), '0');
    if (fp.size() > static_cast<size_t>(decimals) && fp[static_cast<size_t>(decimals)] >= '5') {
        size_t j = digits.size() - 1;
        while (digits[j] == '9') digits[j--] = '0';
        ++digits[j];
    }
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    std::string frac = digits.substr(digits.size() - static_cast<size_t>(decimals));
    bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
    std::string s = (neg && !zero ? "-" : "") + whole + (decimals ? "." + frac : "");
    if (static_cast<int>(s.size()) > length) return false;
    out = std::string(static_cast<size_t>(length) - s.size(), ' ') + s;
    return true;
}

}  // namespace

// Query or SQL table -> new DBF table.
int sql_copy_from(const SqlOptions &o, const Options &opt) {
    if (o.positional.size() != 2) throw UsageError{"sql copy-from needs a query or SQL table and a DBF table"};
    std::string query = o.positional[0];
    if (plain_name(query)) query = "SELECT * FROM " + query;
    if (!o.where.empty()) query += " WHERE " + o.where;
    if (!o.after_where.empty()) query += " " + o.after_where;
    std::string dbf = std::filesystem::absolute(o.positional[1]).string();
    Copy copy = connect(o.target, false);
    VDBSQLCOPY *c = copy.get();
    int32_t ncols = VDBSQLCOPYQUERY(c, query.c_str());
    must(c, ncols, "the query failed");
    if (ncols == 0) throw DataError{"the query has no columns"};
    int32_t more = VDBSQLCOPYNEXT(c);
    must(c, more, "reading the rows failed");

    // DBF names: 10 characters, upper case, unique.
    std::string list;
    std::vector<std::string> names;
    std::vector<Target> targets;
    for (int32_t k = 0; k < ncols; ++k) {
        std::string n;
        for (const char *p = VDBSQLCOPYCOLUMNNAME(c, k); *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : '_';
        if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) n = "F" + n;
        n.resize(std::min<size_t>(n.size(), 10));
        for (int j = 1; std::find(names.begin(), names.end(), n) != names.end(); ++j) {
            std::string suffix = std::to_string(j);
            n = n.substr(0, std::min(n.size(), 10 - suffix.size())) + suffix;
        }
        names.push_back(n);
        int64_t i;
        double d;
        const char *b;
        size_t sz;
        int kind = more == 1 ? VDBSQLCOPYVALUE(c, k, &i, &d, &b, &sz) : VDB_COPY_NULL;
        Target t = field_for(VDBSQLCOPYCOLUMNTYPE(c, k), kind);
        targets.push_back(t);
        list += n + " " + t.type;
        if (t.type == 'C' || t.type == 'N')
            list += " " + std::to_string(t.length) + (t.type == 'N' ? " " + std::to_string(t.decimals) : "");
        list += " ";
    }
    Session s(Session::Mode::kExclusive);
    VDBHANDLE env = s.env();
    DBSELECTDLL(env, 0);
    s.check(DBCREATEDLL(env, dbf.c_str(), list.c_str()), "cannot create " + dbf);
    s.use(dbf, opt);

    long copied = 0;
    while (more == 1) {
        ++copied;
        s.check(DBAPPENDDLL(env), "cannot append to " + dbf);
        for (int32_t k = 0; k < ncols; ++k) {
            const Target &t = targets[static_cast<size_t>(k)];
            int64_t i = 0;
            double d = 0;
            const char *b = nullptr;
            size_t sz = 0;
            int kind = VDBSQLCOPYVALUE(c, k, &i, &d, &b, &sz);
            if (kind == VDB_COPY_NULL) continue;  // blank
            const std::string field = names[static_cast<size_t>(k)];
            auto fail = [&](const std::string &why) {
                throw DataError{"row " + std::to_string(copied) + ", column " + VDBSQLCOPYCOLUMNNAME(c, k) + ": " + why};
            };
            std::string text = kind == VDB_COPY_INT ? std::to_string(i)
                             : kind == VDB_COPY_REAL ? shortest_double(d) : std::string(b, sz);
            std::string bytes;  // the field's bytes (memos: the memo)
            switch (t.type) {
            case 'R': {
                double v = d;
                if (kind == VDB_COPY_INT) v = static_cast<double>(i);
                else if (kind != VDB_COPY_REAL && !parse_double_exact(text, v)) fail("\"" + text + "\" is not a number");
                bytes.assign(reinterpret_cast<const char *>(&v), sizeof v);
                break;
            }
            case 'N':
                if (!fixed_number(text, t.length, t.decimals, bytes))
                    fail("\"" + text + "\" is not a number that fits N " + std::to_string(t.length) + " " + std::to_string(t.decimals));
                break;
            case 'D':
                if (text.size() >= 10 && text[4] == '-' && text[7] == '-') bytes = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
                if (bytes.size() != 8 || !std::all_of(bytes.begin(), bytes.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                    fail("\"" + text + "\" is not a date");
                break;
            case 'L': {
                std::string u = upper(text);
                if (u == "1" || u == "T" || u == "TRUE" || u == "Y" || u == "YES") bytes = "T";
                else if (u == "0" || u == "F" || u == "FALSE" || u == "N" || u == "NO") bytes = "F";
                else fail("\"" + text + "\" is not a logical value");
                break;
            }
            default: {
                std::string error;
                if (kind == VDB_COPY_BLOB || t.binary) bytes = text;
                else if (!text_codec().encode(text, bytes, error)) fail(error);
                if (t.type == 'C' && bytes.size() > static_cast<size_t>(t.length))
                    fail("the text is longer than the field's " + std::to_string(t.length) + " characters");
            }
            }
            if (t.type == 'M') {
                s.check(DBSETMEMFIELDDLL(env, static_cast<int16_t>(k), bytes.data(), static_cast<uint32_t>(bytes.size())),
                        "cannot write the memo of " + field);
                continue;
            }
            char *to = DBADLL(env, static_cast<int16_t>(k));
            if (!to) continue;
            std::memset(to, ' ', static_cast<size_t>(t.length));
            std::memcpy(to, bytes.data(), std::min(bytes.size(), static_cast<size_t>(t.type == 'R' ? 8 : t.length)));
        }
        s.check(DBUPDATEBUFFERDLL(env), "cannot write to " + dbf);
        more = VDBSQLCOPYNEXT(c);
        must(c, more, "reading the rows failed");
    }
    s.check(DBRESETDLL(env), "cannot write " + dbf);
    std::printf("%ld rows copied into %s\n", copied, dbf.c_str());
    return kExitOk;
}

}  // namespace vdbtool
#endif  // VDB_TOOL_SQL
