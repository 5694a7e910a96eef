// veldadb info, list and create.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "text_codec.h"

namespace vdbtool {
namespace {

// Engine setting numbers used here.
constexpr int16_t kSettingSkipDeleted = 4;

struct ListOptions {
    std::string table;
    std::vector<std::string> indexes;
    std::string filter;
    std::vector<std::string> fields;
    bool csv = false;
    bool deleted = false;
    long limit = -1;
    bool seek = false;
    std::string seek_key;
    std::vector<std::string> totals;
};

long parse_count(const std::string &text, const char *what) {
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0) throw UsageError{std::string(what) + " needs a number of 0 or more"};
    return v;
}

const std::string &option_value(const std::vector<std::string> &args, size_t &i) {
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
    return args[++i];
}

std::string memo_name(const std::string &table) {
    size_t slash = table.find_last_of("/\\");
    size_t dot = table.find_last_of('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                           ? table.substr(0, dot)
                           : table;
    return base + ".dbt";
}

std::string csv_quote(const std::string &v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A compiled filter in its own parser environment.
class Filter {
public:
    Filter(VDBHANDLE engine, const std::string &text) {
        handle_ = DBPARSERALLOCENVDLL(engine, 16, 0, nullptr, nullptr);
        if (!handle_) throw EngineFailure{"cannot create a parser environment"};
        env_ = DBPARSERLOCKENV(handle_);
        if (!env_) {
            release();
            throw EngineFailure{"cannot lock the parser environment"};
        }
        code_.assign(4096, 0);
        const char *src = text.c_str();
        // Compiled as the environment's parser environment, so that a
        // compile error shows the filter's text.
        VDBHANDLE previous = DBSETPARSERENVDLL(engine, handle_);
        int16_t rc = DBPARSERCOMPILE(env_, &src, code_.data(), static_cast<int16_t>(code_.size()), "filter");
        DBSETPARSERENVDLL(engine, previous);
        std::string rest = src ? std::string(src) : std::string();
        if (rc != 0 || rest.find_first_not_of(" \t\r\n") != std::string::npos) {
            release();
            if (rc != 0) throw EngineFailure{"the filter does not compile"};
            throw UsageError{"text left after the filter expression: " + rest};
        }
    }
    ~Filter() { release(); }
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    // True when the current record passes.
    bool pass() {
        char out[16] = {0};
        if (DBPARSEREXECUTE(env_, code_.data(), nullptr, 0, out, sizeof out) != 0)
            throw EngineFailure{"the filter failed on a record"};
        if (DBPARSERRESULTTYPE(env_) != 'L') throw UsageError{"the filter is not a logical expression"};
        return out[0] == 'T';
    }

private:
    void release() {
        if (!handle_) return;
        if (env_) {
            DBPARSERRESET(handle_);
            DBPARSERUNLOCKENV(handle_);
        }
        DBPARSERFREEENV(handle_);
        handle_ = 0;
        env_ = nullptr;
    }

    VDBHANDLE handle_ = 0;
    VDBPARSERENV *env_ = nullptr;
    std::vector<uint8_t> code_;
};

int find_field(const std::vector<FieldInfo> &all, const std::string &name, const std::string &table) {
    std::string want = from_terminal(name, "field name");
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string &f = all[i].name;
        if (f.size() == want.size() &&
            std::equal(f.begin(), f.end(), want.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
            return static_cast<int>(i);
    }
    throw UsageError{"no field " + name + " in " + table};
}

}  // namespace

int cmd_info(const std::vector<std::string> &args, const Options &opt) {
    std::string table;
    std::vector<std::string> indexes;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--index") indexes.push_back(option_value(args, i));
        else if (!args[i].empty() && args[i][0] == '-') throw UsageError{"info: unknown option " + args[i]};
        else if (table.empty()) table = args[i];
        else throw UsageError{"info: one table only"};
    }
    if (table.empty()) throw UsageError{"info: a table is needed"};
    Session s;
    s.use(table);
    s.use_indexes(indexes);
    VDBHANDLE env = s.env();
    char name[VDB_NAME_BUFFER] = {0};
    DBNAMEDLL(env, name);
    auto fields = current_fields(env);
    bool memo = std::any_of(fields.begin(), fields.end(),
                            [](const FieldInfo &f) { return f.type == 'M' || f.type == 'P' || f.type == 'O'; });
    // Names are the file system's bytes and are printed as they are.
    std::printf("Table:         %s\n", name);
    std::printf("Records:       %ld\n", static_cast<long>(DBRECCOUNTDLL(env)));
    std::printf("Record length: %ld\n", static_cast<long>(DBRECSIZEDLL(env)));
    std::printf("Header length: %ld\n", static_cast<long>(DBFIRSTRECDLL(env)));
    std::printf("Memo file:     %s\n", memo ? memo_name(name).c_str() : "none");
    std::printf("Fields:        %d\n", static_cast<int>(fields.size()));
    int16_t area = DBAREADLL(env);
    for (size_t f = 0; f < fields.size(); ++f) {
        char def[128] = {0};
        DBFIELDDEFDLL(env, def, area, static_cast<int16_t>(f));
        std::printf("  %3d  %s\n", static_cast<int>(f + 1), to_terminal(def, opt).c_str());
    }
    int count = DBINDEXCOUNTDLL(env);
    for (int i = 0; i < count; ++i) {
        char iname[VDB_INDEX_NAME_BUFFER] = {0};
        char expr[VDB_INDEX_EXPR_BUFFER] = {0};
        DBINDEXNAMEDLL(env, static_cast<int16_t>(i), iname);
        DBINDEXEXPRDLL(env, static_cast<int16_t>(i), expr);
        std::printf("Index %d:       %s\n", i + 1, iname);
        std::printf("  key:         %s\n", to_terminal(expr, opt).c_str());
        std::printf("  key size:    %d\n", static_cast<int>(DBKEYSIZEDLL(env, static_cast<int16_t>(i))));
    }
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_list(const std::vector<std::string> &args, const Options &opt) {
    ListOptions lo;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--index") lo.indexes.push_back(option_value(args, i));
        else if (a == "--filter") lo.filter = option_value(args, i);
        else if (a == "--fields") lo.fields = split_list(option_value(args, i));
        else if (a == "--csv") lo.csv = true;
        else if (a == "--deleted") lo.deleted = true;
        else if (a == "--limit") lo.limit = parse_count(option_value(args, i), "--limit");
        else if (a == "--seek") lo.seek = true, lo.seek_key = option_value(args, i);
        else if (a == "--total") lo.totals = split_list(option_value(args, i));
        else if (!a.empty() && a[0] == '-') throw UsageError{"list: unknown option " + a};
        else if (lo.table.empty()) lo.table = a;
        else throw UsageError{"list: one table only"};
    }
    if (lo.table.empty()) throw UsageError{"list: a table is needed"};

    Session s;
    VDBHANDLE env = s.env();
    DBSETDLL(env, kSettingSkipDeleted, lo.deleted ? 0 : 1);
    s.use(lo.table);
    s.use_indexes(lo.indexes);
    auto all = current_fields(env);

    // Columns: the chosen fields in the order given, or all of them.
    std::vector<int> cols;
    if (lo.fields.empty()) {
        for (size_t i = 0; i < all.size(); ++i) cols.push_back(static_cast<int>(i));
    } else {
        for (const auto &name : lo.fields) cols.push_back(find_field(all, name, lo.table));
    }
    std::vector<int> total_cols;
    for (const auto &name : lo.totals) {
        int f = find_field(all, name, lo.table);
        if (all[static_cast<size_t>(f)].type != 'N') throw UsageError{"list: --total needs numeric fields, " + name + " is not"};
        total_cols.push_back(f);
    }
    std::vector<double> sums(total_cols.size(), 0.0);

    std::unique_ptr<Filter> filter;
    if (!lo.filter.empty()) filter = std::make_unique<Filter>(env, from_terminal(lo.filter, "filter"));

    std::vector<std::vector<std::string>> rows;
    std::vector<char> marks;
    std::string key;
    int key_size = 0;
    if (lo.seek) {
        if (lo.indexes.empty()) throw UsageError{"list: --seek needs --index"};
        key = from_terminal(lo.seek_key, "seek key");
        key_size = DBKEYSIZEDLL(env, 0);
        if (static_cast<int>(key.size()) > key_size) key.resize(static_cast<size_t>(std::max(key_size, 0)));
        s.check(DBSEEKDLL(env, key.c_str()), "seek failed in " + lo.table);
    } else {
        s.check(DBTOPDLL(env), "cannot read " + lo.table);
    }
    std::vector<char> keybuf(static_cast<size_t>(std::max(key_size, 0)) + 1);
    while (!DBEOFDLL(env)) {
        if (lo.limit >= 0 && static_cast<long>(rows.size()) >= lo.limit) break;
        if (lo.seek) {
            // Records follow in key order while their key begins with the sought text.
            const char *rec = static_cast<const char *>(DBBUFFERADLL(env));
            int16_t n = rec ? DBBUILDKEYDLL(env, rec, 0, keybuf.data()) : 0;
            if (n < static_cast<int16_t>(key.size()) || std::memcmp(keybuf.data(), key.data(), key.size()) != 0) break;
        }
        if (!filter || filter->pass()) {
            for (size_t t = 0; t < total_cols.size(); ++t)
                sums[t] += std::strtod(field_text(env, total_cols[t], all[static_cast<size_t>(total_cols[t])]).c_str(), nullptr);
            std::vector<std::string> row;
            row.push_back(std::to_string(static_cast<long>(DBRECNODLL(env))));
            for (int c : cols) row.push_back(field_text(env, c, all[static_cast<size_t>(c)]));
            rows.push_back(std::move(row));
            marks.push_back(DBDELETEDDLL(env) ? '*' : ' ');
        }
        if (DBSKIPDLL(env, 1) != 0) throw EngineFailure{"cannot move in " + lo.table};
    }

    if (lo.csv) {
        std::string line = "RECNO";
        if (lo.deleted) line += ",DELETED";
        for (int c : cols) line += "," + csv_quote(all[static_cast<size_t>(c)].name);
        std::printf("%s\n", to_terminal(line, opt).c_str());
        for (size_t r = 0; r < rows.size(); ++r) {
            line = rows[r][0];
            if (lo.deleted) line += marks[r] == '*' ? ",T" : ",F";
            for (size_t k = 1; k < rows[r].size(); ++k) line += "," + csv_quote(rows[r][k]);
            std::printf("%s\n", to_terminal(line, opt).c_str());
        }
        return engine_messages_shown() ? kExitEngine : kExitOk;
    }

    // Aligned table. Texts are Windows-1252, one byte per character, so
    // widths are byte counts; memo texts are shown on one line, cut.
    constexpr size_t kMaxWidth = 40;
    std::vector<std::string> head{"#"};
    for (int c : cols) head.push_back(all[static_cast<size_t>(c)].name);
    for (auto &row : rows)
        for (auto &v : row) {
            std::replace(v.begin(), v.end(), '\n', ' ');
            std::replace(v.begin(), v.end(), '\r', ' ');
            if (v.size() > kMaxWidth) v = v.substr(0, kMaxWidth - 3) + "...";
        }
    std::vector<size_t> width(head.size());
    for (size_t k = 0; k < head.size(); ++k) width[k] = head[k].size();
    for (auto &row : rows)
        for (size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
    auto right = [&](size_t k) {
        if (k == 0) return true;
        char t = all[static_cast<size_t>(cols[k - 1])].type;
        return t == 'N';
    };
    auto emit = [&](const std::vector<std::string> &row, char mark) {
        std::string line;
        for (size_t k = 0; k < row.size(); ++k) {
            std::string pad(width[k] - row[k].size(), ' ');
            line += right(k) ? pad + row[k] : row[k] + pad;
            if (k == 0) line += lo.deleted ? std::string(1, mark) + " " : " ";
            else if (k + 1 < row.size()) line += "  ";
        }
        size_t e = line.find_last_not_of(' ');
        line.resize(e == std::string::npos ? 0 : e + 1);
        std::printf("%s\n", to_terminal(line, opt).c_str());
    };
    emit(head, ' ');
    for (size_t r = 0; r < rows.size(); ++r) emit(rows[r], marks[r]);
    std::printf("(%zu record%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
    for (size_t t = 0; t < total_cols.size(); ++t) {
        const FieldInfo &f = all[static_cast<size_t>(total_cols[t])];
        std::printf("Total %s: %.*f\n", to_terminal(f.name, opt).c_str(), f.decimals, sums[t]);
    }
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

namespace {

// Reads one CSV record (RFC 4180 quoting); false at the end of the input.
bool read_csv_record(std::istream &in, std::vector<std::string> &out) {
    out.clear();
    std::string cur;
    bool quoted = false, any = false;
    int c;
    while ((c = in.get()) != EOF) {
        any = true;
        if (quoted) {
            if (c == '"') {
                if (in.peek() == '"') cur += static_cast<char>(in.get());
                else quoted = false;
            } else {
                cur += static_cast<char>(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            cur += static_cast<char>(c);
        }
    }
    if (!any) return false;
    out.push_back(cur);
    return true;
}

// The stored form of a value for a field: numbers right-aligned with the
// field's decimals, dates YYYYMMDD (YYYY-MM-DD is accepted), logicals T/F;
// a text must fit its field.
std::string stored_value(const FieldInfo &f, const std::string &v, long line) {
    auto bad = [&](const char *what) {
        return UsageError{"line " + std::to_string(line) + ": " + what + " for field " + f.name + ": " + v};
    };
    switch (f.type) {
    case 'N': {
        std::string t = v;
        t.erase(0, t.find_first_not_of(' '));
        if (t.empty()) return "";
        char *end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        while (end && *end == ' ') ++end;
        if (!end || *end || !std::isfinite(d)) throw bad("not a number");
        // The engine's own conversion, so that a tie rounds as it does
        // when the engine stores a number (away from zero).
        if (f.length <= 0) throw bad("number too wide");
        std::string text(static_cast<size_t>(f.length), ' ');
        FLOATPOINTTOSTR(d, text.data(), static_cast<int16_t>(f.length), static_cast<int16_t>(f.decimals));
        if (text.find('*') != std::string::npos) throw bad("number too wide");
        return text;
    }
    case 'D': {
        std::string d;
        for (char c : v)
            if (c != '-' && c != ' ') d += c;
        if (d.empty()) return "";
        if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) throw bad("not a date");
        // A day of the engine's calendar, whose leap years are every fourth.
        static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int year = std::stoi(d.substr(0, 4)), month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
            (month == 2 && day == 29 && year % 4 != 0))
            throw bad("not a date");
        return d;
    }
    case 'L': {
        if (v.empty()) return "";
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
        if (c == 'T' || c == 'Y' || c == '1') return "T";
        if (c == 'F' || c == 'N' || c == '0') return "F";
        throw bad("not a logical");
    }
    case 'C':
        // A text is never cut short without a word.
        if (v.size() > static_cast<size_t>(f.length)) throw bad("text longer than the field");
        return v;
    default:
        return v;
    }
}

}  // namespace

int cmd_append(const std::vector<std::string> &args, const Options &) {
    if (args.size() != 2) throw UsageError{"append: a table and a CSV file are needed"};
    std::ifstream in(args[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "veldadb: cannot read %s\n", args[1].c_str());
        return kExitUsage;
    }
    Session s;
    VDBHANDLE env = s.env();
    s.use(args[0]);
    auto all = current_fields(env);
    std::vector<int> cols;
    std::vector<std::string> row, values;
    // Reads the header and then calls `each` with the stored values of every
    // record and its line number.
    auto read_file = [&](auto &&each) {
        // A UTF-8 byte-order mark before the header is skipped.
        char bom[3] = {0, 0, 0};
        in.read(bom, 3);
        if (in.gcount() != 3 || without_bom(std::string_view(bom, 3)).size() == 3) {
            in.clear();
            in.seekg(0);
        }
        std::vector<std::string> head;
        if (!read_csv_record(in, head)) throw UsageError{"append: " + args[1] + " is empty"};
        cols.clear();
        for (const auto &h : head) cols.push_back(find_field(all, h, args[0]));
        long line = 1;
        while (read_csv_record(in, row)) {
            ++line;
            if (row.size() == 1 && row[0].empty()) continue;
            if (row.size() != cols.size())
                throw UsageError{"line " + std::to_string(line) + " has " + std::to_string(row.size()) +
                                 " values, the header " + std::to_string(cols.size())};
            values.resize(cols.size());
            for (size_t k = 0; k < cols.size(); ++k)
                values[k] = stored_value(all[static_cast<size_t>(cols[k])], from_terminal(row[k], "value"), line);
            each();
        }
    };
    // The whole file is checked before the first record is added, so that a
    // bad value leaves the table as it was.
    read_file([] {});
    in.clear();
    in.seekg(0);
    long added = 0;
    try {
        read_file([&] {
            s.check(DBAPPENDDLL(env), "cannot append to " + args[0]);
            ++added;
            for (size_t k = 0; k < cols.size(); ++k) {
                const std::string &v = values[k];
                s.check(DBSETMEMFIELDDLL(env, static_cast<int16_t>(cols[k]), v.data(),
                                         static_cast<uint32_t>(v.size())),
                        "cannot store field " + all[static_cast<size_t>(cols[k])].name);
            }
        });
        s.check(DBRESETDLL(env), "cannot write " + args[0]);
    } catch (const EngineFailure &e) {
        throw EngineFailure{e.what + "; " + std::to_string(added) + " record" + (added == 1 ? "" : "s") +
                            " added to " + args[0]};
    }
    std::printf("%ld record%s appended to %s\n", added, added == 1 ? "" : "s", args[0].c_str());
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_create(const std::vector<std::string> &args, const Options &) {
    if (args.size() != 2) throw UsageError{"create: a table and a field list are needed"};
    std::string fields = from_terminal(args[1], "field list");
    Session s;
    s.check(DBCREATEDLL(s.env(), args[0].c_str(), fields.c_str()), "cannot create " + args[0]);
    return kExitOk;
}

}  // namespace vdbtool
