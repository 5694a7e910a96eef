// The SQLite virtual-table module "dbf": SQL over live DBF tables through
// the engine's C exports (libveldadb.so), with the table's NTX indexes used
// for equality lookups, and writes that go through the engine (locks, keys
// of every open index). Loaded as libveldadb_sqlite.so (entry
// sqlite3_veldadb_init) or compiled into the tool (vdb_sqlite_register).
#include <iconv.h>
#ifdef VDB_SQLITE_BUILTIN
#include <sqlite3.h>
#else
#include <sqlite3ext.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text_codec.h"
#include "veldadb.h"
#include "vdb_sqlite.h"

#ifndef VDB_SQLITE_BUILTIN
// Lets SQLite read and write a DBF table as a virtual table. connect opens the table in an engine
// environment of its own, declares its fields as columns and notes the usable indexes; best_index
// packs a plan into idxNum, and filter unpacks it into a Cursor and seeks the first record. next
// and column then step and read, and update converts the new values and writes them under a record
// lock. The cursors of a table share one engine area with one current record and one active order,
// so next and column return to the cursor's own record number before they use the area.
SQLITE_EXTENSION_INIT1
#endif

namespace {

// The field as the engine reports it; the type letter selects the conversion in column and
// field_value.
struct Field {
    std::string name;
    char type;
    int length, decimals;
};

struct Index {
    std::string file, expr;
    // Differs from the place in Table::indexes when connect skips an order: if the second of three
    // is unusable, the third has position 2 but stands at place 1. Engine calls need this number,
    // idxNum the other one.
    int position;  // in the area's order list (0-based)
    int column = -1;  // the field the key is made of
    enum Kind { kPlain, kUpper, kDtos } kind = kPlain;
};

// Starts with the sqlite3_vtab base, so the pointer SQLite hands back can be cast to Table. It
// owns the engine environment and both converters, which disconnect releases.
struct Table : sqlite3_vtab {
    sqlite3 *db = nullptr;
    VDBHANDLE env = 0;
    std::string file, encoding;
    bool readonly = false, show_deleted = false;
    std::vector<Field> fields;
    std::vector<Index> indexes;
    // The value -1 is what iconv_open returns on failure, so it also marks a converter that was
    // not opened.
    iconv_t to_utf8 = (iconv_t)-1, from_utf8 = (iconv_t)-1;
};

// The plan of a scan, as xBestIndex chose it: idxNum = index << 8 | flags.
enum Plan { kEq = 1, kLower = 2, kUpper = 4, kLike = 8, kOrdered = 16 };

// One scan. key and high hold bytes in the table's code page, ready to compare with a record's
// field, and eof stays true until filter finds a record.
struct Cursor : sqlite3_vtab_cursor {
    bool eof = true;
    int index = -1;      // -1: natural order
    int plan = 0;
    std::string key;     // equality key, or the prefix of a LIKE
    std::string high;    // the upper bound of a range (key bytes)
    // The record this cursor stands on; the area itself may have been moved since by another
    // cursor or by a write.
    int32_t recno = 0;
};

// Works on single bytes through the C locale's toupper. record_key and key_of both use it, so the
// two sides of a comparison are folded the same way.
std::string upper(std::string s) {
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// Leading blanks go, and at the end both blanks and NULs, as unused field bytes may hold either.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(std::string(" \0", 2));
    return a == std::string::npos || b == std::string::npos || b < a ? "" : s.substr(a, b - a + 1);
}
// SQLite passes the arguments of USING as raw text with their quotes; one matching outer pair is
// removed.
std::string unquote(std::string s) {
    s = trim(s);
    if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0]) s = s.substr(1, s.size() - 2);
    return s;
}

// Without a converter the input passes through with ok true. On a failure the input comes back
// unchanged with ok false, and the callers decide between an error, a blob and no match.
std::string convert(iconv_t cd, const std::string &in, bool &ok) {
    ok = true;
    if (cd == (iconv_t)-1) return in;
    // The converter is reused from call to call; this puts it back to its initial state, so that
    // an earlier failure leaves nothing behind.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Four bytes for each input byte cover one byte growing to a UTF-8 character; the unused room
    // is cut off at the end.
    std::string out(in.size() * 4 + 8, '\0');
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t left = in.size(), room = out.size();
    while (left > 0) {
        if (iconv(cd, &src, &left, &dst, &room) == size_t(-1)) {
            ok = false;
            return in;
        }
    }
    out.resize(out.size() - room);
    return out;
}

// The table's code page by the tool's rule: a .cpg file beside it, else
// the language-driver byte of its header (byte 29), else Windows-1252.
std::string table_code_page(const std::string &file) {
    std::string base = file;
    size_t dot = base.find_last_of('.'), slash = base.find_last_of('/');
    // The dot counts only after the last slash, so /data.d/cust keeps its whole path.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    for (const char *ext : {".cpg", ".CPG"}) {
        if (FILE *f = std::fopen((base + ext).c_str(), "rb")) {
            char buf[64] = {};
            size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            std::string name = vdbtool::codepage_of_cpg(std::string_view(buf, n));
            if (!name.empty()) return name;
        }
    }
    std::string path = file;
    FILE *f = std::fopen(path.c_str(), "rb");
    // A table named without its extension is tried again with .dbf added.
    if (!f) f = std::fopen((path + ".dbf").c_str(), "rb");
    if (f) {
        unsigned char h[32] = {};
        size_t n = std::fread(h, 1, sizeof h, f);
        std::fclose(f);
        // A header shorter than 32 bytes, a zero byte or a driver without a known code page falls
        // through to the default.
        if (n == sizeof h && h[29]) {
            std::string name = vdbtool::codepage_of_language_driver(h[29]);
            if (!name.empty()) return name;
        }
    }
    return "cp1252";
}

std::string engine_error(VDBHANDLE env, const char *what) {
    return std::string(what) + " (engine error " + std::to_string(DBGETRESULTDLL(env)) + ")";
}

// SQLite releases zErrMsg with sqlite3_free, so the text must come from its own allocator and the
// previous one is freed here. The %s format keeps percent signs in the message from being read as
// directives.
void set_error(sqlite3_vtab *t, const std::string &msg) {
    sqlite3_free(t->zErrMsg);
    t->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
}

// Copies the field's full width from the area's current record, padding included, so the caller
// has to position the area first.
std::string field_raw(Table *t, int k) {
    const char *a = DBADLL(t->env, int16_t(k));
    return a ? std::string(a, size_t(t->fields[size_t(k)].length)) : std::string();
}

// A result that fills the buffer may have been cut, so the read is repeated with four times the
// room: 4096, 16384 and so on, up to 1 GiB. A negative length gives an empty string, which column
// reports as NULL.
std::string memo_raw(Table *t, int k) {
    std::vector<char> buf(4096);
    for (;;) {
        int32_t n = DBGETFIELDDLL(t->env, int16_t(k), buf.data(), uint32_t(buf.size()));
        if (n < 0) return "";
        if (size_t(n) + 1 < buf.size() || buf.size() >= (size_t{1} << 30)) return std::string(buf.data(), size_t(n));
        buf.resize(buf.size() * 4);
    }
}

// Also called by connect for a table that is only partly set up, hence the tests before each
// release.
int disconnect(sqlite3_vtab *v) {
    Table *t = static_cast<Table *>(v);
    if (t->env) DBTHEENDDLL(&t->env);
    if (t->to_utf8 != (iconv_t)-1) iconv_close(t->to_utf8);
    if (t->from_utf8 != (iconv_t)-1) iconv_close(t->from_utf8);
    delete t;
    return SQLITE_OK;
}

// The first three arguments are the names of the module, the database and the virtual table, so
// the user's own begin at 3. Every failure goes through fail, which copies the message for SQLite
// and then frees the partial table.
int connect(sqlite3 *db, void *, int argc, const char *const *argv, sqlite3_vtab **out, char **err) {
    auto *t = new Table();
    t->db = db;
    auto fail = [&](const std::string &m) {
        *err = sqlite3_mprintf("dbf: %s", m.c_str());
        disconnect(t);
        return SQLITE_ERROR;
    };
    bool exclusive = false;
    std::vector<std::string> index_files;
    for (int i = 3; i < argc; ++i) {
        std::string a = unquote(argv[i]);
        // The lower-case copy is for recognising options; file names and the encoding are taken
        // from a, with their case kept.
        std::string low = a;
        for (char &c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
        // The first argument that is no option names the table and later ones name index files.
        // The test for deleted= stands after both accepted forms, so it catches just the other
        // values.
        if (low == "readonly") t->readonly = true;
        else if (low == "exclusive") exclusive = true;
        else if (low == "deleted=show") t->show_deleted = true;
        else if (low == "deleted=hide") t->show_deleted = false;
        else if (low.rfind("encoding=", 0) == 0) t->encoding = a.substr(9);
        else if (low.rfind("deleted=", 0) == 0) return fail("deleted= takes show or hide");
        else if (t->file.empty()) t->file = a;
        else index_files.push_back(a);
    }
    if (t->file.empty()) return fail("USING dbf('table.dbf', 'index.ntx', ...) needs a table");
    // An encoding= argument takes precedence over the code page found beside or inside the table.
    if (t->encoding.empty()) t->encoding = table_code_page(t->file);
    t->to_utf8 = iconv_open("UTF-8", t->encoding.c_str());
    t->from_utf8 = iconv_open(t->encoding.c_str(), "UTF-8");
    if (t->to_utf8 == (iconv_t)-1 || t->from_utf8 == (iconv_t)-1) return fail("unknown encoding " + t->encoding);
    // One area, deleted records skipped unless shown, shared unless exclusive, no message boxes.
    if (DBINITDLL(1, t->show_deleted ? 0 : 1, 0, exclusive ? 1 : 0, 32, exclusive ? 0 : 1, 0, &t->env) != 0 || !t->env)
        return fail("cannot create an engine environment");
    DBSELECTDLL(t->env, 0);
    if (DBUSEDLL(t->env, t->file.c_str()) != 0) return fail(engine_error(t->env, ("cannot open " + t->file).c_str()));
    if (!index_files.empty()) {
        std::string names;
        // The engine takes the index files as one list separated by blanks.
        for (auto &f : index_files) names += (names.empty() ? "" : " ") + f;
        if (index_files.size() > 0 && names.find_first_of("\t") == std::string::npos &&
            DBUSEINDEXDLL(t->env, names.c_str()) != 0)
            return fail(engine_error(t->env, ("cannot open the indexes " + names).c_str()));
        DBSETORDERSTOPDLL(t->env, 0);
    }
    int16_t n = DBFIELDCOUNTDLL(t->env);
    std::string schema = "CREATE TABLE x(";
    for (int16_t k = 0; k < n; ++k) {
        char name[VDB_FIELD_NAME_BUFFER + 5] = {};
        DBFIELDNAMEDLL(t->env, k, name);
        Field f{name, char(DBTYPEDLL(t->env, k)), DBLDLL(t->env, k), DBDECDLL(t->env, k)};
        // The declared type matches what column returns: logicals are 1 or 0, numbers without
        // decimals are integers, and dates, characters and M memos stay TEXT.
        const char *type = "TEXT";
        switch (f.type) {
            case 'N': case 'F': type = f.decimals ? "REAL" : "INTEGER"; break;
            case 'R': type = "REAL"; break;
            case 'L': type = "INTEGER"; break;
            case 'P': case 'O': type = "BLOB"; break;
            default: break;
        }
        // The quotes let a field carry the name of an SQL keyword.
        schema += "\"" + f.name + "\" " + type + ", ";
        t->fields.push_back(f);
    }
    // The hidden columns come after the n fields, so column knows them by the numbers n and n + 1.
    // SELECT * leaves them out.
    schema += "_recno INTEGER HIDDEN, _deleted INTEGER HIDDEN)";
    // The indexes whose key is a field, UPPER(field) or DTOS(field).
    for (int16_t p = 0; p < DBINDEXCOUNTDLL(t->env); ++p) {
        char expr[VDB_INDEX_EXPR_BUFFER] = {};
        DBINDEXEXPRDLL(t->env, p, expr);
        // Expressions are compared in upper case, so the case used when the index was made does
        // not matter.
        std::string e = upper(trim(expr));
        Index ix;
        ix.expr = e;
        ix.position = p;
        std::string inner = e;
        // For UPPER(NAME), 11 characters long, substr(6, 4) leaves NAME. A nested or combined
        // expression leaves something that is no field name, and the index is not used.
        if (e.rfind("UPPER(", 0) == 0 && e.back() == ')') ix.kind = Index::kUpper, inner = trim(e.substr(6, e.size() - 7));
        else if (e.rfind("DTOS(", 0) == 0 && e.back() == ')') ix.kind = Index::kDtos, inner = trim(e.substr(5, e.size() - 6));
        for (size_t k = 0; k < t->fields.size(); ++k)
            if (upper(t->fields[k].name) == inner) ix.column = int(k);
        if (ix.column >= 0) {
            char c = t->fields[size_t(ix.column)].type;
            // Accepts an index only where its key can be rebuilt from the field's bytes, as
            // record_key does. DTOS fits a date field because the field already holds YYYYMMDD.
            bool fits = (ix.kind == Index::kPlain && (c == 'C' || c == 'D')) || (ix.kind == Index::kUpper && c == 'C') ||
                        (ix.kind == Index::kDtos && c == 'D');
            if (fits) t->indexes.push_back(ix);
        }
    }
    // The columns must be declared in the order of t->fields, as SQLite later asks for them by
    // number.
    int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK) return fail("cannot declare the columns: " + std::string(sqlite3_errmsg(db)));
    *out = t;
    return SQLITE_OK;
}

// Texts in the index order of the code page compare like SQLite's BINARY
// order of their UTF-8 only in Latin-1 and ASCII (cp1252 puts the
// characters of 0x80-0x9F below those of 0xA0-0xFF; cp850 orders others).
bool binary_order(const Table *t, const Index &ix) {
    // Dates are eight digits, which sort alike in these encodings.
    if (t->fields[size_t(ix.column)].type == 'D' || ix.kind == Index::kDtos) return true;
    // An UPPER() key puts a before B, while BINARY order puts capital B first.
    if (ix.kind == Index::kUpper) return false;
    std::string e = upper(t->encoding);
    return e == "ISO-8859-1" || e == "LATIN1" || e == "ISO8859-1" || e == "ASCII" || e == "US-ASCII";
}

// Equality, ranges and prefix LIKE on an indexed column become seeks and
// index ranges; SQLite checks every constraint again (omit 0: keys are
// blank padded and UPPER() keys match other cases too), so the records a
// plan reads are always a superset of the answer. An ORDER BY that the
// chosen index gives is reported as consumed.
int best_index(sqlite3_vtab *v, sqlite3_index_info *info) {
    Table *t = static_cast<Table *>(v);
    // At least 2, so that the logarithms below stay positive for an empty table.
    double rows = std::max<double>(2, DBRECCOUNTDLL(t->env));
    // Negative stands for the natural scan, which filter hands to scan_natural; it remains if no
    // index is cheaper.
    info->idxNum = -1;
    info->estimatedCost = rows;
    info->estimatedRows = sqlite3_int64(rows);
    // A plan that leaves an ORDER BY to SQLite pays for the sort.
    auto sorted = [&](double est, bool ordered) {
        // For 1000 rows the sort adds about 1000 * 9.97 * 0.1, or 997.
        return info->nOrderBy && !ordered ? est * std::log2(est + 1) * 0.1 : 0.0;
    };
    // The cost an index has to beat: a full scan, plus the sort if there is an ORDER BY.
    double best = rows + sorted(rows, false);
    for (size_t x = 0; x < t->indexes.size(); ++x) {
        const Index &ix = t->indexes[x];
        int eq = -1, lo = -1, hi = -1, like = -1;
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto &c = info->aConstraint[i];
            // SQLite also lists constraints whose value is not available in the join order it is
            // trying; these cannot serve as seek keys.
            if (!c.usable || c.iColumn != ix.column) continue;
            switch (c.op) {
                // If a column has several constraints of one sort, the last is used and SQLite
                // still checks the others.
                case SQLITE_INDEX_CONSTRAINT_EQ: eq = i; break;
                case SQLITE_INDEX_CONSTRAINT_GT: case SQLITE_INDEX_CONSTRAINT_GE: lo = i; break;
                case SQLITE_INDEX_CONSTRAINT_LT: case SQLITE_INDEX_CONSTRAINT_LE: hi = i; break;
                case SQLITE_INDEX_CONSTRAINT_LIKE:
                    if (ix.kind == Index::kUpper) like = i;  // LIKE ignores case, as the UPPER() key
                    break;
                default: break;
            }
        }
        int flags = 0;
        double cost = rows, est = rows;
        std::vector<int> args;
        // An equality is preferred to a range and a range to LIKE. With 1000 rows an equality
        // costs about 20 against 1000 for the scan.
        if (eq >= 0) flags = kEq, cost = std::log2(rows) + 10, est = 10, args = {eq};
        else if (lo >= 0 || hi >= 0) {
            // The lower bound goes in before the upper one, and filter takes its arguments in that
            // order.
            if (lo >= 0) flags |= kLower, args.push_back(lo);
            if (hi >= 0) flags |= kUpper, args.push_back(hi);
            // Fixed guesses, as no statistics are kept: with 1000 rows two bounds count as 100
            // records and one bound as 333.
            est = lo >= 0 && hi >= 0 ? rows / 10 : rows / 3;
            cost = std::log2(rows) + est * 1.5;
        } else if (like >= 0) flags = kLike, est = rows / 20, cost = std::log2(rows) + est * 1.5, args = {like};
        // The order counts as given for a single ascending ORDER BY term on the index's own
        // column.
        bool ordered = info->nOrderBy == 1 && info->aOrderBy[0].iColumn == ix.column && !info->aOrderBy[0].desc &&
                       binary_order(t, ix);
        // With no constraint to seek by, an index is worth reading only for its order.
        if (!flags && !ordered) continue;
        // At 1.5 per row this beats scan and sort from 32 rows on; below that the sort is cheaper
        // and the natural scan stays.
        if (!flags) cost = rows * 1.5;  // the whole table in index order, no sort
        if (ordered) flags |= kOrdered;
        if (cost + sorted(est, ordered) >= best) continue;
        best = cost + sorted(est, ordered);
        // Clears what a previously chosen index entered, since leftover argvIndex values would
        // hand filter the wrong arguments.
        for (int i = 0; i < info->nConstraint; ++i) info->aConstraintUsage[i] = {0, 0};
        // argvIndex counts from 1, and 0 means the value is not passed.
        for (size_t k = 0; k < args.size(); ++k) info->aConstraintUsage[args[k]].argvIndex = int(k) + 1;
        // Index 1 with an equality gives 1 << 8 | 1 = 257; filter gets back 1 from 257 >> 8 and 1
        // from the low byte.
        info->idxNum = int(x) << 8 | flags;
        info->orderByConsumed = ordered ? 1 : 0;
        info->estimatedCost = cost;
        info->estimatedRows = sqlite3_int64(std::max(1.0, est));
    }
    return SQLITE_OK;
}

// The new cursor is at its end until filter runs. SQLite itself fills in the pVtab member that the
// other methods use.
int open_cursor(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
    *out = new Cursor();
    return SQLITE_OK;
}
int close_cursor(sqlite3_vtab_cursor *c) {
    delete static_cast<Cursor *>(c);
    return SQLITE_OK;
}

// The key bytes of the current record for an index.
std::string record_key(Table *t, const Index &ix) {
    // Built from the field, not read from the index. Plain and DTOS() keys are the field's bytes
    // as they stand.
    std::string v = field_raw(t, ix.column);
    return ix.kind == Index::kUpper ? upper(v) : v;
}

// Is the current record still inside the plan's keys?
bool inside(Table *t, const Cursor *c) {
    // The natural scan has no limits; its end comes from the engine.
    if (c->index < 0) return true;
    std::string k = record_key(t, t->indexes[size_t(c->index)]);
    // Both sides have the field's full width, because key_of padded the equality key.
    if (c->plan & kEq) return k == c->key;
    if (c->plan & kLike) return k.compare(0, c->key.size(), c->key) == 0;
    // Compares just as many bytes as the bound has, so a bound of Sm still lets Smith through. <
    // and <= are treated alike here, and SQLite drops the surplus records.
    if (c->plan & kUpper) return k.compare(0, c->high.size(), c->high) <= 0;
    // A lower bound needs no test, as the seek started at it and keys rise from there.
    return true;
}

// The common last step of filter, scan_natural and next: it takes over the engine's end of file
// and record number and tests the plan. Keys come in order, so the first record outside the plan
// ends the scan.
int position(Cursor *c) {
    Table *t = static_cast<Table *>(c->pVtab);
    c->eof = DBEOFDLL(t->env) != 0;
    if (c->eof) return SQLITE_OK;
    c->recno = DBRECNODLL(t->env);
    if (!inside(t, c)) c->eof = true;
    return SQLITE_OK;
}

bool ascii(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The key bytes of a value for an index; `pad` fills a text to the field's
// width (equality). False when no key can hold the value.
bool key_of(Table *t, const Index &ix, sqlite3_value *v, bool pad, std::string &key) {
    const Field &f = t->fields[size_t(ix.column)];
    const unsigned char *txt = sqlite3_value_text(v);
    // A NULL value has no text and no key. It equals nothing in SQL, so filter may end an equality
    // scan at once.
    if (!txt) return false;
    std::string s(reinterpret_cast<const char *>(txt), size_t(sqlite3_value_bytes(v)));
    if (f.type == 'D') {
        // 2024-03-09 becomes 20240309, the form in which the field and its key hold a date.
        if (s.size() == 10 && s[4] == '-' && s[7] == '-') s = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
        if (s.size() != 8 || !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            return false;
        key = s;
        return true;
    }
    bool ok = true;
    s = convert(t->from_utf8, s, ok);
    // A text that the code page cannot express, or that is longer than the field, equals no stored
    // value.
    if (!ok || s.size() > size_t(f.length)) return false;
    // Smith in a field of 10 gets five blanks, as record_key returns it. Range bounds stay short,
    // because padding would narrow them.
    if (pad) s.resize(size_t(f.length), ' ');
    key = ix.kind == Index::kUpper ? upper(s) : s;
    return true;
}

// Reads the whole table in record order. Resetting index and plan makes inside accept every
// record, and next picks the natural order by index -1.
int scan_natural(Cursor *c) {
    Table *t = static_cast<Table *>(c->pVtab);
    c->index = -1;
    c->plan = 0;
    DBSETORDERSTOPDLL(t->env, -1);
    // A failed move to the top with end of file set means an empty table and is no error.
    if (DBTOPDLL(t->env) != 0 && !DBEOFDLL(t->env)) {
        set_error(t, engine_error(t->env, ("cannot read " + t->file).c_str()));
        return SQLITE_ERROR;
    }
    return position(c);
}

int filter(sqlite3_vtab_cursor *cur, int idx, const char *, int argc, sqlite3_value **argv) {
    auto *c = static_cast<Cursor *>(cur);
    Table *t = static_cast<Table *>(cur->pVtab);
    // Negative numbers come from the default plan of best_index; the size test keeps the index
    // access in range.
    if (idx < 0 || size_t(idx >> 8) >= t->indexes.size()) return scan_natural(c);
    c->index = idx >> 8;
    c->plan = idx & 0xFF;
    c->key.clear();
    c->high.clear();
    const Index &ix = t->indexes[size_t(c->index)];
    // Character bounds are used for seeking only if they are ASCII, since other bytes may sort
    // differently in the code page than in UTF-8. Dates need no such test.
    const bool text = ix.kind != Index::kDtos && t->fields[size_t(ix.column)].type == 'C';
    int a = 0;
    std::string low;
    if (c->plan & kEq) {
        if (argc < 1 || !key_of(t, ix, argv[0], true, c->key)) {
            c->eof = true;  // a value no key can hold: no record
            return SQLITE_OK;
        }
    } else if (c->plan & kLike) {
        const unsigned char *p = argc >= 1 ? sqlite3_value_text(argv[0]) : nullptr;
        std::string pat = p ? reinterpret_cast<const char *>(p) : "";
        // The fixed part before the first wildcard is the seek key: Sm%th gives Sm.
        std::string prefix = pat.substr(0, pat.find_first_of("%_"));
        bool ok = true;
        prefix = convert(t->from_utf8, prefix, ok);
        // A pattern such as %son has no fixed start to seek by. The whole table is read, and
        // SQLite applies the LIKE itself.
        if (!ok || prefix.empty()) return scan_natural(c);
        c->key = upper(prefix);
        low = c->key;
    } else {
        if (c->plan & kLower) {
            // a counts through the arguments in the order best_index numbered them, so an upper
            // bound is argument 0 when it stands alone and argument 1 after a lower one.
            if (!key_of(t, ix, argv[a++], false, low) || (text && !ascii(low))) return scan_natural(c);
        }
        if (c->plan & kUpper) {
            if (!key_of(t, ix, argv[a++], false, c->high) || (text && !ascii(c->high))) return scan_natural(c);
        }
    }
    DBSETORDERSTOPDLL(t->env, int16_t(ix.position));
    int16_t rc;
    // An equality seeks its full key, while a prefix or lower bound goes to the first key that is
    // not below it. An upper bound alone, or a plain ordered scan, begins at the top.
    if (c->plan & kEq) rc = DBSEEKDLL(t->env, c->key.c_str());
    else if (!low.empty()) rc = DBMEMGTESEEKDLL(t->env, low.data(), int16_t(low.size()));
    else rc = DBTOPDLL(t->env);
    // A nonzero result from a seek is not treated as an error, because it can mean that no key
    // matched; position then judges by end of file and the record's key.
    if (rc != 0 && !DBEOFDLL(t->env) && !(c->plan & (kEq | kLike | kLower))) {
        set_error(t, engine_error(t->env, ("cannot read " + t->file).c_str()));
        return SQLITE_ERROR;
    }
    return position(c);
}

int next(sqlite3_vtab_cursor *cur) {
    auto *c = static_cast<Cursor *>(cur);
    Table *t = static_cast<Table *>(cur->pVtab);
    // The active order belongs to the shared area, so it is set again before the skip. Otherwise
    // the step would follow the order that another cursor chose last.
    DBSETORDERSTOPDLL(t->env, c->index >= 0 ? int16_t(t->indexes[size_t(c->index)].position) : int16_t(-1));
    // Another cursor of the same table may have moved the area.
    if (DBRECNODLL(t->env) != c->recno && DBGOTODLL(t->env, c->recno) != 0) {
        set_error(t, engine_error(t->env, "cannot read the record again"));
        return SQLITE_ERROR;
    }
    // Failing to skip at the last record is the normal end of a scan, so it is an error only
    // without end of file.
    if (DBSKIPDLL(t->env, 1) != 0 && !DBEOFDLL(t->env)) {
        set_error(t, engine_error(t->env, ("cannot read " + t->file).c_str()));
        return SQLITE_ERROR;
    }
    return position(c);
}

int eof(sqlite3_vtab_cursor *cur) { return static_cast<Cursor *>(cur)->eof ? 1 : 0; }

int column(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int k) {
    auto *c = static_cast<Cursor *>(cur);
    Table *t = static_cast<Table *>(cur->pVtab);
    // Goes back to the cursor's record if the area has moved; field_raw and memo_raw read whatever
    // record is current.
    if (DBRECNODLL(t->env) != c->recno && DBGOTODLL(t->env, c->recno) != 0) {
        sqlite3_result_error(ctx, "dbf: cannot read the record", -1);
        return SQLITE_ERROR;
    }
    int n = int(t->fields.size());
    // The number after the last field is _recno and the one after that _deleted, as declared in
    // connect.
    if (k == n) {
        sqlite3_result_int64(ctx, c->recno);
        return SQLITE_OK;
    }
    if (k == n + 1) {
        sqlite3_result_int(ctx, DBDELETEDDLL(t->env) ? 1 : 0);
        return SQLITE_OK;
    }
    const Field &f = t->fields[size_t(k)];
    bool ok = true;
    switch (f.type) {
        case 'M': {
            std::string m = memo_raw(t, k);
            // An empty memo and one that could not be read both come out as NULL.
            if (m.empty()) return sqlite3_result_null(ctx), SQLITE_OK;
            std::string u = m.find('\0') == std::string::npos ? convert(t->to_utf8, m, ok) : m;
            // A memo with a NUL, or with bytes the code page does not define, is returned as a
            // blob of its raw bytes. SQLITE_TRANSIENT makes SQLite copy the data, which is needed
            // because the strings are local.
            if (!ok || m.find('\0') != std::string::npos) sqlite3_result_blob(ctx, m.data(), int(m.size()), SQLITE_TRANSIENT);
            else sqlite3_result_text(ctx, u.data(), int(u.size()), SQLITE_TRANSIENT);
            return SQLITE_OK;
        }
        case 'P': case 'O': {
            std::string m = memo_raw(t, k);
            if (m.empty()) sqlite3_result_null(ctx);
            else sqlite3_result_blob(ctx, m.data(), int(m.size()), SQLITE_TRANSIENT);
            return SQLITE_OK;
        }
        default: break;
    }
    std::string v = field_raw(t, k);
    switch (f.type) {
        case 'R': {
            double d = 0;
            if (v.size() >= 8) std::memcpy(&d, v.data(), 8);
            sqlite3_result_double(ctx, d);
            return SQLITE_OK;
        }
        case 'N': case 'F': {
            std::string s = trim(v);
            if (s.empty()) return sqlite3_result_null(ctx), SQLITE_OK;
            if (!f.decimals) {
                int64_t i = 0;
                // from_chars does not accept a plus sign, so a leading one is skipped.
                auto r = std::from_chars(s.data() + (s[0] == '+'), s.data() + s.size(), i);
                // The whole text must be an integer that fits 64 bits; anything else goes on to
                // the handling of doubles and text below.
                if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return sqlite3_result_int64(ctx, i), SQLITE_OK;
            }
            // More significant digits than a double keeps: the digits as TEXT.
            size_t first = s.find_first_of("123456789"), digits = 0;
            // Counts from the first nonzero digit, so 0.00123 has three. Up to 15 decimal digits
            // survive a double unchanged; longer numbers go out as text.
            for (size_t j = first == std::string::npos ? s.size() : first; j < s.size(); ++j) digits += s[j] >= '0' && s[j] <= '9';
            double d = 0;
            auto r = std::from_chars(s.data() + (s[0] == '+'), s.data() + s.size(), d);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size() && digits <= 15) sqlite3_result_double(ctx, d);
            else sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);  // asterisks, long digits
            return SQLITE_OK;
        }
        case 'D': {
            std::string s = trim(v);
            // Blank or incomplete dates become NULL.
            if (s.size() != 8) return sqlite3_result_null(ctx), SQLITE_OK;
            std::string iso = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
            sqlite3_result_text(ctx, iso.data(), int(iso.size()), SQLITE_TRANSIENT);
            return SQLITE_OK;
        }
        case 'L': {
            char l = v.empty() ? ' ' : v[0];
            // strchr also finds the terminating NUL, so a zero byte in the field needs the extra
            // test on l.
            if (std::strchr("TtYy", l) && l) sqlite3_result_int(ctx, 1);
            else if (std::strchr("FfNn", l) && l) sqlite3_result_int(ctx, 0);
            else sqlite3_result_null(ctx);
            return SQLITE_OK;
        }
        default: {
            std::string s = v;
            // Trailing padding alone is removed; leading blanks are part of the text.
            size_t e = s.find_last_not_of(std::string(" \0", 2));
            s = e == std::string::npos ? "" : s.substr(0, e + 1);
            std::string u = convert(t->to_utf8, s, ok);
            if (ok) sqlite3_result_text(ctx, u.data(), int(u.size()), SQLITE_TRANSIENT);
            else sqlite3_result_blob(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
            return SQLITE_OK;
        }
    }
}

// The record number serves as rowid, and update gets it back to find the record.
int rowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *out) {
    *out = static_cast<Cursor *>(cur)->recno;
    return SQLITE_OK;
}

// The bytes a value takes in a field; false with the reason.
bool field_value(Table *t, const Field &f, sqlite3_value *v, std::string &out, std::string &why) {
    // The type is asked for before sqlite3_value_text, which may convert the value in place.
    int type = sqlite3_value_type(v);
    std::string text;
    if (type != SQLITE_NULL) {
        const unsigned char *p = sqlite3_value_text(v);  // texts may hold NULs: by their length
        text.assign(p ? reinterpret_cast<const char *>(p) : "", size_t(sqlite3_value_bytes(v)));
    }
    bool ok = true;
    switch (f.type) {
        case 'C': {
            // A blob is stored byte for byte, while text goes through the code page. A NULL has
            // empty text and ends up as blanks.
            if (type == SQLITE_BLOB) out.assign(static_cast<const char *>(sqlite3_value_blob(v)), size_t(sqlite3_value_bytes(v)));
            else out = convert(t->from_utf8, text, ok);
            if (!ok) return why = "the text has characters " + t->encoding + " cannot hold", false;
            // Measured after the conversion, so a character of two UTF-8 bytes counts as one in a
            // single-byte code page.
            if (out.size() > size_t(f.length)) return why = "the text is longer than " + std::to_string(f.length) + " characters", false;
            out.resize(size_t(f.length), ' ');
            return true;
        }
        case 'N': case 'F': {
            if (type == SQLITE_NULL) return out.assign(size_t(f.length), ' '), true;
            double d = sqlite3_value_double(v);
            // sqlite3_value_double takes 12abc as 12; parsing the text again to its very end
            // refuses it.
            if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                auto r = std::from_chars(text.data(), text.data() + text.size(), d);
                if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return why = "\"" + text + "\" is not a number", false;
            }
            char b[400];
            // Whole numbers are printed as integers, because above 2^53 a double would change
            // digits.
            if (type == SQLITE_INTEGER && !f.decimals) std::snprintf(b, sizeof b, "%lld", (long long)sqlite3_value_int64(v));
            else std::snprintf(b, sizeof b, "%.*f", f.decimals, d);
            std::string s = b;
            if (s.size() > size_t(f.length)) return why = s + " does not fit N " + std::to_string(f.length) + " " + std::to_string(f.decimals), false;
            // Numbers stand right-aligned in the field, so the blanks go in front.
            out = std::string(size_t(f.length) - s.size(), ' ') + s;
            return true;
        }
        case 'R': {
            // The eight zero bytes are the double 0.0, and column returns them as 0.0, not as
            // NULL.
            if (type == SQLITE_NULL) return out.assign(8, '\0'), true;
            double d = sqlite3_value_double(v);
            if (type == SQLITE_TEXT) {
                auto r = std::from_chars(text.data(), text.data() + text.size(), d);
                if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return why = "\"" + text + "\" is not a number", false;
            }
            out.assign(reinterpret_cast<const char *>(&d), 8);
            return true;
        }
        case 'D': {
            if (type == SQLITE_NULL) return out.assign(8, ' '), true;
            std::string s = text;
            if (s.size() == 10 && s[4] == '-' && s[7] == '-') s = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
            int y = 0, m = 0, d = 0;
            bool digits = s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (digits) y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(4, 2)), d = std::stoi(s.substr(6, 2));
            // February has 29 here and the leap test handles the rest: 2023-02-29 is refused and
            // 2000-02-29 accepted.
            static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            // The order matters: the month is checked before it indexes days, and without eight
            // digits nothing further is evaluated.
            if (!digits || m < 1 || m > 12 || d < 1 || d > days[m - 1] || (m == 2 && d == 29 && !leap))
                return why = "\"" + text + "\" is not a date (YYYY-MM-DD)", false;
            out = s;
            return true;
        }
        case 'L': {
            if (type == SQLITE_NULL) return out = " ", true;
            // An SQL integer 1 or 0 arrives as the text 1 or 0 and is matched here too.
            std::string u = upper(text);
            if (u == "1" || u == "T" || u == "TRUE" || u == "Y") return out = "T", true;
            if (u == "0" || u == "F" || u == "FALSE" || u == "N") return out = "F", true;
            return why = "\"" + text + "\" is not a logical value", false;
        }
        // A NULL clears the memo, which column then returns as NULL again.
        case 'M': case 'P': case 'O':
            if (type == SQLITE_BLOB) out.assign(static_cast<const char *>(sqlite3_value_blob(v)), size_t(sqlite3_value_bytes(v)));
            else if (type != SQLITE_NULL) out = convert(t->from_utf8, text, ok);
            else out.clear();
            if (!ok) return why = "the memo has characters " + t->encoding + " cannot hold", false;
            return true;
        default: return why = std::string("fields of type ") + f.type + " cannot be written", false;
    }
}

// INSERT (argv[0] NULL), DELETE (argc 1) and UPDATE through the engine.
// Every value is converted before the record is touched, so a value that
// does not fit refuses the statement with the record as it was.
int update(sqlite3_vtab *v, int argc, sqlite3_value **argv, sqlite3_int64 *rowid_out) {
    Table *t = static_cast<Table *>(v);
    // The comma expression first records the message in the table and then yields the return code.
    if (t->readonly) return set_error(t, "dbf: the table is open readonly"), SQLITE_READONLY;
    // DBF files have no transactions and ROLLBACK could not undo a write:
    // writes inside BEGIN ... COMMIT are refused, so a ROLLBACK never has
    // anything of ours to undo.
    if (!sqlite3_get_autocommit(t->db))
        return set_error(t, "dbf: DBF tables have no transactions; write them outside BEGIN ... COMMIT"), SQLITE_ERROR;
    VDBHANDLE env = t->env;
    if (argc == 1) {
        // With a single argument it is the rowid of the record to delete.
        int32_t rec = int32_t(sqlite3_value_int64(argv[0]));
        // The chain stops at the first step that fails, so an unlocked record is not marked. The
        // message is composed before the unlock, while the engine's result still belongs to the
        // failed step.
        if (DBGOTODLL(env, rec) != 0 || DBLOCKDLL(env) != 0 || DBDELETEDLL(env, 1) != 0) {
            std::string m = engine_error(env, "cannot delete the record");
            DBUNLOCKDLL(env);
            return set_error(t, "dbf: " + m), SQLITE_ERROR;
        }
        DBUNLOCKDLL(env);
        return SQLITE_OK;
    }
    size_t n = t->fields.size();
    std::vector<std::string> bytes(n);
    // Marks the fields to write; one that SQLite reports as unchanged is skipped below and keeps
    // its bytes.
    std::vector<bool> given(n, true);
    for (size_t k = 0; k < n; ++k) {
        std::string why;
        // argv[0] and argv[1] are the old and new rowid, so field k is found at 2 + k.
        if (sqlite3_value_nochange(argv[2 + k])) {
            given[k] = false;
            continue;
        }
        if (!field_value(t, t->fields[k], argv[2 + k], bytes[k], why))
            return set_error(t, "dbf: field " + t->fields[k].name + ": " + why + "; the record is unchanged"), SQLITE_CONSTRAINT;
    }
    bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
    if (insert) {
        if (DBAPPENDDLL(env) != 0) return set_error(t, "dbf: " + engine_error(env, "cannot append")), SQLITE_ERROR;
    } else {
        int32_t rec = int32_t(sqlite3_value_int64(argv[0]));
        // The rowid is the record's place in the file, so an UPDATE that assigns another one is
        // refused before the area moves.
        if (sqlite3_value_int64(argv[1]) != rec) return set_error(t, "dbf: the record number cannot change"), SQLITE_CONSTRAINT;
        // The record is fetched and locked before its buffer is changed, and the lock is held
        // until DBUPDATEBUFFERDLL has run.
        if (DBGOTODLL(env, rec) != 0 || DBLOCKDLL(env) != 0) {
            std::string m = engine_error(env, "cannot lock the record");
            DBUNLOCKDLL(env);
            return set_error(t, "dbf: " + m), SQLITE_BUSY;
        }
    }
    for (size_t k = 0; k < n; ++k) {
        const Field &f = t->fields[k];
        if (!given[k]) continue;
        // Memo contents vary in length and go through a call of their own; the other types are
        // copied into the record buffer.
        if (f.type == 'M' || f.type == 'P' || f.type == 'O') {
            if (DBSETMEMFIELDDLL(env, int16_t(k), bytes[k].data(), uint32_t(bytes[k].size())) != 0) {
                std::string m = engine_error(env, ("cannot write the memo of " + f.name).c_str());
                DBUNLOCKDLL(env);
                return set_error(t, "dbf: " + m), SQLITE_ERROR;
            }
            continue;
        }
        // Points into the current record's buffer, so the copy changes memory only and
        // DBUPDATEBUFFERDLL below hands the record on for writing.
        char *a = DBADLL(env, int16_t(k));
        // field_value has already brought the bytes to the field's width; the minimum keeps the
        // copy inside the field all the same.
        if (a) std::memcpy(a, bytes[k].data(), std::min(bytes[k].size(), size_t(f.type == 'R' ? 8 : f.length)));
    }
    // The result is kept until the record number is taken and the lock released, so a failed write
    // leaves no lock behind.
    int16_t rc = DBUPDATEBUFFERDLL(env);
    *rowid_out = DBRECNODLL(env);
    DBUNLOCKDLL(env);
    if (rc != 0) return set_error(t, "dbf: " + engine_error(env, "cannot write the record")), SQLITE_ERROR;
    return SQLITE_OK;
}

// DBF files have no transactions: every row is written when SQLite hands
// it over, and the rows of a statement written before a failing one stay
// written. Writes inside an explicit transaction are refused (see update).
int begin(sqlite3_vtab *) { return SQLITE_OK; }
// SQLite calls this in the first phase of a commit. It is the one transaction hook here that calls
// the engine.
int sync(sqlite3_vtab *v) {
    Table *t = static_cast<Table *>(v);
    DBRESETDLL(t->env);
    return SQLITE_OK;
}
int commit(sqlite3_vtab *) { return SQLITE_OK; }
int rollback(sqlite3_vtab *) { return SQLITE_OK; }

// Members not set here stay null through the braces, which tells SQLite that the module does not
// offer them.
sqlite3_module make_module() {
    sqlite3_module m{};
    // Creating and connecting are the same work, since the module stores nothing of its own in the
    // database. For the same reason xDestroy can share disconnect, which leaves the DBF file in
    // place.
    m.xCreate = connect;
    m.xConnect = connect;
    m.xBestIndex = best_index;
    m.xDisconnect = disconnect;
    m.xDestroy = disconnect;
    m.xOpen = open_cursor;
    m.xClose = close_cursor;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    m.xUpdate = update;
    m.xBegin = begin;
    m.xSync = sync;
    m.xCommit = commit;
    m.xRollback = rollback;
    return m;
}
// SQLite keeps the pointer it is given and makes no copy, so the module must live as long as the
// connections using it.
sqlite3_module g_module = make_module();

}  // namespace

// Makes the module known to one connection under the name dbf, to be repeated for others. No
// client data is passed, and connect ignores that argument.
extern "C" int vdb_sqlite_register(sqlite3 *db) {
    return sqlite3_create_module_v2(db, "dbf", &g_module, nullptr, nullptr);
}

#ifndef VDB_SQLITE_BUILTIN
extern "C" __attribute__((visibility("default"))) int sqlite3_veldadb_init(sqlite3 *db, char **, const sqlite3_api_routines *api) {
    // Stores the table of SQLite functions that calls go through in the loadable build, so it must
    // come before the first sqlite3 call.
    SQLITE_EXTENSION_INIT2(api);
    return vdb_sqlite_register(db);
}
// The name SQLite derives from the file name libveldadb_sqlite.so, so that
// `.load libveldadb_sqlite` needs no entry point named.
extern "C" __attribute__((visibility("default"))) int sqlite3_veldadbsqlite_init(sqlite3 *db, char **e, const sqlite3_api_routines *api) {
    return sqlite3_veldadb_init(db, e, api);
}
#endif
