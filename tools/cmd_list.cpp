// veldadb list: the records of a table, streamed one at a time as an aligned
// table, CSV or JSON.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "commands.h"
#include "errors.h"
#include "fields.h"
#include "parser_environment.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_codec.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

enum class Format { kAligned, kCsv, kJsonLines, kJsonArray };

struct ListOptions {
    std::string table;
    std::vector<std::string> indexes;
    std::string filter;
    std::vector<std::string> fields;
    Format format = Format::kAligned;
    bool deleted = false;
    bool recno = true;
    long limit = -1;
    bool seek = false;
    std::string seek_key;
    std::vector<std::string> totals;
    bool range = false;
    std::string range_low, range_high;  // --range LO,HI (either may be empty)
    std::string child, child_index, relation;  // --relate TABLE[,INDEX]:EXPR
};

// "A,B" into A and B (B after the first comma); no comma: B is empty.
void split_pair(const std::string &text, std::string &a, std::string &b) {
    size_t comma = text.find(',');
    a = text.substr(0, comma);
    b = comma == std::string::npos ? std::string() : text.substr(comma + 1);
}

long parse_count(const std::string &text, const char *what) {
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0) throw UsageError{std::string(what) + " needs a number of 0 or more"};
    return v;
}

// A compiled expression in its own parser environment.
class Expression {
public:
    Expression(VDBHANDLE engine, const std::string &text, const char *name) : parser_(engine, 16) {
        code_.assign(4096, 0);
        std::string rest;
        // Compiled as the environment's parser environment, so that a
        // compile error shows this expression's text.
        VDBHANDLE previous = DBSETPARSERENVDLL(engine, parser_.handle());
        int16_t rc = parser_.compile(text, name, code_, rest);
        DBSETPARSERENVDLL(engine, previous);
        if (rc != 0 || rest.find_first_not_of(" \t\r\n") != std::string::npos) {
            if (rc != 0) throw EngineFailure{std::string("the ") + name + " does not compile"};
            throw UsageError{std::string("text left after the ") + name + " expression: " + rest};
        }
    }
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    // Runs on the current record; the result's type letter.
    char run(std::string *value = nullptr, int *decimals = nullptr) {
        char out[512] = {0};
        VDBPARSERENV *env = parser_.env();
        if (DBPARSEREXECUTE(env, code_.data(), nullptr, 0, out, sizeof out) != 0)
            throw EngineFailure{"the expression failed on a record"};
        if (value) value->assign(out, std::min<size_t>(DBPARSERRESULTLENGTH(env), sizeof out));
        if (decimals) *decimals = DBPARSERRESULTDECIMALS(env);
        return DBPARSERRESULTTYPE(env);
    }

private:
    ParserEnvironment parser_;
    std::vector<uint8_t> code_;
};

int find_field(const std::vector<FieldInfo> &all, const std::string &name, const std::string &table) {
    int f = field_index(all, from_terminal(name, "field name"));
    if (f < 0) throw UsageError{"no field " + name + " in " + table};
    return f;
}

// A date typed as YYYY-MM-DD or YYYYMMDD in its stored form, or "".
std::string stored_date(const std::string &text) {
    std::string d;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') d = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    else d = text;
    return possible_date(d) ? d : "";
}

void put(const std::string &s) { std::fwrite(s.data(), 1, s.size(), stdout); }

std::string json_string(const std::string &v) {
    std::string out = "\"";
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04X", c);
                out += b;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// True when the text is a number as JSON writes one.
bool json_number(const std::string &s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    if (s[i] == '0' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) return false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    return i == s.size();
}

// Width of a field's column in the aligned view, from its definition.
constexpr size_t kMemoWidth = 40;
size_t column_width(const FieldInfo &f) {
    switch (f.type) {
    case 'D': return 10;
    case 'L': return 1;
    case 'M': return kMemoWidth;
    case 'P': return 9;
    case 'O': return 8;
    case 'R': return 20;
    default: return static_cast<size_t>(std::max(f.length, 1));
    }
}

// The first `width` characters of UTF-8 text, "..." at the end when cut.
std::string cut(const std::string &s, size_t width) {
    if (display_width(s) <= width) return s;
    size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == width - 3) break;
            ++chars;
        }
    }
    return s.substr(0, i) + "...";
}

}  // namespace

int cmd_list(const std::vector<std::string> &args, const Options &opt) {
    ListOptions lo;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--index") lo.indexes.push_back(option_value(args, i));
        else if (a == "--filter") lo.filter = option_value(args, i);
        else if (a == "--fields") lo.fields = split_list(option_value(args, i));
        else if (a == "--csv") lo.format = Format::kCsv;
        else if (a == "--json" || a == "--json=lines") lo.format = Format::kJsonLines;
        else if (a == "--json=array") lo.format = Format::kJsonArray;
        else if (a == "--no-recno") lo.recno = false;
        else if (a == "--deleted") lo.deleted = true;
        else if (a == "--limit") lo.limit = parse_count(option_value(args, i), "--limit");
        else if (a == "--seek") lo.seek = true, lo.seek_key = option_value(args, i);
        else if (a == "--total") lo.totals = split_list(option_value(args, i));
        else if (a == "--range") {
            std::string v = option_value(args, i);
            if (v.find(',') == std::string::npos) throw UsageError{"--range needs LO,HI (either may be empty)"};
            split_pair(v, lo.range_low, lo.range_high);
            if (lo.range_low.empty() && lo.range_high.empty()) throw UsageError{"--range needs a low or a high key"};
            lo.range = true;
        } else if (a == "--relate") {
            std::string v = option_value(args, i);
            size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == v.size())
                throw UsageError{"--relate needs CHILD:EXPR (CHILD is a table, or TABLE,INDEX)"};
            split_pair(v.substr(0, colon), lo.child, lo.child_index);
            lo.relation = v.substr(colon + 1);
        }
        else if (!a.empty() && a[0] == '-') throw UsageError{"list: unknown option " + a};
        else if (lo.table.empty()) lo.table = a;
        else throw UsageError{"list: one table only"};
    }
    if (lo.table.empty()) throw UsageError{"list: a table is needed"};
    if (lo.seek && lo.indexes.empty()) throw UsageError{"list: --seek needs --index"};
    if (lo.range && lo.indexes.empty()) throw UsageError{"list: --range needs --index"};

    Session s(Session::Mode::kShared);
    VDBHANDLE env = s.env();
    DBSETDLL(env, VDB_SET_SKIP_DELETED, lo.deleted ? 0 : 1);
    s.use(lo.table, opt);
    s.use_indexes(lo.indexes);
    auto all = current_fields(env);

    // The child of --relate in area 1; its fields follow the parent's in
    // `all`, from index `parent_fields` on, and are read in its area.
    // Their columns are headed ALIAS->FIELD.
    const size_t parent_fields = all.size();
    std::vector<int16_t> child_numbers;
    std::vector<FieldInfo> child_all;
    if (!lo.child.empty()) {
        DBSELECTDLL(env, 1);
        s.check(DBUSEDLL(env, lo.child.c_str()), lo.child + ": cannot open the table");
        if (!lo.child_index.empty())
            s.check(DBUSEINDEXDLL(env, lo.child_index.c_str()), lo.child_index + ": cannot open the index");
        char alias[VDB_ALIAS_BUFFER] = {0};
        DBGETALIASDLL(env, alias);
        auto fields = current_fields(env);
        for (size_t i = 0; i < fields.size(); ++i) {
            const FieldInfo &f = fields[i];
            if (in_memo_file(f)) continue;
            child_all.push_back(f);
            child_numbers.push_back(static_cast<int16_t>(i));
            FieldInfo shown = f;
            shown.name = std::string(alias) + "->" + f.name;
            all.push_back(shown);
        }
        DBSELECTDLL(env, 0);
        s.check(DBRELATIONDLL(env, from_terminal(lo.relation, "relation").c_str(), 1),
                lo.child + ": the relation cannot be set");
    }
    auto cell = [&](int c) {
        if (static_cast<size_t>(c) < parent_fields) return field_cell(env, c, all[static_cast<size_t>(c)]);
        const size_t k = static_cast<size_t>(c) - parent_fields;
        DBSELECTDLL(env, 1);
        Cell v = field_cell(env, child_numbers[k], child_all[k]);
        DBSELECTDLL(env, 0);
        return v;
    };

    // Columns: the chosen fields in the order given, or all of them.
    std::vector<int> cols;
    const std::vector<FieldInfo> parent_all(all.begin(), all.begin() + static_cast<long>(parent_fields));
    if (lo.fields.empty()) {
        for (size_t i = 0; i < all.size(); ++i) cols.push_back(static_cast<int>(i));
    } else {
        // A child's field is named CHILD->FIELD (any alias before the arrow).
        for (const auto &name : lo.fields) {
            size_t arrow = name.find("->");
            if (arrow != std::string::npos && !lo.child.empty())
                cols.push_back(static_cast<int>(parent_fields) + find_field(child_all, name.substr(arrow + 2), lo.child));
            else
                cols.push_back(find_field(parent_all, name, lo.table));
        }
    }
    std::vector<int> total_cols;
    for (const auto &name : lo.totals) {
        int f = find_field(parent_all, name, lo.table);
        if (all[static_cast<size_t>(f)].type != 'N') throw UsageError{"list: --total needs numeric fields, " + name + " is not"};
        total_cols.push_back(f);
    }
    std::vector<double> sums(total_cols.size(), 0.0);

    // The filter is the engine's filter expression, tested by every move.
    // Compiled here first as well, so that a compile error shows its text
    // and a filter that is no logical expression is refused before any
    // output (the engine would only hide every record).
    if (!lo.filter.empty()) {
        const std::string text = from_terminal(lo.filter, "filter");
        Expression check(env, text, "filter");
        if (!DBEOFDLL(env) && check.run() != 'L') throw UsageError{"the filter is not a logical expression"};
        s.check(DBSETFILTEREXPRDLL(env, text.c_str()), "the filter does not compile");
    }
    // The range on the controlling index: the keys from LO to HI, compared
    // over the longer of the two (an empty end is open).
    if (lo.range) {
        const std::string low = from_terminal(lo.range_low, "range key");
        const std::string high = from_terminal(lo.range_high, "range key");
        const auto length = static_cast<int16_t>(std::min<size_t>(std::max(low.size(), high.size()), 256));
        s.check(DBSETRANGEDLL(env, low.empty() ? nullptr : low.c_str(), high.empty() ? nullptr : high.c_str(), length),
                lo.table + ": cannot set the range");
    }

    // The seek: the key typed in the form of the index's key.
    std::string key;
    bool exact = false;  // numbers and dates: keys equal to the one found
    int key_size = 0;
    if (lo.seek) {
        key_size = DBKEYSIZEDLL(env, 0);
        char expr[VDB_INDEX_EXPR_BUFFER] = {0};
        DBINDEXEXPRDLL(env, 0, expr);
        char type = Expression(env, expr, "key").run();
        if (type == 'N' || type == 'R') {
            double v = 0;
            if (!read_number(lo.seek_key, v))
                throw UsageError{"--seek: the key of " + lo.indexes[0] + " is a number, not " + lo.seek_key};
            s.check(DBFLOATSEEKDLL(env, v), lo.table + ": seek failed");
            exact = true;
        } else if (type == 'D') {
            key = stored_date(lo.seek_key);
            if (key.empty())
                throw UsageError{"--seek: the key of " + lo.indexes[0] + " is a date (YYYY-MM-DD or YYYYMMDD), not " +
                                 lo.seek_key};
            s.check(DBSEEKDLL(env, key.c_str()), lo.table + ": seek failed");
            exact = true;
        } else if (type == 'L') {
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(lo.seek_key.empty() ? ' ' : lo.seek_key[0])));
            if (lo.seek_key.size() != 1 || (c != 'T' && c != 'F' && c != 'Y' && c != 'N'))
                throw UsageError{"--seek: the key of " + lo.indexes[0] + " is a logical (T or F), not " + lo.seek_key};
            key = (c == 'T' || c == 'Y') ? "T" : "F";
            s.check(DBSEEKDLL(env, key.c_str()), lo.table + ": seek failed");
        } else {
            key = from_terminal(lo.seek_key, "seek key");
            if (static_cast<int>(key.size()) > key_size) key.resize(static_cast<size_t>(std::max(key_size, 0)));
            s.check(DBMEMSEEKDLL(env, key.data(), static_cast<int16_t>(key.size())), lo.table + ": seek failed");
        }
        if (exact && !DBEOFDLL(env)) key = index_key(env, key_size);
    } else {
        s.check(DBTOPDLL(env), lo.table + ": cannot read the first record");
    }

    // Header of the output.
    const Codec &codec = text_codec();
    auto shown_name = [&](const FieldInfo &f) { return to_terminal(f.name, opt); };
    std::vector<size_t> width;
    size_t recno_width = std::max<size_t>(1, std::to_string(static_cast<long>(DBRECCOUNTDLL(env))).size());
    std::string line;
    auto aligned = lo.format == Format::kAligned;
    auto right = [&](int c) {
        char t = all[static_cast<size_t>(c)].type;
        return t == 'N' || t == 'F' || t == 'R';
    };
    // Appends one aligned cell; the last one gets no padding.
    auto add_cell = [&](const std::string &text, size_t k, bool last) {
        size_t w = display_width(text);
        std::string pad(w < width[k] ? width[k] - w : 0, ' ');
        if (right(cols[k])) line += pad + text;
        else line += last ? text : text + pad;
        if (!last) line += "  ";
    };
    auto end_line = [&]() {
        size_t e = line.find_last_not_of(' ');
        line.resize(e == std::string::npos ? 0 : e + 1);
        line += '\n';
        put(line);
        line.clear();
    };
    auto start_row = [&](const std::string &recno, char mark) {
        if (lo.recno) {
            line += std::string(recno_width - std::min(recno_width, recno.size()), ' ') + recno;
            line += lo.deleted ? std::string(1, mark) + " " : " ";
        } else if (lo.deleted) {
            line += std::string(1, mark) + " ";
        }
    };
    if (aligned) {
        for (int c : cols) {
            const FieldInfo &f = all[static_cast<size_t>(c)];
            width.push_back(std::max(column_width(f), display_width(shown_name(f))));
        }
        start_row("#", ' ');
        for (size_t k = 0; k < cols.size(); ++k) add_cell(shown_name(all[static_cast<size_t>(cols[k])]), k, k + 1 == cols.size());
        end_line();
    } else if (lo.format == Format::kCsv) {
        std::vector<std::string> head;
        if (lo.recno) head.push_back("RECNO");
        if (lo.deleted) head.push_back("DELETED");
        for (int c : cols) head.push_back(csv_quote(shown_name(all[static_cast<size_t>(c)])));
        for (size_t k = 0; k < head.size(); ++k) line += (k ? "," : "") + head[k];
        line += '\n';
        put(line);
        line.clear();
    } else if (lo.format == Format::kJsonArray) {
        put("[");
    }

    long listed = 0;
    size_t bad_dates = 0, replaced = 0;
    std::string text;
    while (!DBEOFDLL(env)) {
        if (lo.limit >= 0 && listed >= lo.limit) break;
        if (lo.seek) {
            std::string k = index_key(env, key_size);
            if (exact ? k != key : (k.size() < key.size() || k.compare(0, key.size(), key) != 0)) break;
        }
        {
            ++listed;
            for (size_t t = 0; t < total_cols.size(); ++t) {
                Cell c = cell(total_cols[t]);
                if (c.kind == Cell::kNumber) sums[t] += std::strtod(c.bytes.c_str(), nullptr);
            }
            const std::string recno = std::to_string(static_cast<long>(DBRECNODLL(env)));
            const bool del = DBDELETEDDLL(env) != 0;
            if (aligned) start_row(recno, del ? '*' : ' ');
            else if (lo.format == Format::kCsv) {
                if (lo.recno) line += recno;
                if (lo.deleted) line += std::string(lo.recno ? "," : "") + (del ? "T" : "F");
            } else {
                if (lo.format == Format::kJsonArray) line += listed > 1 ? ",\n" : "\n";
                line += "{";
                bool first = true;
                if (lo.recno) line += "\"RECNO\":" + recno, first = false;
                if (lo.deleted) line += std::string(first ? "" : ",") + "\"DELETED\":" + (del ? "true" : "false"), first = false;
                (void)first;
            }
            for (size_t k = 0; k < cols.size(); ++k) {
                const FieldInfo &f = all[static_cast<size_t>(cols[k])];
                Cell c = cell(cols[k]);
                if (c.bad_date) ++bad_dates;
                text.clear();
                if (aligned) {
                    if (opt.raw) text = c.bytes;
                    else codec.decode(c.bytes, text, Codec::Mode::kEscape);
                    if (f.type == 'M') text = cut(text, kMemoWidth);
                    add_cell(text, k, k + 1 == cols.size());
                } else if (lo.format == Format::kCsv) {
                    if (opt.raw) text = c.bytes;
                    else codec.decode(c.bytes, text, Codec::Mode::kExact);
                    line += (lo.recno || lo.deleted || k ? "," : "") + csv_quote(text);
                } else {
                    std::string value;
                    if (c.kind == Cell::kEmpty) value = "null";
                    else if (c.kind == Cell::kLogical) value = c.bytes == "T" ? "true" : "false";
                    else if (c.kind == Cell::kNumber && json_number(c.bytes)) value = c.bytes;
                    else if (c.kind == Cell::kNumber) {
                        char b[400];
                        std::snprintf(b, sizeof b, "%.*f", std::clamp(f.decimals, 0, 15), std::strtod(c.bytes.c_str(), nullptr));
                        value = b;
                    } else {
                        if (opt.raw) text = c.bytes;
                        else replaced += codec.decode(c.bytes, text, Codec::Mode::kReplace);
                        value = json_string(text);
                    }
                    bool first = k == 0 && !lo.recno && !lo.deleted;
                    line += std::string(first ? "" : ",") + json_string(shown_name(f)) + ":" + value;
                }
            }
            if (aligned) end_line();
            else {
                if (lo.format == Format::kJsonLines || lo.format == Format::kJsonArray) line += "}";
                if (lo.format != Format::kJsonArray) line += '\n';
                put(line);
                line.clear();
            }
        }
        if (DBSKIPDLL(env, 1) != 0) throw EngineFailure{lo.table + ": cannot move to the next record"};
    }

    if (lo.format == Format::kJsonArray) put(listed ? "\n]\n" : "]\n");
    if (aligned) {
        std::printf("(%ld record%s)\n", listed, listed == 1 ? "" : "s");
        for (size_t t = 0; t < total_cols.size(); ++t) {
            const FieldInfo &f = all[static_cast<size_t>(total_cols[t])];
            std::printf("Total %s: %.*f\n", to_terminal(f.name, opt).c_str(), f.decimals, sums[t]);
        }
    }
    std::fflush(stdout);
    if (bad_dates)
        std::fprintf(stderr, "veldadb: warning: %s: %zu date%s that cannot be, shown as stored\n", lo.table.c_str(),
                     bad_dates, bad_dates == 1 ? "" : "s");
    if (replaced)
        std::fprintf(stderr, "veldadb: warning: %s: %zu byte%s with no character in %s shown as U+FFFD (--raw keeps them)\n",
                     lo.table.c_str(), replaced, replaced == 1 ? "" : "s", codec.name().c_str());
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

}  // namespace vdbtool
