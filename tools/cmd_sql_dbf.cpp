// veldadb sql --dbf 'QUERY': a query over DBF tables in an in-memory
// SQLite database, each table a virtual table of the dbf module (compiled
// into the tool): every .dbf of the current directory or --dir DIR under
// its lower-case base name, or the tables named with --table
// NAME=FILE.dbf[,INDEX.ntx...]. Output in the aligned, CSV, JSON array
// and JSON lines forms of sql list.
#ifdef VDB_TOOL_SQL
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd_sql.h"
#include "commands.h"
#include "doubles.h"
#include "errors.h"
#include "text_codec.h"
#include "text_helpers.h"
#ifdef VDB_TOOL_DBF_SQL
#include "vdb_sqlite.h"
#endif

namespace vdbtool {

#ifndef VDB_TOOL_DBF_SQL
// Has the same signature as the full command below, so callers link in either build, and a build
// without the module answers with a usage error at run time.
int sql_dbf(const std::vector<std::string> &, const Options &) {
    throw UsageError{"sql --dbf needs the SQLite module, which this build does not have"};
}
#else
namespace {

// Doubles each single quote and wraps the whole in single quotes, the SQLite form of a text
// literal: it's.dbf becomes 'it''s.dbf'.
std::string quote_sql_text(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Returns a complete JSON string, outer quotes included. The loop reads unsigned chars, so UTF-8
// bytes of 0x80 and above pass through unchanged; as signed chars they could be negative and fall
// into the control-character branch.
std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += char(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else out += char(c);
    }
    return out + "\"";
}

// Refuses an empty name, a leading digit and anything but letters, digits and underscores: sales_1
// passes, 1sales and my-table do not. sql_dbf puts accepted names between double quotes in its
// CREATE statement without escaping them, and relies on this test to keep quotes out.
bool sql_name(const std::string &s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

}  // namespace

int sql_dbf(const std::vector<std::string> &args, const Options &) {
    std::string query, dir = ".";
    enum { kAligned, kCsv, kJson, kJsonLines } format = kAligned;
    std::vector<std::pair<std::string, std::string>> tables;  // name, module arguments
    bool scanned = false;  // the tables of a directory: one that cannot be opened is left out
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i], value;
        // An argument is split at its first '=' if it begins with --, so a query such as SELECT *
        // FROM t WHERE a=1 stays whole. --table=T=F.dbf gives --table and T=F.dbf, which the
        // --table branch splits again.
        size_t eq = a.find('=');
        bool inline_value = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_value) value = a.substr(eq + 1), a = a.substr(0, eq);
        auto next = [&]() -> std::string { return inline_value ? value : option_value(args, i); };
        if (a == "--dbf") continue;
        else if (a == "--dir") dir = next();
        else if (a == "--csv") format = kCsv;
        else if (a == "--json") format = kJson;
        else if (a == "--jsonl") format = kJsonLines;
        else if (a == "--table") {
            std::string v = next();
            size_t e = v.find('=');
            if (e == std::string::npos || !sql_name(v.substr(0, e))) throw UsageError{"--table needs NAME=FILE.dbf[,INDEX.ntx...]"};
            std::string list;
            for (const std::string &f : split_list(v.substr(e + 1))) list += (list.empty() ? "" : ", ") + quote_sql_text(f);
            tables.emplace_back(v.substr(0, e), list);
        } else if (a.rfind("--", 0) == 0) throw UsageError{"unknown option " + a};
        else if (query.empty()) query = a;
        else throw UsageError{"sql --dbf takes one query"};
    }
    if (query.empty()) throw UsageError{"sql --dbf needs a query"};
    // One --table is enough to turn the directory scan off. The flag set here later decides
    // whether a table that fails to open stops the command or is left out with a message.
    if (tables.empty()) {
        scanned = true;
        std::error_code ec;
        // If the directory cannot be opened, the iterator compares equal to the end and the loop
        // body does not run; the error is then reported from ec after the loop.
        for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
            std::string ext = e.path().extension().string();
            for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".dbf" || !e.is_regular_file()) continue;
            std::string name = e.path().stem().string();
            // On a case-sensitive file system Sales.dbf and sales.dbf both become sales. The
            // second CREATE then fails and that table is left out; which file comes first depends
            // on the directory order, which is unspecified.
            for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (sql_name(name)) tables.emplace_back(name, quote_sql_text(e.path().string()));
        }
        if (ec) throw DataError{"cannot read the directory " + dir};
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw DataError{"cannot open an in-memory SQLite database"};
    // Closes the database on each way out from here, exceptions included. It is declared before
    // the statement's guard, so it is destroyed after it: sqlite3_close refuses to close a
    // connection that still has an unfinalized statement.
    struct Closer { sqlite3 *db; ~Closer() { sqlite3_close(db); } } closer{db};
    vdb_sqlite_register(db);
    for (const auto &[name, list] : tables) {
        std::string sql = "CREATE VIRTUAL TABLE \"" + name + "\" USING dbf(" + list + ")";
        char *msg = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            // The message is copied before sqlite3_free releases it. Without a message the
            // connection's last error text is used, and sqlite3_free accepts the null pointer.
            std::string m = msg ? msg : sqlite3_errmsg(db);
            sqlite3_free(msg);
            // A table named by the user must open, so its failure ends the command; a scanned file
            // may be damaged without spoiling queries over the others.
            if (!scanned) throw DataError{"table " + name + ": " + m};
            std::fprintf(stderr, "veldadb: table %s is left out: %s\n", name.c_str(), m.c_str());
        }
    }
    sqlite3_stmt *st = nullptr;
    // A query made of blanks or comments alone compiles to a null statement with SQLITE_OK, hence
    // the second test. The null tail pointer means that text after the first statement is not
    // looked at.
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK || !st)
        throw DataError{std::string("the query failed: ") + sqlite3_errmsg(db)};
    struct Final { sqlite3_stmt *st; ~Final() { sqlite3_finalize(st); } } final{st};
    int n = sqlite3_column_count(st);
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k) names.emplace_back(sqlite3_column_name(st, k));
    std::vector<std::vector<std::string>> rows;  // aligned: kept to measure the columns
    std::vector<std::vector<int>> kinds;
    long count = 0;
    if (format == kCsv) {
        std::string line;
        for (int k = 0; k < n; ++k) line += (k ? "," : "") + csv_quote(names[size_t(k)]);
        std::printf("%s\n", line.c_str());
    } else if (format == kJson) {
        std::printf("[");
    }
    // Declared outside the loop so that the code after it can tell the normal end, SQLITE_DONE,
    // from a failure part of the way through the rows.
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++count;
        std::vector<std::string> cells;
        std::vector<int> ks;
        for (int k = 0; k < n; ++k) {
            // The type is read before any value is fetched, because SQLite may convert the value
            // in place and leaves the type undefined after a conversion. It is kept beside the
            // text, since a NULL and an empty text both give an empty cell.
            int t = sqlite3_column_type(st, k);
            std::string v;
            if (t == SQLITE_FLOAT) v = shortest_double(sqlite3_column_double(st, k));
            else if (t == SQLITE_BLOB) {
                static const char hx[] = "0123456789ABCDEF";
                auto *b = static_cast<const unsigned char *>(sqlite3_column_blob(st, k));
                // Two hex digits for each byte, high half first: byte 0x3F gives 3F. An empty blob
                // has a null pointer but a length of 0, so the pointer is not read.
                for (int j = 0; j < sqlite3_column_bytes(st, k); ++j) v += hx[b[j] >> 4], v += hx[b[j] & 15];
            } else if (t != SQLITE_NULL) v.assign(reinterpret_cast<const char *>(sqlite3_column_text(st, k)), size_t(sqlite3_column_bytes(st, k)));
            cells.push_back(v);
            ks.push_back(t);
        }
        // Column widths depend on the whole result, so aligned rows stay in memory until the query
        // ends. The other forms print each row at once and need no such storage.
        if (format == kAligned) {
            rows.push_back(cells);
            kinds.push_back(ks);
            continue;
        }
        std::string line;
        if (format == kCsv) {
            for (int k = 0; k < n; ++k) line += (k ? "," : "") + csv_quote(cells[size_t(k)]);
        } else {
            // The separator goes in front of each object from the second on, so no comma follows
            // the last one, whose position is not known until the next step.
            line = format == kJson ? (count > 1 ? ",\n{" : "\n{") : "{";
            for (int k = 0; k < n; ++k) {
                line += (k ? "," : "") + json_text(names[size_t(k)]) + ":";
                int t = ks[size_t(k)];
                const std::string &v = cells[size_t(k)];
                // Numbers are written bare unless their text contains n or i, as nan and inf do;
                // JSON has no such numbers, so these become strings.
                if (t == SQLITE_NULL) line += "null";
                else if ((t == SQLITE_INTEGER || t == SQLITE_FLOAT) && v.find_first_of("ni") == std::string::npos) line += v;
                else line += json_text(v);
            }
            line += "}";
        }
        std::printf(format == kJson ? "%s" : "%s\n", line.c_str());
    }
    if (rc != SQLITE_DONE) {
        // Rows printed so far may still sit in the stdout buffer; they are pushed out before the
        // error is raised.
        std::fflush(stdout);
        throw DataError{std::string("the query failed: ") + sqlite3_errmsg(db)};
    }
    // With no rows the opening bracket is still alone on its line, and the output becomes [].
    if (format == kJson) std::printf(count ? "\n]\n" : "]\n");
    if (format == kAligned) {
        std::vector<size_t> w(static_cast<size_t>(n), 0);
        // The column name sets the least width and is not cut. Cells widen the column up to 40: a
        // 6-wide name over a 100-wide cell gives 40, while a 50-wide name gives 50.
        for (int k = 0; k < n; ++k) w[size_t(k)] = display_width(names[size_t(k)]);
        for (const auto &r : rows)
            for (int k = 0; k < n; ++k) w[size_t(k)] = std::max(w[size_t(k)], std::min<size_t>(display_width(r[size_t(k)]), 40));
        // Cut and padded by characters (a UTF-8 character is never split).
        auto fit = [](const std::string &s, size_t width, bool right) {
            std::string t;
            size_t chars = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                // UTF-8 continuation bytes have the form 10xxxxxx, so a byte counts as a new
                // character when its top two bits differ from 10.
                bool start = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
                // Stops at the start of the next character, not as soon as the count is reached,
                // so the continuation bytes of the last character that fits are still copied.
                if (start && chars == width) break;
                chars += start;
                t += s[i];
            }
            std::string pad(width - std::min(width, chars), ' ');
            return right ? pad + t : t + pad;
        };
        std::string line;
        for (int k = 0; k < n; ++k) line += (k ? " " : "") + fit(names[size_t(k)], w[size_t(k)], false);
        std::printf("%s\n", line.c_str());
        for (size_t r = 0; r < rows.size(); ++r) {
            line.clear();
            for (int k = 0; k < n; ++k) {
                int t = kinds[r][size_t(k)];
                // Alignment follows the type of each value, not of the column, because SQLite lets
                // one column hold numbers in some rows and text in others.
                line += (k ? " " : "") + fit(rows[r][size_t(k)], w[size_t(k)], t == SQLITE_INTEGER || t == SQLITE_FLOAT);
            }
            std::printf("%s\n", line.c_str());
        }
        std::printf("(%ld rows)\n", count);
    }
    return kExitOk;
}
#endif

}  // namespace vdbtool
#endif  // VDB_TOOL_SQL
