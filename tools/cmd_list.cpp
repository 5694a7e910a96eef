// veldadb list: the records of a table, streamed one at a time as an aligned
// table, CSV or JSON.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "commands.h"
#include "doubles.h"
#include "errors.h"
#include "fields.h"
#include "parser_environment.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_codec.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// Turns a parsed command line into one pass over a table, writing each record as soon as it is
// read so that memory use does not grow with the table. Usage is checked before a session is
// opened; then the table, indexes, related child, columns, filter and range are set up, in that
// order, and a seek or a move to the top picks the first record. From there the engine's own moves
// decide which records appear, and the loop only formats them. Column numbers index one combined
// field list, parent first and child after, and work area 0 must be selected whenever the loop
// moves or asks about the record.
enum class Format { kAligned, kCsv, kJsonLines, kJsonArray };

struct ListOptions {
    std::string table;
    std::vector<std::string> indexes;
    std::string filter;
    std::vector<std::string> fields;  // field names, CHILD->FIELD or NAME=EXPRESSION
    Format format = Format::kAligned;
    bool deleted = false;
    bool recno = true;
    long limit = -1;
    // Kept apart from `seek_key`, so that a seek for an empty key still counts as a seek.
    bool seek = false;
    std::string seek_key;
    std::vector<std::string> totals;
    bool range = false;
    std::string range_low, range_high;  // --range LO,HI (either may be empty)
    std::string child, child_index, relation;  // --relate TABLE[,INDEX]:EXPR
};

// "A,B" into A and B (B after the first comma); no comma: B is empty.
void split_pair(const std::string &text, std::string &a, std::string &b) {
    // Only the first comma splits: "A,B,C" gives "A" and "B,C", and "A," gives "A" and an empty
    // second part.
    size_t comma = text.find(',');
    a = text.substr(0, comma);
    b = comma == std::string::npos ? std::string() : text.substr(comma + 1);
}

long parse_count(const std::string &text, const char *what) {
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // `*end` catches trailing text such as "12x". Empty text needs its own test, because strtol
    // then returns 0 with `end` on the terminator, which looks like a valid 0.
    if (text.empty() || *end || v < 0) throw UsageError{std::string(what) + " needs a number of 0 or more"};
    return v;
}

// A compiled expression in its own parser environment.
class Expression {
public:
    // Compiled and run in the engine's own parser environment, as the
    // engine compiles its filters: no library is ever loaded for an
    // expression of the command line or of an index file, and one that
    // declares a foreign function is refused.
    Expression(VDBHANDLE engine, const std::string &text, const char *name)
        : parser_(engine, ParserEnvironment::EnginesOwn{}) {
        if (declares_foreign_function(text))
            throw UsageError{std::string("the ") + name + " declares a foreign function (#DECLARE): " +
                             "expressions of the command line call none"};
        code_.assign(4096, 0);
        std::string rest;
        // Compiled as the environment's parser environment, so that a
        // compile error shows this expression's text.
        VDBHANDLE previous = DBSETPARSERENVDLL(engine, parser_.handle());
        int16_t rc = parser_.compile(text, name, code_, rest);
        DBSETPARSERENVDLL(engine, previous);
        const bool text_left = rest.find_first_not_of(" \t\r\n") != std::string::npos;
        if (rc == VDB_ERR_INDEX_EXPRESSION && text_left) {
            // What the engine reports for text after an expression it
            // compiles as its own: said here in the words of the command line.
            take_engine_messages();
            rc = 0;
        }
        if (rc != 0 || text_left) {
            if (rc != 0) throw EngineFailure{std::string("the ") + name + " does not compile"};
            throw UsageError{std::string("text left after the ") + name + " expression: " + rest};
        }
    }
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    // Runs on the current record; the result's type letter.
    char run(std::string *value = nullptr, int *decimals = nullptr) {
        VDBPARSERENV *env = parser_.env();
        if (DBPARSEREXECUTE(env, code_.data(), nullptr, 0, out_, sizeof out_) != 0)
            throw EngineFailure{"the expression failed on a record"};
        if (value) value->assign(out_, std::min<size_t>(DBPARSERRESULTLENGTH(env), sizeof out_));
        if (decimals) *decimals = DBPARSERRESULTDECIMALS(env);
        return DBPARSERRESULTTYPE(env);
    }

private:
    ParserEnvironment parser_;
    std::vector<uint8_t> code_;
    char out_[4096] = {0};
};

// The value with `decimals` fraction digits ("%.*f").
std::string fixed_text(double v, int decimals) {
    char b[400];
    std::snprintf(b, sizeof b, "%.*f", std::clamp(decimals, 0, 30), std::fabs(v) < 1e300 ? v : 0.0);
    return std::fabs(v) < 1e300 ? std::string(b) : shortest_double(v);
}

// The splitting of --fields: commas inside parentheses, brackets, braces
// and quotes belong to an expression ("NAME=SUBSTR(NAME,1,3)"); empty parts
// are dropped.
std::vector<std::string> split_columns(const std::string &text) {
    std::vector<std::string> parts;
    std::string cur;
    int depth = 0;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// "NAME=EXPRESSION" (a name, then "=" that is not "=="): the name and the
// expression; false for a field name.
bool computed_column(const std::string &text, std::string &name, std::string &expression) {
    size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    size_t eq = i;
    while (eq < text.size() && text[eq] == ' ') ++eq;
    if (i == 0 || std::isdigit(static_cast<unsigned char>(text[0])) || eq >= text.size() || text[eq] != '=' ||
        (eq + 1 < text.size() && text[eq + 1] == '='))
        return false;
    name = text.substr(0, i);
    expression = text.substr(eq + 1);
    if (expression.find_first_not_of(" \t") == std::string::npos)
        throw UsageError{"--fields: " + name + "= needs an expression"};
    return true;
}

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

// Written by length, so a zero byte in a value does not end the output early.
void put(const std::string &s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// v as a JSON string appended to out.
void append_json_string(std::string &out, std::string_view v) {
    out += '"';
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
    out += '"';
}

std::string json_string(const std::string &v) {
    std::string out;
    append_json_string(out, v);
    return out;
}

// True when the text is a number as JSON writes one.
bool json_number(const std::string &s) {
    // Follows the JSON grammar from left to right: "-0.5" and "1e5" pass, while "007", ".5", "5.",
    // "+1" and text with blanks around it do not. The final test demands that nothing is left
    // over.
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
// A minimum, which the caller widens to fit the heading. The types listed here are shown at a
// width other than their stored length; a memo field, for one, stores only a block number in the
// record.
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

// UTF-8 text cut to at most `width` columns, "..." at the end when cut
// (a wide character is never split).
std::string cut(const std::string &s, size_t width) {
    std::vector<size_t> starts;
    const std::vector<size_t> widths = display_widths(s, &starts);
    size_t total = 0;
    for (size_t w : widths) total += w;
    if (total <= width) return s;
    const size_t room = width > 3 ? width - 3 : 0;
    size_t used = 0, k = 0;
    for (; k < widths.size() && used + widths[k] <= room; ++k) used += widths[k];
    // Combining marks after the last character kept stay with it.
    while (k < widths.size() && widths[k] == 0) ++k;
    return s.substr(0, k < starts.size() ? starts[k] : s.size()) + "...";
}

// The value of a field kept in the record itself (not in the memo file),
// from its bytes as stored: the shape field_cell gives, R fields as the
// shortest text that reads back as their double. Reuses c's storage.
void plain_cell(std::string_view v, const FieldInfo &f, Cell &c) {
    c.kind = Cell::kText;
    c.bad_date = false;
    switch (f.type) {
    case 'D': {
        if (v.find_first_not_of(std::string_view(" 0\0", 3)) == std::string_view::npos) {
            c.kind = Cell::kEmpty;
            c.bytes.clear();
            return;
        }
        const size_t b = v.find_first_not_of(' ');
        const std::string_view d = v.substr(b, v.find_last_not_of(' ') - b + 1);
        if (d.size() == 8 && possible_date(std::string(d))) {
            c.bytes.assign(d.data(), 4);
            c.bytes += '-';
            c.bytes.append(d.data() + 4, 2);
            c.bytes += '-';
            c.bytes.append(d.data() + 6, 2);
            return;
        }
        // Shown as stored, so that nothing is hidden.
        c.bytes.assign(v);
        c.bad_date = true;
        return;
    }
    case 'L':
        logical_cell(v, c);
        return;
    case 'N':
    case 'F': {
        const size_t b = v.find_first_not_of(' ');
        if (b == std::string_view::npos) {
            c.kind = Cell::kEmpty;
            c.bytes.clear();
            return;
        }
        const std::string_view t = v.substr(b, v.find_last_not_of(' ') - b + 1);
        c.bytes.assign(t);
        c.kind = t.find_first_not_of("0123456789+-.eE") == std::string_view::npos ? Cell::kNumber : Cell::kText;
        return;
    }
    case 'R': {
        double d = 0;
        if (v.size() < sizeof d) {
            c.bytes.assign(v);
            return;
        }
        std::memcpy(&d, v.data(), sizeof d);
        c.kind = std::isfinite(d) ? Cell::kNumber : Cell::kText;
        c.bytes = shortest_double(d);
        return;
    }
    case 'C': {
        // Texts keep leading blanks; trailing blanks and NULs are padding.
        const size_t e = v.find_last_not_of(std::string_view(" \0", 2));
        if (e == std::string_view::npos) c.bytes.clear();
        else c.bytes.assign(v.data(), e + 1);
        return;
    }
    default:
        // A type the engine does not know: its bytes as stored.
        c.bytes.assign(v);
        return;
    }
}

// --range LO,HI: either key may be empty, not both.
void parse_range(const std::string &v, ListOptions &lo) {
    if (v.find(',') == std::string::npos) throw UsageError{"--range needs LO,HI (either may be empty)"};
    split_pair(v, lo.range_low, lo.range_high);
    if (lo.range_low.empty() && lo.range_high.empty()) throw UsageError{"--range needs a low or a high key"};
    lo.range = true;
}

// --relate CHILD[,INDEX]:EXPR.
void parse_relate(const std::string &v, ListOptions &lo) {
    size_t colon = v.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == v.size())
        throw UsageError{"--relate needs CHILD:EXPR (CHILD is a table, or TABLE,INDEX)"};
    split_pair(v.substr(0, colon), lo.child, lo.child_index);
    lo.relation = v.substr(colon + 1);
}

ListOptions parse_list_options(const std::vector<std::string> &args) {
    ListOptions lo;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--index") lo.indexes.push_back(option_value(args, i));
        else if (a == "--filter") lo.filter = option_value(args, i);
        else if (a == "--fields") lo.fields = split_columns(option_value(args, i));
        else if (a == "--csv") lo.format = Format::kCsv;
        else if (a == "--json") lo.format = Format::kJsonArray;
        else if (a == "--jsonl") lo.format = Format::kJsonLines;
        else if (a == "--no-recno") lo.recno = false;
        else if (a == "--deleted") lo.deleted = true;
        else if (a == "--limit") lo.limit = parse_count(option_value(args, i), "--limit");
        else if (a == "--seek") lo.seek = true, lo.seek_key = option_value(args, i);
        else if (a == "--total") lo.totals = split_list(option_value(args, i));
        else if (a == "--range") parse_range(option_value(args, i), lo);
        else if (a == "--relate") parse_relate(option_value(args, i), lo);
        else if (!a.empty() && a[0] == '-') throw UsageError{"list: unknown option " + a};
        else if (lo.table.empty()) lo.table = a;
        else throw UsageError{"list: one table only"};
    }
    if (lo.table.empty()) throw UsageError{"list: a table is needed"};
    if (lo.seek && lo.indexes.empty()) throw UsageError{"list: --seek needs --index"};
    if (lo.range && lo.indexes.empty()) throw UsageError{"list: --range needs --index"};
    return lo;
}

// One listing: the table opened (with its indexes and the child of
// --relate), the records chosen (filter, range, seek), and each one written
// in the chosen form as it is read.
class Listing {
public:
    Listing(const ListOptions &lo, const Options &opt)
        : lo_(lo), opt_(opt), s_(Session::Mode::kShared), env_(s_.env()) {}

    int run() {
        open_table();
        relate_child();
        choose_columns();
        set_filter();
        set_range();
        go_to_first();
        check_total_types();
        if (lo_.format == Format::kAligned) measure_computed();
        // Lines go out in large writes, unless a terminal shows them as
        // they come.
        batch_ = !isatty(STDOUT_FILENO);
        cells_.resize(cols_.size());
        write_head();
        try {
            if (!list_in_blocks()) {
                while (!DBEOFDLL(env_)) {
                    if (lo_.limit >= 0 && listed_ >= lo_.limit) break;
                    if (lo_.seek && past_seek_key()) break;
                    write_record(DBRECNODLL(env_), DBDELETEDDLL(env_) != 0);
                    if (DBSKIPDLL(env_, 1) != 0) throw EngineFailure{lo_.table + ": cannot move to the next record"};
                }
            }
        } catch (...) {
            flush_lines();  // the records listed before the failure
            throw;
        }
        flush_lines();
        return finish();
    }

private:
    // A listing in natural order of fields kept in the records (no index,
    // filter, relation, computed column or memo field) reads the table
    // file itself through the engine's descriptor, a block of records at a
    // time, instead of one read per record: the same records in the same
    // order, as the engine's moves would find them. The count is the
    // engine's (DBRECCOUNTDLL, which in shared mode rereads the header),
    // taken before every block, so records appended meanwhile are listed
    // as the moves would list them. False when the listing needs the
    // engine's moves.
    bool list_in_blocks() {
        if (!lo_.indexes.empty() || !lo_.filter.empty() || !lo_.child.empty() || !computed_.empty()) return false;
        if (DBEOFDLL(env_)) return false;
        // Only our own form stores records as the engine shows them: a
        // table of another DBF form is read through the engine's view.
        const DbfHeader &stored = s_.header();
        if ((stored.version & 0x0F) != 3 || static_cast<int32_t>(stored.record_length) != DBRECSIZEDLL(env_) ||
            static_cast<int32_t>(stored.header_length) != static_cast<int32_t>(DBFIRSTRECDLL(env_)))
            return false;
        for (const auto *list : {&cols_, &total_cols_})
            for (int c : *list)
                if (static_cast<size_t>(c) >= parent_fields_ || in_memo_file(field(c))) return false;
        char password[VDB_PASSWORD_BUFFER] = {0};
        DBGETCURPASSWORDDLL(env_, password);
        if (password[0] || DBGETDLL(env_, VDB_SET_DECIMAL_COMMA) != 0) return false;
        const int32_t length = DBRECSIZEDLL(env_);
        const char *base = DBBUFFERADLL(env_);
        if (length <= 0 || !base) return false;
        offsets_.assign(parent_fields_, 0);
        for (size_t i = 0; i < parent_fields_; ++i) {
            const char *at = DBADLL(env_, static_cast<int16_t>(i));
            if (!at || at < base || at - base + all_[i].length > length) return false;
            offsets_[i] = static_cast<size_t>(at - base);
        }
        // The descriptor must be the table file's own (an in-memory table
        // has none).
        const int fd = DBHANDLEDLL(env_);
        struct stat by_fd {}, by_name {};
        if (fd < 0 || ::fstat(fd, &by_fd) != 0 || ::stat(s_.header().path.c_str(), &by_name) != 0 ||
            by_fd.st_dev != by_name.st_dev || by_fd.st_ino != by_name.st_ino)
            return false;
        const auto header = static_cast<off_t>(DBFIRSTRECDLL(env_));
        const auto reclen = static_cast<size_t>(length);
        const size_t per_block = std::max<size_t>(1, (size_t{1} << 20) / reclen);
        std::vector<char> block(per_block * reclen);
        const bool skip_deleted = !lo_.deleted;
        auto n = static_cast<uint32_t>(DBRECNODLL(env_));
        for (;;) {
            const auto count = static_cast<uint32_t>(DBRECCOUNTDLL(env_));
            if (n == 0 || n > count) break;
            const size_t want = std::min<size_t>(per_block, count - n + 1) * reclen;
            size_t got = 0;
            while (got < want) {
                const ssize_t r = ::pread(fd, block.data() + got, want - got,
                                          header + static_cast<off_t>(n - 1) * static_cast<off_t>(reclen) +
                                              static_cast<off_t>(got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            const size_t records = got / reclen;
            if (records == 0) throw EngineFailure{lo_.table + ": cannot move to the next record"};
            for (size_t i = 0; i < records; ++i) {
                const char *rec = block.data() + i * reclen;
                const bool del = rec[0] == '*';
                if (del && skip_deleted) continue;
                if (lo_.limit >= 0 && listed_ >= lo_.limit) {
                    record_ = nullptr;
                    return true;
                }
                record_ = rec;
                write_record(static_cast<long>(n + i), del);
            }
            record_ = nullptr;
            n += static_cast<uint32_t>(records);
        }
        return true;
    }

    void open_table() {
        DBSETDLL(env_, VDB_SET_SKIP_DELETED, lo_.deleted ? 0 : 1);
        s_.use(lo_.table, opt_);
        s_.use_indexes(lo_.indexes);
        all_ = current_fields(env_);
        parent_fields_ = all_.size();
    }

    // The child of --relate in area 1; its fields follow the parent's in
    // all_, from index parent_fields_ on, and are read in its area. Their
    // columns are headed ALIAS->FIELD.
    void relate_child() {
        if (lo_.child.empty()) return;
        DBSELECTDLL(env_, 1);
        s_.check(DBUSEDLL(env_, lo_.child.c_str()), lo_.child + ": cannot open the table");
        if (!lo_.child_index.empty())
            s_.check(DBUSEINDEXDLL(env_, lo_.child_index.c_str()), lo_.child_index + ": cannot open the index");
        char alias[VDB_ALIAS_BUFFER] = {0};
        DBGETALIASDLL(env_, alias);
        auto fields = current_fields(env_);
        for (size_t i = 0; i < fields.size(); ++i) {
            const FieldInfo &f = fields[i];
            if (in_memo_file(f)) continue;
            child_all_.push_back(f);
            child_numbers_.push_back(static_cast<int16_t>(i));
            FieldInfo shown = f;
            shown.name = std::string(alias) + "->" + f.name;
            all_.push_back(shown);
        }
        DBSELECTDLL(env_, 0);
        if (declares_foreign_function(lo_.relation))
            throw UsageError{"the relation declares a foreign function (#DECLARE): expressions of the command line call none"};
        s_.check(DBRELATIONDLL(env_, from_terminal(lo_.relation, "relation").c_str(), 1),
                 lo_.child + ": the relation cannot be set");
    }

    const FieldInfo &field(int c) const { return all_[static_cast<size_t>(c)]; }

    // Field c of the parent in the record read by the block path.
    std::string_view record_view(int c) const {
        return std::string_view(record_ + offsets_[static_cast<size_t>(c)], static_cast<size_t>(field(c).length));
    }

    // The value of a field of the current area: R fields as the shortest
    // text that reads back as the double stored in their 8 bytes (their
    // decimals are no part of the value).
    Cell area_cell(int number, const FieldInfo &f) {
        Cell c;
        if (!in_memo_file(f)) {
            // The field's bytes straight from the record buffer.
            if (const char *at = DBADLL(env_, static_cast<int16_t>(number))) {
                plain_cell(std::string_view(at, static_cast<size_t>(f.length)), f, c);
                return c;
            }
        }
        if (f.type != 'R') return field_cell(env_, number, f);
        const std::string bytes = field_bytes(env_, number, f);
        double d = 0;
        if (bytes.size() < sizeof d) {
            c.bytes = bytes;
            return c;
        }
        std::memcpy(&d, bytes.data(), sizeof d);
        c.kind = std::isfinite(d) ? Cell::kNumber : Cell::kText;
        c.bytes = shortest_double(d);
        return c;
    }

    // The value of a computed column: numbers with their decimals when
    // these keep the value, else as the shortest text that does.
    Cell computed_cell(size_t k) {
        Computed &e = computed_[k];
        std::string value;
        int decimals = 0;
        const char type = e.expression->run(&value, &decimals);
        Cell c;
        if (type == 'R' || type == 'N') {
            double d = 0;
            if (type == 'R' && value.size() >= sizeof d) std::memcpy(&d, value.data(), sizeof d);
            if (type == 'N' && !read_number(trim(value), d)) {
                c.bytes = trim(value);
                return c;
            }
            c.kind = std::isfinite(d) ? Cell::kNumber : Cell::kText;
            c.bytes = number_text(d, decimals);
            // The total keeps the decimals while every value is exact in them.
            e.decimals = std::max(e.decimals, decimals);
            if (c.bytes != fixed_text(d, decimals)) e.exact = false;
        } else if (type == 'L') {
            c.kind = Cell::kLogical;
            c.bytes = !value.empty() && (value[0] == 'T' || value[0] == 't' || value[0] == 1) ? "T" : "F";
        } else if (type == 'D') {
            std::string d = trim(value);
            if (d.empty()) c.kind = Cell::kEmpty;
            else if (possible_date(d)) c.bytes = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
            else c.bytes = value;
        } else {
            size_t e2 = value.find_last_not_of(std::string(" \0", 2));
            c.bytes = e2 == std::string::npos ? "" : value.substr(0, e2 + 1);
        }
        return c;
    }

    // The value of column field c of all_ in the current record.
    Cell cell(int c) {
        if (static_cast<size_t>(c) >= computed_base_) return computed_cell(static_cast<size_t>(c) - computed_base_);
        if (record_) {
            Cell v;
            plain_cell(record_view(c), field(c), v);
            return v;
        }
        if (static_cast<size_t>(c) < parent_fields_) return area_cell(c, field(c));
        const size_t k = static_cast<size_t>(c) - parent_fields_;
        DBSELECTDLL(env_, 1);
        Cell v = area_cell(child_numbers_[k], child_all_[k]);
        DBSELECTDLL(env_, 0);
        return v;
    }

    // Columns: the chosen fields and computed columns in the order given,
    // or all fields; the numeric columns of --total. A computed column
    // (NAME=EXPRESSION) is compiled with the tool's expressions and gets a
    // pseudo field in all_ from computed_base_ on: its type and width come
    // from its value on the first record listed.
    void choose_columns() {
        const std::vector<FieldInfo> parent_all(all_.begin(), all_.begin() + static_cast<long>(parent_fields_));
        computed_base_ = all_.size();
        if (lo_.fields.empty()) {
            for (size_t i = 0; i < all_.size(); ++i) cols_.push_back(static_cast<int>(i));
        } else {
            // A child's field is named CHILD->FIELD (any alias before the arrow).
            for (const auto &name : lo_.fields) {
                std::string column, expression;
                size_t arrow = name.find("->");
                if (computed_column(name, column, expression)) {
                    add_computed(column, expression);
                } else if (arrow != std::string::npos && !lo_.child.empty()) {
                    cols_.push_back(static_cast<int>(parent_fields_) +
                                    find_field(child_all_, name.substr(arrow + 2), lo_.child));
                } else {
                    cols_.push_back(find_field(parent_all, name, lo_.table));
                }
            }
        }
        for (const auto &name : lo_.totals) {
            int f = -1;
            for (size_t k = 0; k < computed_.size() && f < 0; ++k)
                if (equal_ignoring_case(computed_[k].name, name)) f = static_cast<int>(computed_base_ + k);
            if (f < 0) f = find_field(parent_all, name, lo_.table);
            const char t = field(f).type;
            if (t != 'N' && t != 'F' && t != 'R' && t != '=')
                throw UsageError{"list: --total needs numeric fields or computed columns, " + name + " is not"};
            total_cols_.push_back(f);
        }
        sums_.assign(total_cols_.size(), 0.0);
    }

    void add_computed(const std::string &name, const std::string &expression) {
        for (const auto &c : computed_)
            if (equal_ignoring_case(c.name, name)) throw UsageError{"--fields: two columns named " + name};
        Computed c;
        c.name = name;
        c.expression = std::make_unique<Expression>(env_, from_terminal(expression, "--fields"), "column");
        computed_.push_back(std::move(c));
        FieldInfo f;
        f.name = from_terminal(name, "--fields");
        f.type = '=';
        all_.push_back(f);
        cols_.push_back(static_cast<int>(all_.size() - 1));
    }

    // A computed column of --total must give numbers (known from its value
    // on the first record listed).
    void check_total_types() {
        if (DBEOFDLL(env_)) return;
        for (int c : total_cols_) {
            if (field(c).type != '=') continue;
            const char t = computed_of(c).expression->run();
            if (t != 'N' && t != 'R')
                throw UsageError{"list: --total needs numeric fields or computed columns, " + computed_of(c).name +
                                 " is not"};
        }
    }

    // The type and width of each computed column, from its value on the
    // current record (the first one listed; blank fields at the end).
    void measure_computed() {
        for (size_t k = 0; k < computed_.size(); ++k) {
            std::string value;
            int decimals = 0;
            Computed &c = computed_[k];
            if (DBEOFDLL(env_)) {  // nothing to list: the heading alone
                c.width = 1;
                continue;
            }
            const char type = c.expression->run(&value, &decimals);
            c.type = type;
            const Cell first = computed_cell(k);
            std::string shown;
            text_codec().decode(first.bytes, shown, Codec::Mode::kEscape);
            size_t w = display_width(shown);
            if (type == 'N' || type == 'R') w = std::max<size_t>(w, 10);
            else if (type == 'D') w = 10;
            else if (type == 'L') w = 1;
            else w = std::max(w, std::min<size_t>(value.size(), kMemoWidth));
            c.width = w;
        }
    }

    // The filter is the engine's filter expression, tested by every move.
    // Compiled here first as well, so that a compile error shows its text
    // and a filter that is no logical expression is refused before any
    // output (the engine would only hide every record).
    void set_filter() {
        if (lo_.filter.empty()) return;
        const std::string text = from_terminal(lo_.filter, "filter");
        Expression check(env_, text, "filter");
        if (!DBEOFDLL(env_) && check.run() != 'L') throw UsageError{"the filter is not a logical expression"};
        s_.check(DBSETFILTEREXPRDLL(env_, text.c_str()), "the filter does not compile");
    }

    // The type, decimals and size of the controlling index's key, from its
    // expression's value on the current record.
    void read_key_form() {
        key_size_ = DBKEYSIZEDLL(env_, 0);
        char expr[VDB_INDEX_EXPR_BUFFER] = {0};
        DBINDEXEXPRDLL(env_, 0, expr);
        std::string ignored;
        key_type_ = Expression(env_, expr, "key").run(&ignored, &key_decimals_);
    }

    // A key typed for --seek or --range in the stored form of the index's
    // key: numbers in their sorted form over the key size with the key's
    // decimals, dates as YYYYMMDD, logicals T or F, texts as typed (cut to
    // the key size). A key that is not of the index's type is a usage error.
    std::string typed_key(const std::string &typed, const std::string &option) {
        const std::string refused = option + ": the key of " + lo_.indexes[0] + " is ";
        if (key_type_ == 'N' || key_type_ == 'R') {
            double v = 0;
            if (!parse_double_exact(typed, v) || !std::isfinite(v)) throw UsageError{refused + "a number, not " + typed};
            std::vector<char> buf(static_cast<size_t>(std::max(key_size_, 1)) + 1, 0);
            FLOATTOSORTEDSTR(v, buf.data(), static_cast<int16_t>(key_size_), static_cast<int16_t>(key_decimals_));
            return std::string(buf.data(), static_cast<size_t>(std::max(key_size_, 0)));
        }
        if (key_type_ == 'D') {
            std::string d = stored_date(typed);
            if (d.empty()) throw UsageError{refused + "a date (YYYY-MM-DD or YYYYMMDD), not " + typed};
            return d;
        }
        if (key_type_ == 'L') {
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(typed.empty() ? ' ' : typed[0])));
            if (typed.size() != 1 || (c != 'T' && c != 'F' && c != 'Y' && c != 'N'))
                throw UsageError{refused + "a logical (T or F), not " + typed};
            return (c == 'T' || c == 'Y') ? "T" : "F";
        }
        std::string key = from_terminal(typed, option.c_str());
        if (static_cast<int>(key.size()) > key_size_) key.resize(static_cast<size_t>(std::max(key_size_, 0)));
        return key;
    }

    // The range on the controlling index: the keys from LO to HI, each in
    // the stored form of the key (as --seek takes them), compared over the
    // longer of the two (an empty end is open).
    void set_range() {
        if (!lo_.range) return;
        read_key_form();
        const std::string low = lo_.range_low.empty() ? "" : typed_key(lo_.range_low, "--range");
        const std::string high = lo_.range_high.empty() ? "" : typed_key(lo_.range_high, "--range");
        const auto length = static_cast<int16_t>(std::min<size_t>(std::max(low.size(), high.size()), 256));
        const char *from = low.empty() ? nullptr : low.c_str();
        const char *to = high.empty() ? nullptr : high.c_str();
        s_.check(DBSETRANGEDLL(env_, from, to, length), lo_.table + ": cannot set the range");
    }

    void go_to_first() {
        if (lo_.seek) seek();
        else s_.check(DBTOPDLL(env_), lo_.table + ": cannot read the first record");
    }

    // The seek: the key typed in the form of the index's key.
    void seek() {
        read_key_form();
        const std::string failed = lo_.table + ": seek failed";
        key_ = typed_key(lo_.seek_key, "--seek");
        if (key_type_ == 'N' || key_type_ == 'R') {
            double v = 0;
            parse_double_exact(lo_.seek_key, v);
            s_.check(DBFLOATSEEKDLL(env_, v), failed);
            exact_ = true;
        } else if (key_type_ == 'D') {
            s_.check(DBSEEKDLL(env_, key_.c_str()), failed);
            exact_ = true;
        } else if (key_type_ == 'L') {
            s_.check(DBSEEKDLL(env_, key_.c_str()), failed);
        } else {
            s_.check(DBMEMSEEKDLL(env_, key_.data(), static_cast<int16_t>(key_.size())), failed);
        }
        // Numbers and dates: the keys equal to the one found.
        if (exact_ && !DBEOFDLL(env_)) key_ = index_key(env_, key_size_);
    }

    // True when the current record is no longer under the key of --seek.
    bool past_seek_key() const {
        std::string k = index_key(env_, key_size_);
        return exact_ ? k != key_ : (k.size() < key_.size() || k.compare(0, key_.size(), key_) != 0);
    }

    std::string shown_name(const FieldInfo &f) const { return to_terminal(f.name, opt_); }

    // The lines so far to standard output: at once when a terminal shows
    // them, else once they fill a large block.
    void put_line() {
        if (batch_ && line_.size() < (size_t{1} << 18)) return;
        flush_lines();
    }
    void flush_lines() {
        put(line_);
        line_.clear();
    }

    // The aligned line so far, without trailing blanks, to standard output.
    void end_line() {
        size_t end = line_.size();
        while (end > line_start_ && line_[end - 1] == ' ') --end;
        line_.resize(end);
        line_ += '\n';
        put_line();
        line_start_ = line_.size();
    }

    // Starts an aligned line: the record number and the deletion mark.
    void start_row(std::string_view recno, char mark) {
        line_start_ = line_.size();
        if (lo_.recno) {
            line_.append(recno_width_ - std::min(recno_width_, recno.size()), ' ');
            line_ += recno;
            if (lo_.deleted) line_ += mark;
            line_ += ' ';
        } else if (lo_.deleted) {
            line_ += mark;
            line_ += ' ';
        }
    }

    // Appends one aligned cell; the last one gets no padding.
    void add_cell(std::string_view text, size_t k, bool last) {
        char t = field(cols_[k]).type;
        if (t == '=') t = computed_of(cols_[k]).type;
        const bool right = t == 'N' || t == 'F' || t == 'R';
        const size_t w = display_width(text);
        const size_t pad = w < width_[k] ? width_[k] - w : 0;
        if (right) {
            line_.append(pad, ' ');
            line_ += text;
        } else {
            line_ += text;
            if (!last) line_.append(pad, ' ');
        }
        if (!last) line_ += "  ";
    }

    void write_head() {
        recno_width_ = std::max<size_t>(1, std::to_string(static_cast<long>(DBRECCOUNTDLL(env_))).size());
        if (lo_.format == Format::kAligned) {
            for (int c : cols_) {
                const size_t w = field(c).type == '=' ? computed_of(c).width : column_width(field(c));
                width_.push_back(std::max(w, display_width(shown_name(field(c)))));
            }
            start_row("#", ' ');
            for (size_t k = 0; k < cols_.size(); ++k) add_cell(shown_name(field(cols_[k])), k, k + 1 == cols_.size());
            end_line();
        } else if (lo_.format == Format::kCsv) {
            std::vector<std::string> head;
            if (lo_.recno) head.push_back("RECNO");
            if (lo_.deleted) head.push_back("DELETED");
            for (int c : cols_) head.push_back(csv_quote(shown_name(field(c))));
            for (size_t k = 0; k < head.size(); ++k) line_ += (k ? "," : "") + head[k];
            line_ += '\n';
            put_line();
        } else {
            if (lo_.format == Format::kJsonArray) line_ += "[";
            // Each member's name, quoted, once.
            for (int c : cols_) json_names_.push_back(json_string(shown_name(field(c))));
        }
    }

    void write_record(long number, bool del) {
        ++listed_;
        for (size_t t = 0; t < total_cols_.size(); ++t) {
            Cell c = cell(total_cols_[t]);
            if (c.kind == Cell::kNumber) sums_[t] += std::strtod(c.bytes.c_str(), nullptr);
        }
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        const std::string_view recno(digits, static_cast<size_t>(end - digits));
        if (lo_.format == Format::kAligned) aligned_record(recno, del);
        else if (lo_.format == Format::kCsv) csv_record(recno, del);
        else json_record(recno, del);
    }

    // The value of column k, counting the dates that cannot be; it stays
    // valid until column k is read again.
    const Cell &column_cell(size_t k) {
        Cell &c = cells_[k];
        if (record_) plain_cell(record_view(cols_[k]), field(cols_[k]), c);
        else c = cell(cols_[k]);
        if (c.bad_date) ++bad_dates_;
        return c;
    }

    // The text of a cell as shown: decoded from the table's code page
    // (into text_), or its bytes with --raw.
    std::string_view shown_text(const Cell &c, Codec::Mode mode) {
        if (opt_.raw) return c.bytes;
        text_.clear();
        const size_t bad = text_codec().decode(c.bytes, text_, mode);
        if (mode == Codec::Mode::kReplace) replaced_ += bad;
        return text_;
    }

    void aligned_record(std::string_view recno, bool del) {
        start_row(recno, del ? '*' : ' ');
        for (size_t k = 0; k < cols_.size(); ++k) {
            const Cell &c = column_cell(k);
            std::string_view text = shown_text(c, Codec::Mode::kEscape);
            const char t = field(cols_[k]).type;
            std::string shortened;
            if (t == 'M' || (t == '=' && computed_of(cols_[k]).type != 'N' && computed_of(cols_[k]).type != 'R')) {
                shortened = cut(std::string(text), t == 'M' ? kMemoWidth : std::max<size_t>(width_[k], 4));
                text = shortened;
            }
            add_cell(text, k, k + 1 == cols_.size());
        }
        end_line();
    }

    void csv_record(std::string_view recno, bool del) {
        if (lo_.recno) line_ += recno;
        if (lo_.deleted) {
            if (lo_.recno) line_ += ',';
            line_ += del ? 'T' : 'F';
        }
        for (size_t k = 0; k < cols_.size(); ++k) {
            const Cell &c = column_cell(k);
            if (lo_.recno || lo_.deleted || k) line_ += ',';
            append_csv(line_, shown_text(c, Codec::Mode::kExact));
        }
        line_ += '\n';
        put_line();
    }

    // A cell as a JSON value appended to line_: null, true/false, a
    // number, or a string.
    void json_value(const Cell &c, const FieldInfo &f) {
        if (c.kind == Cell::kEmpty) {
            line_ += "null";
        } else if (c.kind == Cell::kLogical) {
            line_ += c.bytes == "T" ? "true" : "false";
        } else if (c.kind == Cell::kNumber && json_number(c.bytes)) {
            line_ += c.bytes;
        } else if (c.kind == Cell::kNumber) {
            char b[400];
            std::snprintf(b, sizeof b, "%.*f", std::clamp(f.decimals, 0, 15), std::strtod(c.bytes.c_str(), nullptr));
            line_ += b;
        } else {
            append_json_string(line_, shown_text(c, Codec::Mode::kReplace));
        }
    }

    void json_record(std::string_view recno, bool del) {
        if (lo_.format == Format::kJsonArray) line_ += listed_ > 1 ? ",\n" : "\n";
        line_ += "{";
        if (lo_.recno) {
            line_ += "\"RECNO\":";
            line_ += recno;
        }
        if (lo_.deleted) {
            if (lo_.recno) line_ += ',';
            line_ += "\"DELETED\":";
            line_ += del ? "true" : "false";
        }
        for (size_t k = 0; k < cols_.size(); ++k) {
            const Cell &c = column_cell(k);
            const bool first = k == 0 && !lo_.recno && !lo_.deleted;
            if (!first) line_ += ',';
            line_ += json_names_[k];
            line_ += ':';
            json_value(c, field(cols_[k]));
        }
        line_ += "}";
        if (lo_.format != Format::kJsonArray) line_ += '\n';
        put_line();
    }

    // The end of the output: the array's close, the count and the totals,
    // then the warnings on standard error.
    int finish() {
        if (lo_.format == Format::kJsonArray) put(listed_ ? "\n]\n" : "]\n");
        if (lo_.format == Format::kAligned) {
            std::printf("(%s)\n", count_text(listed_, "record").c_str());
            for (size_t t = 0; t < total_cols_.size(); ++t) {
                const FieldInfo &f = field(total_cols_[t]);
                std::string sum;
                // Sums of values exact in their decimals are shown with them
                // (the sum of doubles is rounded back to them); others as
                // the shortest text of the sum.
                if (f.type == 'R') sum = shortest_double(sums_[t]);
                else if (f.type != '=') sum = fixed_text(sums_[t], f.decimals);
                else if (computed_of(total_cols_[t]).exact) sum = fixed_text(sums_[t], computed_of(total_cols_[t]).decimals);
                else sum = shortest_double(sums_[t]);
                std::printf("Total %s: %s\n", to_terminal(f.name, opt_).c_str(), sum.c_str());
            }
        }
        std::fflush(stdout);
        if (bad_dates_)
            std::fprintf(stderr, "veldadb: warning: %s: %s that cannot be, shown as stored\n", lo_.table.c_str(),
                         count_text(static_cast<long>(bad_dates_), "date").c_str());
        if (replaced_)
            std::fprintf(stderr,
                         "veldadb: warning: %s: %s with no character in %s shown as U+FFFD (--raw keeps them)\n",
                         lo_.table.c_str(), count_text(static_cast<long>(replaced_), "byte").c_str(),
                         text_codec().name().c_str());
        return engine_messages_shown() ? kExitEngine : kExitOk;
    }

    struct Computed {
        std::string name;  // as typed
        std::unique_ptr<Expression> expression;
        char type = 'C';   // of its value on the first record
        size_t width = 0;  // in the aligned view
        int decimals = 0;  // the largest of the values listed, for the total
        bool exact = true; // every value listed was exact in its decimals
    };
    Computed &computed_of(int c) { return computed_[static_cast<size_t>(c) - computed_base_]; }

    const ListOptions &lo_;
    const Options &opt_;
    Session s_;
    const VDBHANDLE env_;
    std::vector<FieldInfo> all_;  // the table's fields, then the child's
    size_t parent_fields_ = 0;
    size_t computed_base_ = 0;  // all_ from here on: the computed columns
    std::vector<Computed> computed_;
    std::vector<int16_t> child_numbers_;  // the child's fields in all_: their numbers in its area
    std::vector<FieldInfo> child_all_;
    std::vector<int> cols_, total_cols_;  // indexes into all_
    std::vector<double> sums_;
    std::string key_;      // the key of --seek, in the form of the index's key
    bool exact_ = false;   // numbers and dates: keys equal to the one found
    int key_size_ = 0;
    char key_type_ = 'C';  // of the controlling index's key
    int key_decimals_ = 0;
    std::vector<size_t> width_;  // of each aligned column
    size_t recno_width_ = 0;
    std::string line_;  // the lines not yet written
    size_t line_start_ = 0;  // where the aligned line being built starts in line_
    bool batch_ = false;     // lines are written in large blocks
    std::vector<Cell> cells_;  // the current record's cell of each column
    std::string text_;         // a cell's text as shown
    std::vector<std::string> json_names_;  // each column's member name, quoted
    const char *record_ = nullptr;  // the record read by the block path, or null
    std::vector<size_t> offsets_;   // of each parent field in the record
    long listed_ = 0;
    size_t bad_dates_ = 0, replaced_ = 0;
};

}  // namespace

int cmd_list(const std::vector<std::string> &args, const Options &opt) {
    const ListOptions lo = parse_list_options(args);
    Listing listing(lo, opt);
    return listing.run();
}

}  // namespace vdbtool
