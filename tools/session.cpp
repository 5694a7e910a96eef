// Environment lifetime, table opening and field reading for the commands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "text_codec.h"

namespace vdbtool {

std::string to_terminal(const std::string &engine_text, const Options &opt) {
    return opt.raw ? engine_text : cp1252_to_utf8(engine_text);
}

std::string from_terminal(const std::string &text, const char *what) {
    std::string out, error;
    if (!utf8_to_cp1252(text, out, error))
        throw UsageError{std::string(what) + ": " + error};
    return out;
}

std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == ',') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

Session::Session(int16_t areas) {
    VDBHANDLE h = 0;
    // areas, skip deleted, decimal comma, exclusive, page cache, shared, show errors
    int16_t rc = DBINITDLL(areas, 0, 0, 0, 32, 0, 1, &h);
    if (rc != 0 || h == 0) throw EngineFailure{"cannot create an engine environment"};
    env_ = h;
}

Session::~Session() {
    if (env_) DBTHEENDDLL(&env_);
}

void Session::check(int16_t code, const std::string &what) const {
    if (code != 0) throw EngineFailure{what + " (error " + std::to_string(code) + ")"};
}

// File names are handed to the system as they were typed: they name files
// on this system's file system, not texts of a table.
void Session::use(const std::string &table) {
    check(DBUSEDLL(env_, table.c_str()), "cannot open table " + table);
}

void Session::use_indexes(const std::vector<std::string> &indexes) {
    if (indexes.empty()) return;
    std::string names;
    for (const auto &i : indexes) {
        // The engine takes one blank-separated list of names.
        if (i.find_first_of(" \t") != std::string::npos)
            throw UsageError{"index file names cannot contain blanks: " + i};
        if (!names.empty()) names += ' ';
        names += i;
    }
    check(DBUSEINDEXDLL(env_, names.c_str()), "cannot open index " + names);
}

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

static std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string field_text(VDBHANDLE env, int field, const FieldInfo &info) {
    if (info.type == 'P') return "<picture>";
    if (info.type == 'O') return "<object>";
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
    std::vector<char> buf(static_cast<size_t>(info.length) + 1);
    int32_t n = DBGETFIELDDLL(env, static_cast<int16_t>(field), buf.data(),
                              static_cast<uint32_t>(buf.size()));
    if (n < 0) n = 0;
    std::string v(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size()));
    if (info.type == 'D') {
        std::string d = trim(v);
        if (d.size() == 8) return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
        return d;
    }
    if (info.type == 'L') {
        std::string l = trim(v);
        if (l.empty()) return "";
        char c = l[0];
        return (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? "T" : "F";
    }
    if (info.type == 'N') return trim(v);
    // Character fields keep leading blanks; trailing padding goes.
    size_t e = v.find_last_not_of(' ');
    return e == std::string::npos ? "" : v.substr(0, e + 1);
}

}  // namespace vdbtool
