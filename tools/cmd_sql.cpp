// veldadb sql: SQL areas on an SQLite file or a PostgreSQL database through
// the shipped drivers (libveldadb_sql): list a query's rows, copy a DBF
// table into a new SQL table, and copy a query's rows into a new DBF table.
#ifdef VDB_TOOL_SQL
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "cmd_sql.h"
#include "code_pages.h"
#include "commands.h"
#include "doubles.h"
#include "errors.h"
#include "fields.h"
#include "files.h"
#include "session.h"
#include "text_helpers.h"
#include "veldadb/sql_drivers.h"

namespace vdbtool {
namespace {

// A name used in SQL text the tool writes itself: letters, digits and
// underscores, optionally one schema part. Anything else is refused, so a
// name can never change what the statement does.
}  // namespace

// A name used in SQL text the tool writes itself: letters, digits and
// underscores, optionally one schema part. Anything else is refused, so a
// name can never change what the statement does.
bool plain_name(const std::string &s) {
    // The limit of 63 covers the whole name, schema part and dot included.
    if (s.empty() || s.size() > 63) return false;
    int dots = 0;
    // True while the next character would begin a part. That one flag refuses ".a", "a..b" and
    // "a." as well as a part that begins with a digit, such as "1a" or "main.2b", while "main.t1"
    // passes.
    bool start = true;
    for (char c : s) {
        if (c == '.') {
            if (start || ++dots > 1) return false;
            start = true;
            continue;
        }
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
        if (start && std::isdigit(static_cast<unsigned char>(c))) return false;
        start = false;
    }
    return !start;
}

namespace {

SqlOptions parse(const std::vector<std::string> &in) {
    SqlOptions o;
    // --option=value is the same as --option value.
    std::vector<std::string> args;
    for (const std::string &a : in) {
        size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            args.push_back(a.substr(0, eq));
            args.push_back(a.substr(eq + 1));
        } else {
            args.push_back(a);
        }
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--sqlite") o.target.sqlite = true, o.target.file = option_value(args, i);
        else if (a == "--pg") o.target.pg = true;
        else if (a == "--server") o.target.server = option_value(args, i);
        else if (a == "--user") o.target.user = option_value(args, i);
        else if (a == "--database") o.target.database = option_value(args, i);
        else if (a == "--where") o.where = option_value(args, i);
        else if (a == "--after") o.after_where = option_value(args, i);
        else if (a == "--csv") o.format = SqlOptions::Format::kCsv;
        else if (a == "--json") o.format = SqlOptions::Format::kJson;
        else if (a == "--jsonl") o.format = SqlOptions::Format::kJsonLines;
        else if (a == "--append") o.append = true;
        else if (a == "--key") o.key = split_list(option_value(args, i));
        else if (a == "--timeout") {
            const std::string &v = option_value(args, i);
            char *end = nullptr;
            double sec = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(sec >= 0) || sec > 86400) throw UsageError{"--timeout needs seconds from 0 to 86400"};
            VDBSQLSETTIMEOUT(static_cast<int32_t>(sec * 1000));
        } else if (a == "--limit" || a == "--cache") {
            const std::string &v = option_value(args, i);
            char *end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 100000000) throw UsageError{a + " needs a number of 0 or more"};
            if (a == "--limit") o.limit = n;
            else o.cache = static_cast<int32_t>(n);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            throw UsageError{"unknown option " + a};
        } else {
            o.positional.push_back(a);
        }
    }
    if (o.target.sqlite == o.target.pg) throw UsageError{"sql needs either --sqlite FILE or --pg"};
    if (o.target.pg && o.target.database.empty() && std::getenv("PGDATABASE"))
        o.target.database = std::getenv("PGDATABASE");
    for (const std::string *t : {&o.target.server, &o.target.user, &o.target.database})
        if (t->size() > 31) throw UsageError{"connection texts are at most 31 characters: " + *t};
    for (const auto &k : o.key)
        if (!plain_name(k)) throw UsageError{"not a plain column name: " + k};
    return o;
}

// An SQL area in the current area of the session, with both channels.
void open_area(Session &s, const SqlTarget &t, const char *alias, std::string *sqlite_dir_change) {
    VDBHANDLE env = s.env();
    VDBSQLREGISTERDRIVERS(env);
    if (t.sqlite) {
        std::string file = t.file;
        if (!std::filesystem::is_regular_file(file)) {
            // The driver refuses a file that does not exist; the copy into
            // SQL creates an empty database first.
            if (!sqlite_dir_change) throw DataError{"no SQLite database " + file};
            FILE *f = std::fopen(file.c_str(), "ab");
            if (!f) throw DataError{"cannot create the SQLite database " + file};
            std::fclose(f);
        }
        if (file.size() > 31) {
            // The connection text holds 31 characters: the file is named
            // from its directory, which becomes the working directory.
            std::filesystem::path p = std::filesystem::absolute(file);
            if (p.filename().string().size() > 31) throw UsageError{"SQLite file name longer than 31 characters"};
            if (chdir(p.parent_path().c_str()) != 0) throw DataError{"cannot enter " + p.parent_path().string()};
            file = p.filename().string();
        }
        DBSQLTYPEDLL(env, "SQLITE", nullptr);
        DBSQLDATABASEDLL(env, file.c_str(), nullptr);
    } else {
        DBSQLTYPEDLL(env, "POSTGRESQL", nullptr);
        DBSQLSERVERDLL(env, t.server.c_str(), nullptr);
        DBSQLUSERDLL(env, t.user.c_str(), nullptr);
        DBSQLDATABASEDLL(env, t.database.c_str(), nullptr);
        // The password is never taken on the command line: libpq reads
        // PGPASSWORD or ~/.pgpass.
    }
    s.check(DBUSESQLDLL(env, alias, 1), "cannot open the SQL connection");
}

// Type and length come from the engine's field list, while the name is replaced by the SQL column
// name. A column whose name cannot be fetched keeps the engine's.
std::vector<FieldInfo> sql_fields(VDBHANDLE env) {
    std::vector<FieldInfo> fields = current_fields(env);
    for (size_t i = 0; i < fields.size(); ++i) {
        char name[40] = {};
        if (DBSQLFIELDNAMEDLL(env, static_cast<int16_t>(i), name, sizeof name) == 0) fields[i].name = name;
    }
    return fields;
}

// In an SQL area the byte two places before a field's data is its NULL mark; sql_copy_from tests
// the same byte. A field without an address counts as not NULL.
bool is_null(VDBHANDLE env, int f) {
    const char *p = DBADLL(env, static_cast<int16_t>(f));
    return p && p[-2] != 0;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                out += b;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Display width of a column in the aligned view.
size_t column_width(const FieldInfo &f) {
    size_t w = f.type == 'D' ? 10 : f.type == 'R' ? 24 : static_cast<size_t>(f.length);
    return std::clamp<size_t>(std::max(w, f.name.size()), 1, 40);
}

std::string fit(const std::string &s, size_t width, bool right) {
    // The text is cut before the padding is worked out, as the unsigned subtraction would wrap
    // around for a longer one.
    std::string t = s.size() > width ? s.substr(0, width) : s;
    std::string pad(width - t.size(), ' ');
    return right ? pad + t : t + pad;
}

// Runs the query, with --where, --after and --cache, in the current SQL
// area; the columns of its rows, the area on the first row.
std::vector<FieldInfo> run_query(Session &s, const SqlOptions &o, const std::string &query) {
    VDBHANDLE env = s.env();
    int32_t cache = std::max<int32_t>(o.cache, 2);
    DBSQLMAXBUFFERDLL(env, &cache, nullptr);
    DBSQLQUERYDLL(env, query.c_str(), nullptr);
    DBSQLWHEREDLL(env, o.where.c_str(), nullptr);
    DBSQLAFTERWHEREDLL(env, o.after_where.c_str(), nullptr);
    s.check(DBTOPDLL(env), "the query failed");
    return sql_fields(env);
}

// A cell of the query's row as the tool shows it: doubles (R) as the
// shortest text that reads back as the same double.
Cell sql_cell(VDBHANDLE env, int i, const FieldInfo &f) {
    if (is_null(env, i)) return Cell{Cell::kEmpty, "", false};
    if (f.type == 'R') {
        const char *p = DBADLL(env, static_cast<int16_t>(i));
        double d = 0;
        if (p && f.length >= 8) std::memcpy(&d, p, sizeof d);
        return Cell{std::isfinite(d) ? Cell::kNumber : Cell::kText, shortest_double(d), false};
    }
    return field_cell(env, i, f);
}

int sql_list(const SqlOptions &o, const Options &opt) {
    if (o.positional.size() != 1) throw UsageError{"sql list needs one query"};
    Session s(Session::Mode::kShared);
    VDBHANDLE env = s.env();
    open_area(s, o.target, "QUERY", nullptr);
    std::vector<FieldInfo> fields = run_query(s, o, o.positional[0]);
    std::string line;
    if (o.format == SqlOptions::Format::kAligned) {
        line = fit("#", 7, true);
        for (const auto &f : fields) line += " " + fit(to_terminal(f.name, opt), column_width(f), false);
        std::printf("%s\n", line.c_str());
    } else if (o.format == SqlOptions::Format::kCsv) {
        for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + csv_quote(to_terminal(fields[i].name, opt));
        std::printf("%s\n", line.c_str());
    } else if (o.format == SqlOptions::Format::kJson) {
        std::printf("[");
    }
    long n = 0;
    while (!DBEOFDLL(env) && (o.limit < 0 || n < o.limit)) {
        ++n;
        line.clear();
        if (o.format == SqlOptions::Format::kAligned) line = fit(std::to_string(n), 7, true);
        const bool json = o.format == SqlOptions::Format::kJson || o.format == SqlOptions::Format::kJsonLines;
        if (o.format == SqlOptions::Format::kJson) line = n > 1 ? ",\n{" : "\n{";
        else if (json) line = "{";
        for (size_t i = 0; i < fields.size(); ++i) {
            const FieldInfo &f = fields[i];
            Cell c = sql_cell(env, static_cast<int>(i), f);
            std::string text = c.kind == Cell::kText || c.kind == Cell::kOther ? to_terminal(c.bytes, opt) : c.bytes;
            switch (o.format) {
            case SqlOptions::Format::kAligned:
                line += " " + fit(text, column_width(f), c.kind == Cell::kNumber);
                break;
            case SqlOptions::Format::kCsv:
                line += (i ? "," : "") + csv_quote(text);
                break;
            case SqlOptions::Format::kJson:
            case SqlOptions::Format::kJsonLines:
                line += (i ? "," : "") + json_string(to_terminal(f.name, opt)) + ":";
                if (c.kind == Cell::kEmpty) line += "null";
                else if (c.kind == Cell::kNumber) line += text;
                else if (c.kind == Cell::kLogical) line += c.bytes == "T" ? "true" : "false";
                else line += json_string(text);
                break;
            }
        }
        if (json) line += "}";
        std::printf(o.format == SqlOptions::Format::kJson ? "%s" : "%s\n", line.c_str());
        s.check(DBSKIPDLL(env, 1), "reading the rows failed");
    }
    // One JSON array, as sqlite3 -json writes it (and list --json).
    if (o.format == SqlOptions::Format::kJson) std::printf(n ? "\n]\n" : "]\n");
    return kExitOk;
}

}  // namespace

int cmd_sql(const std::vector<std::string> &args, const Options &opt) {
    if (std::find(args.begin(), args.end(), "--dbf") != args.end()) return sql_dbf(args, opt);
    if (args.empty()) throw UsageError{"sql needs list, copy-to or copy-from"};
    SqlOptions o = parse(args);
    if (args[0] == "list") return sql_list(o, opt);
    if (args[0] == "copy-to") return sql_copy_to(o, opt);
    if (args[0] == "copy-from") return sql_copy_from(o, opt);
    throw UsageError{"unknown sql command " + args[0]};
}

}  // namespace vdbtool
#endif  // VDB_TOOL_SQL
