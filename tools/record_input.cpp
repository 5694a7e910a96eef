// Records from text into the current table.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "code_pages.h"
#include "doubles.h"
#include "errors.h"
#include "record_input.h"
#include "terminal_ui.h"
#include "text_codec.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// Reads one CSV record (RFC 4180 quoting); false at the end of the input.
// The characters come straight from the stream's buffer.
bool read_csv_record(std::istream &in, std::vector<std::string> &out) {
    std::streambuf *sb = in.rdbuf();
    using traits = std::streambuf::traits_type;
    size_t used = 0;  // the values of `out` in use; the others keep their room
    auto next_value = [&]() -> std::string & {
        if (used == out.size()) out.emplace_back();
        std::string &v = out[used++];
        v.clear();
        return v;
    };
    std::string *cur = &next_value();
    bool quoted = false, any = false;
    for (int c = sb->sbumpc(); c != traits::eof(); c = sb->sbumpc()) {
        any = true;
        if (quoted) {
            if (c == '"') {
                if (sb->sgetc() == '"') *cur += static_cast<char>(sb->sbumpc());
                else quoted = false;
            } else {
                *cur += static_cast<char>(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cur = &next_value();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            *cur += static_cast<char>(c);
        }
    }
    out.resize(used);
    if (!any) {
        out.clear();
        in.setstate(std::ios::eofbit);
        return false;
    }
    return true;
}

// Text from the terminal in the table's code page, as from_terminal makes
// it; a value of ASCII characters that the code page holds as they are
// (most do) is taken without a conversion.
class TerminalText {
public:
    TerminalText() {
        for (int c = 0; c < 128; ++c) {
            const std::string one(1, static_cast<char>(c));
            try {
                same_[c] = from_terminal(one, "") == one;
            } catch (const InputError &) {
                same_[c] = false;
            }
        }
    }
    // `what` names the value in a message (only made when it is needed).
    template <typename What>
    std::string operator()(const std::string &text, What &&what) const {
        bool plain = true;
        for (unsigned char c : text)
            if (c >= 128 || !same_[c]) {
                plain = false;
                break;
            }
        return plain ? text : from_terminal(text, what().c_str());
    }

private:
    bool same_[128] = {};
};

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
                const std::string &source, long line, const TerminalText &terminal,
                std::vector<std::string> &values) {
    values.resize(cols.size());
    for (size_t k = 0; k < cols.size(); ++k) {
        try {
            values[k] = stored_value(all[static_cast<size_t>(cols[k])],
                                     terminal(row[k], [&] { return "line " + std::to_string(line); }), line);
        } catch (const DataError &e) {
            throw DataError{source + ": " + e.message};
        } catch (const InputError &e) {
            throw InputError{source + ": " + e.message};
        }
    }
}

}  // namespace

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
    case 'R': {
        // The double nearest to the text, bit for bit: the field holds the
        // 8 bytes (little-endian), not a text.
        if (trim(v, " \t").empty()) return "";
        double d = 0;
        if (!parse_double_exact(v, d)) throw bad("not a number");
        unsigned char bytes[8];
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
        return std::string(reinterpret_cast<const char *>(bytes), 8);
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

int16_t store_value(VDBHANDLE env, int field, const FieldInfo &f, const std::string &v, bool &r_changed) {
    if (f.type == 'R') {
        // The setter takes a text up to its first NUL, and a double's bytes
        // hold NULs: the 8 bytes go into buffer A as they are.
        if (v.size() != 8) return 0;
        char *p = DBADLL(env, static_cast<int16_t>(field));
        if (!p) return VDB_ERR_INTERNAL;
        std::memcpy(p, v.data(), 8);
        r_changed = true;
        return 0;
    }
    return DBSETMEMFIELDDLL(env, static_cast<int16_t>(field), v.data(), static_cast<uint32_t>(v.size()));
}

BulkAppend::BulkAppend(VDBHANDLE env, std::string table) : env_(env), table_(std::move(table)) {
    // The engine's mark "indexes being changed" goes here once it has one:
    // the indexes open on the area are marked before the first record.
}

BulkAppend::~BulkAppend() {
    if (open_) DBRESETDLL(env_);
}

int16_t BulkAppend::finish() {
    open_ = false;
    // The pending record and the header count are written; the indexes'
    // mark (when the engine has one) is taken off after that, never before.
    return DBRESETDLL(env_);
}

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

long append_csv(Session &s, const std::string &table, const std::string &source, std::istream &in) {
    VDBHANDLE env = s.env();
    auto all = current_fields(env);
    std::vector<int> cols;
    std::vector<std::string> row, values;
    const TerminalText terminal;
    // Reads the header and then calls `each` with the stored values of every
    // record in `values`.
    auto read_file = [&](auto &&each) {
        skip_bom(in);
        cols = header_columns(in, all, source, table);
        long line = 1;
        while (read_csv_record(in, row)) {
            ++line;
            if (row.size() == 1 && row[0].empty()) continue;
            if (row.size() != cols.size())
                throw DataError{source + ": line " + std::to_string(line) + " has " + std::to_string(row.size()) +
                                " values, the header " + std::to_string(cols.size())};
            row_values(row, cols, all, source, line, terminal, values);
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
        BulkAppend bulk(env, table);
        // The messages are made only when a call fails.
        read_file([&] {
            if (DBAPPENDDLL(env) != 0) throw EngineFailure{table + ": cannot append a record"};
            ++added;
            bool r_changed = false;
            for (size_t k = 0; k < cols.size(); ++k) {
                const FieldInfo &f = all[static_cast<size_t>(cols[k])];
                if (store_value(env, cols[k], f, values[k], r_changed) != 0)
                    throw EngineFailure{table + ": cannot store field " + f.name};
            }
            if (r_changed && DBUPDATEBUFFERDLL(env) != 0) throw EngineFailure{table + ": cannot store the record"};
        });
        s.check(bulk.finish(), table + ": cannot write");
    } catch (const EngineFailure &e) {
        throw EngineFailure{with_engine_messages(e.what) + "; " + count_text(added, "record") + " added"};
    }
    return added;
}

namespace {

// True when the first line of the file is the table's field names joined
// by commas (all fields, or those outside the memo file), as export --csv
// writes it: such a file is CSV, not fixed-position text.
bool looks_like_csv(const std::string &file, const std::vector<FieldInfo> &fields) {
    std::ifstream in(file, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first)) return false;
    if (!first.empty() && first.back() == '\r') first.pop_back();
    first = std::string(without_bom(first));
    std::string all, stored;
    for (const auto &f : fields) {
        all += (all.empty() ? "" : ",") + f.name;
        if (!in_memo_file(f)) stored += (stored.empty() ? "" : ",") + f.name;
    }
    std::string decoded;
    text_codec().decode(first, decoded, Codec::Mode::kExact);
    for (const std::string &names : {all, stored})
        if (names.find(',') != std::string::npos &&
            (equal_ignoring_case(first, names) || equal_ignoring_case(decoded, names)))
            return true;
    return false;
}

}  // namespace

long append_fixed_text(Session &s, const std::string &table, const std::string &file) {
    VDBHANDLE env = s.env();
    const auto fields = current_fields(env);
    if (looks_like_csv(file, fields))
        throw DataError{file + ": this is CSV (its first line names the fields of " + table +
                        "), not fixed-position text: use import --csv"};
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DataError{file + ": cannot read: " + std::strerror(errno)};
    // The line's layout: the fields outside the memo file one after the
    // other; the positions of R bytes, where no byte ends a line.
    struct Piece {
        int field;
        size_t at, width;
    };
    std::vector<Piece> pieces;
    std::vector<char> binary;
    size_t width = 0;
    for (size_t f = 0; f < fields.size(); ++f) {
        if (in_memo_file(fields[f])) continue;
        const size_t w = static_cast<size_t>(fields[f].length);
        pieces.push_back({static_cast<int>(f), width, w});
        binary.resize(width + w, fields[f].type == 'R');
        width += w;
    }
    if (width == 0) throw DataError{table + ": no fields outside the memo file to import"};
    std::vector<int> offsets(fields.size(), 0);
    {
        // Field offsets in the record: from the buffer addresses.
        const char *rec = DBWRKBUFFERADLL(env);
        for (size_t f = 0; f < fields.size(); ++f) {
            const char *a = DBWRKADLL(env, static_cast<int16_t>(f));
            offsets[f] = rec && a ? static_cast<int>(a - rec) : 0;
        }
    }
    bool contiguous = true, any_binary = false;
    for (const Piece &p : pieces) {
        if (offsets[static_cast<size_t>(p.field)] != static_cast<int>(1 + p.at)) contiguous = false;
        if (fields[static_cast<size_t>(p.field)].type == 'R') any_binary = true;
    }
    long added = 0;
    std::string line;
    line.reserve(width);
    // The messages are made only when a call fails.
    auto failed = [&](const char *what) { return EngineFailure{table + what}; };
    auto store = [&] {
        if (line.empty()) return;
        if (DBWRKBLANKDLL(env) != 0) throw failed(": cannot blank the work buffer");
        char *rec = DBWRKBUFFERADLL(env);
        if (!rec) throw EngineFailure{table + ": no work buffer"};
        rec[0] = ' ';
        if (contiguous) {
            // The fields of the line are those of the record, in its order.
            std::memcpy(rec + 1, line.data(), line.size());
        } else {
            for (const Piece &p : pieces) {
                if (p.at >= line.size()) break;
                const size_t n = std::min(p.width, line.size() - p.at);
                std::memcpy(rec + offsets[static_cast<size_t>(p.field)], line.data() + p.at, n);
            }
        }
        if (DBINSERTDLL(env) != 0) throw failed(": cannot append a record");
        ++added;
        line.clear();
    };
    auto ends_line = [](unsigned char c) { return c == '\r' || c == '\n' || c == 0x1A; };
    try {
        BulkAppend bulk(env, table);
        bool skipping = false;  // past a full line, up to the next LF or 0x1A
        std::vector<char> chunk(1024 * 1024);
        size_t have = 0, at = 0;
        for (;;) {
            if (at == have) {
                in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                have = static_cast<size_t>(in.gcount());
                at = 0;
                if (have == 0) break;
            }
            if (skipping) {
                while (at < have && chunk[at] != '\n' && chunk[at] != 0x1A) ++at;
                if (at < have) {
                    ++at;
                    skipping = false;
                }
                continue;
            }
            // The line's bytes up to its end, the line's width or the
            // chunk's end, whichever comes first; inside R bytes nothing
            // ends a line.
            const size_t start = at, room = std::min(width - line.size(), have - at);
            size_t k = 0;
            const unsigned char *bytes = reinterpret_cast<const unsigned char *>(chunk.data() + start);
            if (any_binary) {
                const char *in_r = binary.data() + line.size();
                while (k < room && (in_r[k] || !ends_line(bytes[k]))) ++k;
            } else {
                while (k < room && !ends_line(bytes[k])) ++k;
            }
            line.append(chunk.data() + start, k);
            at = start + k;
            if (k < room) {
                const char c = chunk[at++];
                store();
                skipping = c == '\r';
            } else if (line.size() >= width) {
                store();
                skipping = true;
            }
        }
        // The file's end mark where an R field would begin is no value.
        if (!line.empty() && line.back() == 0x1A) line.pop_back();
        store();
        s.check(bulk.finish(), table + ": cannot write");
    } catch (const EngineFailure &e) {
        throw EngineFailure{with_engine_messages(e.what) + "; " + count_text(added, "record") + " added"};
    }
    return added;
}

}  // namespace vdbtool
