// The fields of the current area and their values in the current record.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doubles.h"
#include "fields.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// The type a stored letter of another DBF form is handled as: the engine
// shows such fields in the record as text of our own types (integers,
// currency and doubles as numbers, datetimes and varying texts as texts,
// binary memos as memos). B and O are doubles (24 wide) in Visual FoxPro
// and dBase 7, a binary memo (10 wide, B of dBase IV) or our OLE field.
char shown_type(char stored, int length) {
    switch (stored) {
    case 'I': case '+': case 'Y': return 'N';
    case 'B': return length == 10 ? 'M' : 'N';
    case 'O': return length == 10 ? 'O' : 'N';
    case 'T': case '@': case 'V': return 'C';
    case 'Q': case 'G': case 'W': return 'M';
    default: return stored;
    }
}

}  // namespace

std::vector<FieldInfo> current_fields(VDBHANDLE env) {
    std::vector<FieldInfo> fields;
    int count = static_cast<uint16_t>(DBFIELDCOUNTDLL(env));
    for (int i = 0; i < count; ++i) {
        FieldInfo f;
        char name[VDB_FIELD_NAME_BUFFER + 5] = {0};
        DBFIELDNAMEDLL(env, static_cast<int16_t>(i), name);
        name[VDB_FIELD_NAME_BUFFER - 1] = 0;
        f.name = name;
        f.stored_type = static_cast<char>(DBTYPEDLL(env, static_cast<int16_t>(i)));
        f.length = static_cast<uint16_t>(DBLDLL(env, static_cast<int16_t>(i)));
        f.type = shown_type(f.stored_type, f.length);
        f.decimals = DBDECDLL(env, static_cast<int16_t>(i));
        fields.push_back(f);
    }
    return fields;
}

int field_index(const std::vector<FieldInfo> &fields, const std::string &name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (equal_ignoring_case(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

bool in_memo_file(const FieldInfo &f) { return f.type == 'M' || f.type == 'P' || f.type == 'O'; }

std::string field_list_problem(const std::string &list) {
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : list) {
        if (c == ' ' || c == '\n') {
            if (!cur.empty()) tokens.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) tokens.push_back(cur);
    if (tokens.empty()) return "the field list is empty: give NAME TYPE [LENGTH [DECIMALS]] for each field";
    auto digits = [](const std::string &t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos; };
    struct Fixed {
        char type;
        const char *what;
        int length;
    };
    static constexpr Fixed kFixed[] = {{'D', "a date field", 8},       {'L', "a logical field", 1},
                                       {'M', "a memo field", 10},      {'P', "a picture field", 10},
                                       {'O', "an OLE object field", 10}, {'R', "a floating-point field", 8}};
    for (size_t i = 0; i < tokens.size();) {
        std::string name = tokens[i++];
        if (name.size() > 10) return "field " + name + ": a name has at most 10 characters";
        if (i >= tokens.size()) return "field " + name + ": no type after the name (C, N, D, L, M, P, O or R)";
        const std::string type = tokens[i++];
        const char t = type.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(type[0]))) : 0;
        if (t == 'C' || t == 'N') {
            const char *what = t == 'C' ? "a text field (C)" : "a numeric field (N)";
            if (i >= tokens.size() || !digits(tokens[i]))
                return "field " + name + ": " + what + " needs a length from 1 to 255" +
                       (i < tokens.size() ? ", not " + tokens[i] : "");
            const std::string &len = tokens[i++];
            const long n = len.size() > 6 ? 100000 : std::stol(len);
            if (n < 1 || n > 255)
                return "field " + name + ": " + what + " takes a length from 1 to 255, not " + len;
            if (t == 'N' && i < tokens.size() && digits(tokens[i])) {
                const std::string &dec = tokens[i++];
                const long d = dec.size() > 6 ? 100000 : std::stol(dec);
                if (d != 0 && n > 1 && d > n - 2)
                    return "field " + name + ": N " + len + " takes at most " + std::to_string(n - 2) +
                           " decimals (the point and a digit before it), not " + dec;
            }
            continue;
        }
        const Fixed *fixed = nullptr;
        for (const Fixed &f : kFixed)
            if (f.type == t) fixed = &f;
        if (!fixed)
            return "field " + name + ": type " + type + " is not a field type (C, N, D, L, M, P, O or R)";
        if (i < tokens.size() && digits(tokens[i]))
            return "field " + name + ": " + fixed->what + " (" + std::string(1, t) + ") takes no length, it is always " +
                   std::to_string(fixed->length) + (fixed->length == 1 ? " byte" : " bytes") + ": write " + name +
                   " " + std::string(1, t) + ", without " + tokens[i];
    }
    return "";
}

std::string index_key(VDBHANDLE env, int key_size) {
    std::vector<char> buf(static_cast<size_t>(std::max(key_size, 0)) + 1, 0);
    const char *rec = DBBUFFERADLL(env);
    int16_t n = rec ? DBBUILDKEYDLL(env, rec, 0, buf.data()) : 0;
    if (n <= 0) return std::string();
    return std::string(buf.data(), static_cast<size_t>(std::min<int>(n, key_size)));
}

std::string field_bytes(VDBHANDLE env, int field, const FieldInfo &info) {
    if (info.type == 'M') {
        // A memo text can be long: read it into a buffer that grows.
        std::vector<char> buf(4096);
        for (;;) {
            int32_t n = DBGETFIELDDLL(env, static_cast<int16_t>(field), buf.data(),
                                      static_cast<uint32_t>(buf.size()));
            if (n < 0) return "";
            if (static_cast<size_t>(n) + 1 < buf.size() || buf.size() >= (1u << 24))
                return std::string(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size()));
            buf.resize(buf.size() * 4);
        }
    }
    // The field's bytes straight from the record: the copying export stops
    // at nothing, but the record is the one exact source.
    const char *a = DBADLL(env, static_cast<int16_t>(field));
    if (a) return std::string(a, static_cast<size_t>(info.length));
    std::vector<char> buf(static_cast<size_t>(info.length) + 1);
    int32_t n = DBGETFIELDDLL(env, static_cast<int16_t>(field), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n < 0) n = 0;
    return std::string(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size()));
}

void logical_cell(std::string_view v, Cell &c) {
    const char l = v.empty() ? ' ' : v[0];
    if (l == 'T' || l == 't' || l == 'Y' || l == 'y') {
        c.kind = Cell::kLogical;
        c.bytes = "T";
    } else if (l == 'F' || l == 'f' || l == 'N' || l == 'n') {
        c.kind = Cell::kLogical;
        c.bytes = "F";
    } else if (l == '?' || l == ' ' || l == '\0') {
        c.kind = Cell::kEmpty;
        c.bytes.clear();
    } else {
        c.bytes.assign(v);
    }
}

Cell field_cell(VDBHANDLE env, int field, const FieldInfo &info) {
    Cell c;
    if (info.type == 'P' || info.type == 'O') {
        c.bytes = describe_object(env, field, info.type);
        c.kind = c.bytes.empty() ? Cell::kEmpty : Cell::kOther;
        return c;
    }
    std::string v = field_bytes(env, field, info);
    switch (info.type) {
    case 'M':
        c.bytes = v;
        return c;
    case 'D': {
        std::string d = trim(v);
        if (v.find_first_not_of(std::string(" 0\0", 3)) == std::string::npos) {
            c.kind = Cell::kEmpty;
            return c;
        }
        if (possible_date(d)) {
            c.bytes = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
            return c;
        }
        // Shown as stored, so that nothing is hidden.
        c.bytes = v;
        c.bad_date = true;
        return c;
    }
    case 'L':
        logical_cell(v, c);
        return c;
    case 'N':
    case 'F': {
        std::string t = trim(v);
        if (t.empty()) {
            c.kind = Cell::kEmpty;
            return c;
        }
        c.bytes = t;
        c.kind = t.find_first_not_of("0123456789+-.eE") == std::string::npos ? Cell::kNumber : Cell::kText;
        return c;
    }
    case 'R': {
        double d = 0;
        if (v.size() < sizeof d) {
            c.bytes = v;
            return c;
        }
        // A blank record's R field holds blanks: no value.
        if (v.find_first_not_of(' ') == std::string::npos) {
            c.kind = Cell::kEmpty;
            return c;
        }
        std::memcpy(&d, v.data(), sizeof d);
        // The shortest text that reads back as the same double, whatever
        // the field's decimals say.
        c.kind = std::isfinite(d) ? Cell::kNumber : Cell::kText;
        c.bytes = shortest_double(d);
        return c;
    }
    case 'C': {
        // Texts keep leading blanks; trailing blanks and NULs are padding.
        size_t e = v.find_last_not_of(std::string(" \0", 2));
        c.bytes = e == std::string::npos ? "" : v.substr(0, e + 1);
        return c;
    }
    default:
        // A type the engine does not know: its bytes as stored.
        c.bytes = v;
        return c;
    }
}

}  // namespace vdbtool
