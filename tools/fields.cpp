// The fields of the current area and their values in the current record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doubles.h"
#include "fields.h"
#include "text_helpers.h"

namespace vdbtool {
std::vector<FieldInfo> current_fields(VDBHANDLE env) {
    std::vector<FieldInfo> fields;
    int count = static_cast<uint16_t>(DBFIELDCOUNTDLL(env));
    for (int i = 0; i < count; ++i) {
        FieldInfo f;
        char name[VDB_FIELD_NAME_BUFFER + 5] = {0};
        DBFIELDNAMEDLL(env, static_cast<int16_t>(i), name);
        name[VDB_FIELD_NAME_BUFFER - 1] = 0;
        f.name = name;
        f.type = static_cast<char>(DBTYPEDLL(env, static_cast<int16_t>(i)));
        f.length = static_cast<uint16_t>(DBLDLL(env, static_cast<int16_t>(i)));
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
    case 'L': {
        char l = v.empty() ? ' ' : v[0];
        if (l == 'T' || l == 't' || l == 'Y' || l == 'y') {
            c.kind = Cell::kLogical;
            c.bytes = "T";
        } else if (l == 'F' || l == 'f' || l == 'N' || l == 'n') {
            c.kind = Cell::kLogical;
            c.bytes = "F";
        } else if (l == '?' || l == ' ' || l == '\0') {
            c.kind = Cell::kEmpty;
        } else {
            c.bytes = v;
        }
        return c;
    }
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
