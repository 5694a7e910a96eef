// veldadb info, create and append.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "commands.h"
#include "dbf_header.h"
#include "errors.h"
#include "fields.h"
#include "files.h"
#include "memo_file.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_codec.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// The memo file's name as info shows it: beside the name typed.
std::string memo_name(const std::string &table) { return without_extension(table, "/\\") + ".dbt"; }

std::string pad_right(const std::string &s, size_t w) {
    size_t n = display_width(s);
    return n < w ? s + std::string(w - n, ' ') : s;
}

std::string pad_left(const std::string &s, size_t w) {
    size_t n = display_width(s);
    return n < w ? std::string(w - n, ' ') + s : s;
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
    Session s(Session::Mode::kShared);
    VDBHANDLE env = s.env();
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 0);
    s.use(table, opt);
    s.use_indexes(indexes);
    const DbfHeader &h = s.header();
    auto fields = current_fields(env);
    bool memo = std::any_of(fields.begin(), fields.end(), in_memo_file);
    // The deleted records, counted in natural order.
    long deleted = 0;
    DBSETORDERDLL(env, -1);
    s.check(DBTOPDLL(env), table + ": cannot read the first record");
    while (!DBEOFDLL(env)) {
        if (DBDELETEDDLL(env)) ++deleted;
        if (DBSKIPDLL(env, 1) != 0) throw EngineFailure{table + ": cannot move to the next record"};
    }
    // Names are the file system's bytes and are printed as typed.
    std::printf("Table:         %s\n", table.c_str());
    std::printf("Version:       0x%02X%s\n", h.version, (h.version & 0x80) ? " (with memo file)" : "");
    std::printf("Code page:     %s (%s)\n", text_codec().name().c_str(), text_codec_source().c_str());
    std::printf("Records:       %ld\n", static_cast<long>(DBRECCOUNTDLL(env)));
    std::printf("Deleted:       %ld\n", deleted);
    std::printf("Record length: %ld\n", static_cast<long>(DBRECSIZEDLL(env)));
    std::printf("Header length: %ld\n", static_cast<long>(DBFIRSTRECDLL(env)));
    std::printf("Memo file:     %s\n", memo ? memo_name(table).c_str() : "none");
    if (memo) {
        MemoFileInfo mi = memo_file_info(memo_path(h.path));
        if (mi.present)
            std::printf("Memo blocks:   %llu (next free block %lu)\n", static_cast<unsigned long long>(mi.blocks),
                        static_cast<unsigned long>(mi.next_free));
    }
    for (const auto &w : header_warnings(h)) std::printf("Warning:       %s\n", w.c_str());
    std::printf("Fields:        %d\n", static_cast<int>(fields.size()));
    // The field table in columns.
    std::vector<std::string> names;
    size_t name_width = 4;
    for (const auto &f : fields) {
        names.push_back(to_terminal(f.name, opt));
        name_width = std::max(name_width, display_width(names.back()));
    }
    size_t num_width = std::max<size_t>(1, std::to_string(fields.size()).size());
    const std::string head =
        "  " + pad_left("#", num_width) + "  " + pad_right("Name", name_width) + "  Type  Length  Decimals";
    std::printf("%s\n", without_trailing_blanks(head).c_str());
    for (size_t f = 0; f < fields.size(); ++f) {
        const FieldInfo &fi = fields[f];
        std::string type = std::isprint(static_cast<unsigned char>(fi.type)) ? std::string(1, fi.type) : "?";
        bool numeric = fi.type == 'N' || fi.type == 'F';
        std::string row = "  " + pad_left(std::to_string(f + 1), num_width) + "  " + pad_right(names[f], name_width) +
                          "  " + pad_right(type, 4) + "  " + pad_left(std::to_string(fi.length), 6) + "  " +
                          (numeric ? pad_left(std::to_string(fi.decimals), 8) : "");
        std::printf("%s\n", without_trailing_blanks(row).c_str());
    }
    int count = DBINDEXCOUNTDLL(env);
    for (int i = 0; i < count; ++i) {
        char expr[VDB_INDEX_EXPR_BUFFER] = {0};
        DBINDEXEXPRDLL(env, static_cast<int16_t>(i), expr);
        std::printf("Index %d:       %s\n", i + 1,
                    static_cast<size_t>(i) < indexes.size() ? indexes[static_cast<size_t>(i)].c_str() : "");
        std::printf("  key:         %s\n", to_terminal(expr, opt).c_str());
        std::printf("  key size:    %d\n", static_cast<int>(DBKEYSIZEDLL(env, static_cast<int16_t>(i))));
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
        return DataError{"line " + std::to_string(line) + ": " + what + " for field " + f.name + ": " + v};
    };
    switch (f.type) {
    case 'N': {
        std::string t = v;
        t.erase(0, t.find_first_not_of(' '));
        if (t.empty()) return "";
        double d = 0;
        if (!read_number(t, d)) throw bad("not a number");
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
        if (!possible_date(d)) throw bad("not a date");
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

// The CSV input of append: the file, or standard input kept in memory, as
// the input is read twice (checked in full, then added).
std::unique_ptr<std::istream> open_csv_input(const std::string &name) {
    if (name == "-") {
        auto buffered = std::make_unique<std::stringstream>();
        *buffered << std::cin.rdbuf();
        return buffered;
    }
    auto file = std::make_unique<std::ifstream>(name, std::ios::binary);
    if (!*file) throw DataError{name + ": cannot read: " + std::strerror(errno)};
    return file;
}

// Skips a UTF-8 byte-order mark before the header.
void skip_bom(std::istream &in) {
    char bom[3] = {0, 0, 0};
    in.read(bom, 3);
    if (in.gcount() != 3 || without_bom(std::string_view(bom, 3)).size() == 3) {
        in.clear();
        in.seekg(0);
    }
}

// The fields that the header line names, in its order.
std::vector<int> header_columns(std::istream &in, const std::vector<FieldInfo> &all, const std::string &source,
                                const std::string &table) {
    std::vector<std::string> head;
    if (!read_csv_record(in, head)) throw DataError{source + ": empty, no header line"};
    std::vector<int> cols;
    for (const auto &h : head) {
        int f = field_index(all, from_terminal(h, "field name"));
        if (f < 0) throw DataError{source + ": line 1: no field " + h + " in " + table};
        cols.push_back(f);
    }
    return cols;
}

// The stored values of one record's row for the fields of the header; a
// bad value names the input and its line.
void row_values(const std::vector<std::string> &row, const std::vector<int> &cols, const std::vector<FieldInfo> &all,
                const std::string &source, long line, std::vector<std::string> &values) {
    values.resize(cols.size());
    for (size_t k = 0; k < cols.size(); ++k) {
        try {
            values[k] = stored_value(all[static_cast<size_t>(cols[k])],
                                     from_terminal(row[k], ("line " + std::to_string(line)).c_str()), line);
        } catch (const DataError &e) {
            throw DataError{source + ": " + e.message};
        } catch (const InputError &e) {
            throw InputError{source + ": " + e.message};
        }
    }
}

}  // namespace

int cmd_append(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 2) throw UsageError{"append: a table and a CSV file (or -) are needed"};
    const std::string &table = args[0];
    const std::string source = args[1] == "-" ? "standard input" : args[1];
    std::unique_ptr<std::istream> in = open_csv_input(args[1]);
    Session s;
    VDBHANDLE env = s.env();
    s.use(table, opt);
    auto all = current_fields(env);
    std::vector<int> cols;
    std::vector<std::string> row, values;
    // Reads the header and then calls `each` with the stored values of every
    // record in `values`.
    auto read_file = [&](auto &&each) {
        skip_bom(*in);
        cols = header_columns(*in, all, source, table);
        long line = 1;
        while (read_csv_record(*in, row)) {
            ++line;
            if (row.size() == 1 && row[0].empty()) continue;
            if (row.size() != cols.size())
                throw DataError{source + ": line " + std::to_string(line) + " has " + std::to_string(row.size()) +
                                " values, the header " + std::to_string(cols.size())};
            row_values(row, cols, all, source, line, values);
            each();
        }
    };
    // The whole file is checked before the first record is added, so that a
    // bad value leaves the table as it was.
    read_file([] {});
    in->clear();
    in->seekg(0);
    long added = 0;
    try {
        read_file([&] {
            s.check(DBAPPENDDLL(env), table + ": cannot append a record");
            ++added;
            for (size_t k = 0; k < cols.size(); ++k) {
                const std::string &v = values[k];
                s.check(DBSETMEMFIELDDLL(env, static_cast<int16_t>(cols[k]), v.data(),
                                         static_cast<uint32_t>(v.size())),
                        table + ": cannot store field " + all[static_cast<size_t>(cols[k])].name);
            }
        });
        s.check(DBRESETDLL(env), table + ": cannot write");
    } catch (const EngineFailure &e) {
        throw EngineFailure{with_engine_messages(e.what) + "; " + count_text(added, "record") + " added"};
    }
    std::printf("%s appended to %s\n", count_text(added, "record").c_str(), table.c_str());
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_create(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 2) throw UsageError{"create: a table and a field list are needed"};
    if (!opt.encoding.empty()) choose_text_codec(args[0], 0, opt);
    std::string fields = from_terminal(args[1], "field list");
    Session s;
    s.check(DBCREATEDLL(s.env(), args[0].c_str(), fields.c_str()), args[0] + ": cannot create the table");
    return kExitOk;
}

}  // namespace vdbtool
