// veldadb sql: SQL areas on an SQLite file or a PostgreSQL database through
// the shipped drivers (libveldadb_sql): list a query's rows, copy a DBF
// table into a new SQL table, and copy a query's rows into a new DBF table.
#ifdef VDB_TOOL_SQL
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "commands.h"
#include "errors.h"
#include "fields.h"
#include "files.h"
#include "session.h"
#include "text_helpers.h"
#include "veldadb/sql_drivers.h"

namespace vdbtool {
namespace {

constexpr int32_t kDefaultCache = 1024;

struct Target {
    bool sqlite = false, pg = false;
    std::string file;                      // --sqlite
    std::string server, user, database;    // --pg options
};

struct SqlOptions {
    Target target;
    std::vector<std::string> positional;
    std::string where, after_where;
    enum class Format { kAligned, kCsv, kJson } format = Format::kAligned;
    long limit = -1;
    int32_t cache = kDefaultCache;
    std::vector<std::string> key;
    bool append = false;  // copy-to: into an existing SQL table
};

// A name used in SQL text the tool writes itself: letters, digits and
// underscores, optionally one schema part. Anything else is refused, so a
// name can never change what the statement does.
bool plain_name(const std::string &s) {
    if (s.empty() || s.size() > 63) return false;
    int dots = 0;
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

SqlOptions parse(const std::vector<std::string> &args) {
    SqlOptions o;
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
        else if (a == "--append") o.append = true;
        else if (a == "--key") o.key = split_list(option_value(args, i));
        else if (a == "--limit" || a == "--cache") {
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
void open_area(Session &s, const Target &t, const char *alias, std::string *sqlite_dir_change) {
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

// Runs a statement that gives no rows (CREATE, BEGIN, COMMIT) on the
// command channel of the current SQL area; the area is left without a
// query result.
void run_statement(Session &s, const std::string &sql, const std::string &what) {
    VDBHANDLE env = s.env();
    int16_t first = 0, second = 0;
    DBSQLCHANNELSDLL(env, nullptr, &first, nullptr, &second);
    DBSQLCHANNELSDLL(env, &second, nullptr, nullptr, nullptr);
    DBSQLQUERYDLL(env, sql.c_str(), nullptr);
    DBSQLWHEREDLL(env, "", nullptr);
    DBSQLAFTERWHEREDLL(env, "", nullptr);
    int16_t rc = DBTOPDLL(env);
    DBSQLCHANNELSDLL(env, &first, nullptr, nullptr, nullptr);
    s.check(rc, what);
}

std::vector<FieldInfo> sql_fields(VDBHANDLE env) {
    std::vector<FieldInfo> fields = current_fields(env);
    for (size_t i = 0; i < fields.size(); ++i) {
        char name[40] = {};
        if (DBSQLFIELDNAMEDLL(env, static_cast<int16_t>(i), name, sizeof name) == 0) fields[i].name = name;
    }
    return fields;
}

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
    size_t w = f.type == 'D' ? 10 : f.type == 'R' ? 16 : static_cast<size_t>(f.length);
    return std::clamp<size_t>(std::max(w, f.name.size()), 1, 40);
}

std::string fit(const std::string &s, size_t width, bool right) {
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
    }
    long n = 0;
    while (!DBEOFDLL(env) && (o.limit < 0 || n < o.limit)) {
        ++n;
        line.clear();
        if (o.format == SqlOptions::Format::kAligned) line = fit(std::to_string(n), 7, true);
        if (o.format == SqlOptions::Format::kJson) line = "{";
        for (size_t i = 0; i < fields.size(); ++i) {
            const FieldInfo &f = fields[i];
            bool null = is_null(env, static_cast<int>(i));
            Cell c = null ? Cell{Cell::kEmpty, "", false} : field_cell(env, static_cast<int>(i), f);
            std::string text = c.kind == Cell::kText || c.kind == Cell::kOther ? to_terminal(c.bytes, opt) : c.bytes;
            switch (o.format) {
            case SqlOptions::Format::kAligned:
                line += " " + fit(text, column_width(f), c.kind == Cell::kNumber);
                break;
            case SqlOptions::Format::kCsv:
                line += (i ? "," : "") + csv_quote(text);
                break;
            case SqlOptions::Format::kJson:
                line += (i ? ", " : "") + json_string(to_terminal(f.name, opt)) + ": ";
                if (c.kind == Cell::kEmpty) line += "null";
                else if (c.kind == Cell::kNumber) line += text;
                else if (c.kind == Cell::kLogical) line += c.bytes == "T" ? "true" : "false";
                else line += json_string(text);
                break;
            }
        }
        if (o.format == SqlOptions::Format::kJson) line += "}";
        std::printf("%s\n", line.c_str());
        s.check(DBSKIPDLL(env, 1), "reading the rows failed");
    }
    return kExitOk;
}

// The SQL type of a DBF field (null for types that have none).
const char *sql_type(const FieldInfo &f, std::string &out) {
    switch (f.type) {
    case 'C': out = "VARCHAR(" + std::to_string(f.length) + ")"; break;
    case 'N': case 'F': {
        // The drivers read NUMERIC(p,s) back as N p + 1 (+ 1 with decimals).
        int p = f.length - 1 - (f.decimals > 0 ? 1 : 0);
        p = std::max({p, f.decimals, 1});
        out = "NUMERIC(" + std::to_string(p) + "," + std::to_string(f.decimals) + ")";
        break;
    }
    case 'D': out = "DATE"; break;
    case 'L': out = "BOOLEAN"; break;
    case 'M': out = "TEXT"; break;
    case 'R': out = "DOUBLE PRECISION"; break;
    default: return nullptr;
    }
    return out.c_str();
}

// DBF table -> new SQL table.
int sql_copy_to(const SqlOptions &o, const Options &opt) {
    if (o.positional.size() != 2) throw UsageError{"sql copy-to needs a DBF table and an SQL table name"};
    const std::string &sql_table = o.positional[1];
    if (!plain_name(sql_table)) throw UsageError{"not a plain SQL table name: " + sql_table};
    std::string dbf = std::filesystem::absolute(table_path(o.positional[0])).string();
    Session s(Session::Mode::kShared);
    VDBHANDLE env = s.env();
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 1);
    DBSELECTDLL(env, 0);
    s.use(dbf, opt);
    std::vector<FieldInfo> fields = current_fields(env);
    std::string create = "CREATE TABLE " + sql_table + " (", columns, type;
    std::vector<int> memo_fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldInfo &f = fields[i];
        if (!sql_type(f, type)) {
            std::fprintf(stderr, "veldadb: field %s (type %c) is not copied\n", f.name.c_str(), f.type);
            continue;
        }
        if (!plain_name(f.name)) throw DataError{"field name " + f.name + " cannot be an SQL column name"};
        if (f.type == 'M') memo_fields.push_back(static_cast<int>(i));
        create += (columns.empty() ? "" : ", ") + f.name + " " + type;
        columns += (columns.empty() ? "" : ", ") + f.name;
    }
    if (columns.empty()) throw DataError{"the table has no field to copy"};
    if (!o.key.empty()) {
        create += ", PRIMARY KEY (";
        for (size_t i = 0; i < o.key.size(); ++i) create += (i ? ", " : "") + o.key[i];
        create += ")";
    }
    create += ")";

    DBSELECTDLL(env, 1);
    std::string cwd = std::filesystem::current_path().string();
    open_area(s, o.target, "COPY", &cwd);
    if (!o.append) run_statement(s, create, "cannot create the SQL table " + sql_table);
    run_statement(s, "BEGIN", "cannot begin a transaction");
    // The columns as the server describes them; with --append those of the
    // existing table, filled from the fields of the same name and type.
    DBSQLQUERYDLL(env, ("SELECT " + (o.append ? std::string("*") : columns) + " FROM " + sql_table).c_str(), nullptr);
    DBSQLWHEREDLL(env, "1 = 0", nullptr);
    s.check(DBTOPDLL(env), "cannot read the columns of " + sql_table);
    DBSQLTABLEDLL(env, sql_table.c_str(), nullptr);
    std::vector<FieldInfo> sql = sql_fields(env);

    long copied = 0;
    DBSELECTDLL(env, 0);
    s.check(DBTOPDLL(env), "cannot read " + dbf);
    while (!DBEOFDLL(env)) {
        DBSELECTDLL(env, 1);
        DBBLANKDLL(env);
        s.check(DBMOVECORRDLL(env, 1, 0), "cannot copy a record");
        for (int m : memo_fields) {
            DBSELECTDLL(env, 0);
            std::string text = field_bytes(env, m, fields[static_cast<size_t>(m)]);
            DBSELECTDLL(env, 1);
            int16_t f = DBFIELDDLL(env, fields[static_cast<size_t>(m)].name.c_str());
            if (f < 0) continue;
            char *p = DBADLL(env, f);
            size_t width = static_cast<size_t>(sql[static_cast<size_t>(f)].length);
            if (text.size() > width) {
                std::fprintf(stderr, "veldadb: a memo of %s is cut to %zu characters\n",
                             fields[static_cast<size_t>(m)].name.c_str(), width);
                text.resize(width);
            }
            std::memset(p, ' ', width);
            std::memcpy(p, text.data(), text.size());
        }
        s.check(DBINSERTRECORDDLL(env), "cannot insert into " + sql_table);
        ++copied;
        DBSELECTDLL(env, 0);
        s.check(DBSKIPDLL(env, 1), "cannot read " + dbf);
    }
    DBSELECTDLL(env, 1);
    run_statement(s, "COMMIT", "cannot commit the copy");
    std::printf("%ld records copied into %s\n", copied, sql_table.c_str());
    return kExitOk;
}

// Query or SQL table -> new DBF table.
int sql_copy_from(const SqlOptions &o, const Options &opt) {
    if (o.positional.size() != 2) throw UsageError{"sql copy-from needs a query or SQL table and a DBF table"};
    std::string query = o.positional[0];
    if (plain_name(query)) query = "SELECT * FROM " + query;
    std::string dbf = std::filesystem::absolute(o.positional[1]).string();
    Session s(Session::Mode::kExclusive);
    VDBHANDLE env = s.env();
    DBSELECTDLL(env, 0);
    open_area(s, o.target, "SOURCE", nullptr);
    std::vector<FieldInfo> sql = run_query(s, o, query);

    // DBF names: 10 characters, upper case, unique.
    std::string list;
    std::vector<std::string> names;
    for (const FieldInfo &f : sql) {
        std::string n;
        for (char c : f.name) n += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
        if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) n = "F" + n;
        n.resize(std::min<size_t>(n.size(), 10));
        for (int k = 1; std::find(names.begin(), names.end(), n) != names.end(); ++k) {
            std::string suffix = std::to_string(k);
            n = n.substr(0, std::min(n.size(), 10 - suffix.size())) + suffix;
        }
        names.push_back(n);
        switch (f.type) {
        case 'N': list += n + " N " + std::to_string(std::min(f.length, 255)) + " " + std::to_string(f.decimals) + " "; break;
        case 'D': case 'L': case 'R': list += n + " " + f.type + " "; break;
        default: list += n + " C " + std::to_string(std::clamp(f.length, 1, 254)) + " "; break;
        }
    }
    if (list.empty()) throw DataError{"the query has no columns"};
    s.check(DBCREATEDLL(env, dbf.c_str(), list.c_str()), "cannot create " + dbf);
    DBSELECTDLL(env, 1);
    s.use(dbf, opt);
    std::vector<FieldInfo> out = current_fields(env);

    long copied = 0;
    DBSELECTDLL(env, 0);
    while (!DBEOFDLL(env)) {
        DBSELECTDLL(env, 1);
        s.check(DBAPPENDDLL(env), "cannot append to " + dbf);
        for (size_t i = 0; i < sql.size() && i < out.size(); ++i) {
            const char *from = DBSELADLL(env, 0, static_cast<int16_t>(i));
            char *to = DBADLL(env, static_cast<int16_t>(i));
            if (!from || !to || from[-2]) continue;  // NULL stays blank
            size_t n = static_cast<size_t>(std::min(sql[i].length, out[i].length));
            std::memcpy(to, from, n);
        }
        s.check(DBUPDATEBUFFERDLL(env), "cannot write to " + dbf);
        ++copied;
        DBSELECTDLL(env, 0);
        s.check(DBSKIPDLL(env, 1), "reading the rows failed");
    }
    DBSELECTDLL(env, 1);
    s.check(DBRESETDLL(env), "cannot write " + dbf);
    std::printf("%ld rows copied into %s\n", copied, dbf.c_str());
    return kExitOk;
}

}  // namespace

int cmd_sql(const std::vector<std::string> &args, const Options &opt) {
    if (args.empty()) throw UsageError{"sql needs list, copy-to or copy-from"};
    SqlOptions o = parse(args);
    if (args[0] == "list") return sql_list(o, opt);
    if (args[0] == "copy-to") return sql_copy_to(o, opt);
    if (args[0] == "copy-from") return sql_copy_from(o, opt);
    throw UsageError{"unknown sql command " + args[0]};
}

}  // namespace vdbtool
#endif  // VDB_TOOL_SQL
