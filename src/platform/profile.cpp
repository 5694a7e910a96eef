/*
 * Answers each request by reading the profile from its start, with nothing cached, so a change to
 * the file shows at the next call. Both getters go through lookup(), which picks the file, follows
 * the section headers and stops at the first matching key. They differ only in how they turn the
 * text, or its absence, into a result. The path set by the host is the only state kept between
 * calls.
 */
#include "platform/profile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace vdb::platform {
namespace {

// The profile path set by the host (library-wide; empty = not set).
std::string &profile_path() {
    // Built at the first call, so it is ready even when used during the start-up of other static
    // objects.
    static std::string path;
    return path;
}

std::string current_file() {
    if (!profile_path().empty()) return profile_path();
    const char *env = std::getenv("VELDADB_PROFILE");
    return env ? std::string(env) : std::string();
}

// The result is a view into the caller's text, not a copy, and must not outlive it.
std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The value of key in section, or nothing when the file, the section or the
// key is missing. The first matching key counts.
std::optional<std::string> lookup(const char *section, const char *key) {
    if (!section || !key) return std::nullopt;
    std::string file = current_file();
    if (file.empty()) return std::nullopt;
    // Binary mode leaves a carriage return at the end of each CRLF line; trim() takes it off.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string_view want_section = trim(section), want_key = trim(key);
    bool inside = false;
    std::string line;
    bool first_line = true;
    while (std::getline(in, line)) {
        std::string_view l = line;
        if (first_line && l.starts_with("\xEF\xBB\xBF")) l.remove_prefix(3);  // UTF-8 mark of some editors
        first_line = false;
        l = trim(l);
        if (l.empty() || l.front() == ';') continue;
        if (l.front() == '[') {
            size_t close = l.find(']');
            // A header without its "]" takes the rest of the line as its name; text after the "]"
            // is ignored.
            std::string_view name = close == std::string_view::npos ? l.substr(1) : l.substr(1, close - 1);
            // A section may occur more than once: a later header of the same name switches inside
            // on again, so its keys are found too.
            inside = same_name(trim(name), want_section);
            continue;
        }
        if (!inside) continue;
        // The first "=" divides the line, so a value may itself contain "=".
        size_t eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        if (!same_name(trim(l.substr(0, eq)), want_key)) continue;
        std::string_view value = trim(l.substr(eq + 1));
        // The length test keeps a value that is a single quote character from being taken as a
        // pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

void set_profile_path(const char *path) {
    profile_path() = path ? path : "";
}

size_t get_profile_string(const char *section, const char *key, const char *fallback,
                          char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    std::optional<std::string> value = lookup(section, key);
    const char *src = value ? value->c_str() : (fallback ? fallback : "");
    size_t n = std::strlen(src);
    // Leaves room for the NUL: "hello" with size 4 is stored as "hel" and 3 is returned.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, src, n);
    buffer[n] = 0;
    return n;
}

int get_profile_int(const char *section, const char *key, int fallback) {
    std::optional<std::string> value = lookup(section, key);
    if (!value) return fallback;
    const char *p = value->c_str();
    bool negative = false;
    // Records the sign and steps past it. "-12abc" then yields -12, and a value such as "abc"
    // yields 0 rather than fallback.
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9' && v < 1000000000LL) v = v * 10 + (*p++ - '0');
    return static_cast<int>(negative ? -v : v);
}

}  // namespace vdb::platform
