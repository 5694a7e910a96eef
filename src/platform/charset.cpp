#include "platform/charset.h"

namespace vdb {
namespace {

// Latin-1 letters: 0xC0-0xDE upper case and 0xE0-0xFE lower case, except
// the multiplication and division signs. 0xDF (sharp s) and 0xFF (y with
// diaeresis) have no case partner in the Latin-1 range.
bool latin_upper(unsigned char u) { return u >= 0xC0 && u <= 0xDE && u != 0xD7; }
bool latin_lower(unsigned char u) { return u >= 0xE0 && u <= 0xFE && u != 0xF7; }

}  // namespace

char ansi_upper(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
    if (latin_lower(u)) return static_cast<char>(u - 32);
    return c;
}

char ansi_lower(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') return static_cast<char>(u + 32);
    if (latin_upper(u)) return static_cast<char>(u + 32);
    return c;
}

char *ansi_upper(char *text) {
    if (!text) return text;
    for (char *p = text; *p; ++p) *p = ansi_upper(*p);
    return text;
}

char *ansi_lower(char *text) {
    if (!text) return text;
    for (char *p = text; *p; ++p) *p = ansi_lower(*p);
    return text;
}

void ansi_upper(char *text, size_t count) {
    if (!text) return;
    for (size_t i = 0; i < count; ++i) text[i] = ansi_upper(text[i]);
}

void ansi_lower(char *text, size_t count) {
    if (!text) return;
    for (size_t i = 0; i < count; ++i) text[i] = ansi_lower(text[i]);
}

bool is_alpha(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
    if (u == 0xAA || u == 0xB5 || u == 0xBA) return true;  // ordinal a, micro, ordinal o
    return u >= 0xC0 && u != 0xD7 && u != 0xF7;
}

bool is_alnum(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || is_alpha(c);
}

}  // namespace vdb
