// String and memory utilities on NUL-terminated texts, blank-padded fields
// and raw memory. A null address is treated as an empty text or area, so
// bad input never crashes.
#include <cstring>

#include "platform/charset.h"
#include "veldadb.h"

namespace {

// Characters count as signed, so bytes from 0x80 up sort below ASCII: 0xE9 is -23, and against 'a'
// (97) the result is -120. memory_compare() works on unsigned bytes and orders them the other way.
int16_t signed_difference(char a, char b) {
    return static_cast<int16_t>(static_cast<signed char>(a) - static_cast<signed char>(b));
}

int16_t memory_compare(const void *a, const void *b, uint32_t count) {
    // A null area gives 0, which a caller cannot tell from equal areas.
    if (!a || !b) return 0;
    const auto *p = static_cast<const unsigned char *>(a);
    const auto *q = static_cast<const unsigned char *>(b);
    for (uint32_t i = 0; i < count; ++i)
        if (p[i] != q[i]) return static_cast<int16_t>(p[i] - q[i]);
    return 0;
}

// Byte by byte from the start: an overlapping copy toward higher addresses
// repeats bytes, as callers of this routine expect.
void forward_copy(void *destination, const void *source, uint32_t count) {
    if (!destination || !source) return;
    auto *d = static_cast<unsigned char *>(destination);
    const auto *s = static_cast<const unsigned char *>(source);
    for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
}

// Returns 1 when no other character is found, so a null field or a count of 0 also gives 1. A NUL
// does not end the scan; the bytes behind it are tested as well.
int16_t all_of(const char *field, uint16_t count, bool zero_too) {
    if (!field) return 1;
    for (uint16_t i = 0; i < count; ++i) {
        char c = field[i];
        if (c == ' ' || c == 0 || (zero_too && c == '0')) continue;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

// The length is cut to 16 bits: a text of 65536 characters gives 0. _LLSTRLEN returns 32 bits.
VDB_API uint16_t _LSTRLEN(const char *text) { return text ? static_cast<uint16_t>(std::strlen(text)) : 0; }

VDB_API uint32_t _LLSTRLEN(const char *text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

VDB_API uint16_t _LMEMLEN(const char *text, uint16_t count) {
    // At most count bytes are read, so the field needs no NUL; without one the result is count.
    return text ? static_cast<uint16_t>(strnlen(text, count)) : 0;
}

VDB_API void _LSTRCPY(char *destination, const char *source) {
    if (!destination) return;
    // A null source empties the destination here, while _LSTRNCPY and _LSTRCAT leave the
    // destination as it is.
    if (!source) source = "";
    // The areas may overlap, which memmove allows; the extra byte carries the NUL.
    std::memmove(destination, source, std::strlen(source) + 1);
}

VDB_API void _LSTRNCPY(char *destination, const char *source, uint16_t count) {
    if (!destination || !source) return;
    // The copy ends after the NUL and does not pad the rest. When the source has count or more
    // characters, no NUL is written, so the caller must supply one.
    for (uint16_t i = 0; i < count; ++i) {
        destination[i] = source[i];
        if (source[i] == 0) break;
    }
}

VDB_API void _LSTRCAT(char *destination, const char *source) {
    if (!destination || !source) return;
    // Both lengths are taken before a byte moves, so appending a text to itself works: "ab"
    // becomes "abab". The destination must have room for both texts and one NUL.
    std::memmove(destination + std::strlen(destination), source, std::strlen(source) + 1);
}

VDB_API int16_t _LSTRCMP(const char *text1, const char *text2) {
    if (!text1) text1 = "";
    if (!text2) text2 = "";
    for (;; ++text1, ++text2) {
        if (*text1 != *text2) return signed_difference(*text1, *text2);
        if (*text1 == 0) return 0;
    }
}

VDB_API int16_t _LSTRICMP(const char *text1, const char *text2) {
    if (!text1) text1 = "";
    if (!text2) text2 = "";
    for (;; ++text1, ++text2) {
        // Upper case decides whether two characters differ; the returned difference is taken from
        // the characters as written.
        if (vdb::ansi_upper(*text1) != vdb::ansi_upper(*text2)) return signed_difference(*text1, *text2);
        if (*text1 == 0) return 0;
    }
}

VDB_API int16_t _LMEMCMP(const void *area1, const void *area2, uint16_t count) {
    return memory_compare(area1, area2, count);
}

VDB_API int16_t _LLMEMCMP(const void *area1, const void *area2, uint32_t count) {
    return memory_compare(area1, area2, count);
}

VDB_API void _LMEMCPY(void *destination, const void *source, uint16_t count) {
    forward_copy(destination, source, count);
}

VDB_API void _LLMEMCPY(void *destination, const void *source, uint32_t count) {
    forward_copy(destination, source, count);
}

VDB_API void FILL(void *area, uint16_t count, char character) {
    if (area) std::memset(area, static_cast<unsigned char>(character), count);
}

VDB_API void LFILL(void *area, uint32_t count, char character) {
    if (area) std::memset(area, static_cast<unsigned char>(character), count);
}

VDB_API int16_t CMPZER(const char *field, uint16_t count) { return all_of(field, count, true); }

VDB_API int16_t CMPSPC(const char *field, uint16_t count) { return all_of(field, count, false); }

VDB_API void CAPBLANK(char *field, uint32_t width) {
    if (!field) return;
    const void *nul = std::memchr(field, 0, width);
    // A field with no NUL within its width is already full and stays unchanged.
    if (!nul) return;
    size_t start = static_cast<size_t>(static_cast<const char *>(nul) - field);
    // The NUL and whatever follows it become blanks: width 5 holding "AB", a NUL and two stray
    // bytes becomes "AB" and three blanks, with no NUL left.
    std::memset(field + start, ' ', width - start);
}

VDB_API uint32_t STRIPBLANK(char *text) {
    if (!text) return 0;
    size_t lead = 0;
    while (text[lead] == ' ') ++lead;
    // For a text of blanks alone the lead reaches the NUL, so the length is 0 and the result is an
    // empty text.
    size_t length = std::strlen(text + lead);
    // The text moves to the front before its tail is trimmed: "  ab " has lead 2 and length 3,
    // becomes "ab " and then "ab", and 2 is returned.
    if (lead) std::memmove(text, text + lead, length + 1);
    while (length > 0 && text[length - 1] == ' ') --length;
    text[length] = 0;
    return static_cast<uint32_t>(length);
}

VDB_API void ALIGNRIGHT(char *field, uint16_t width, char fill) {
    if (!field) return;
    const void *nul = std::memchr(field, 0, width);
    if (nul) {
        size_t length = static_cast<size_t>(static_cast<const char *>(nul) - field);
        // Width 5 holding "12" and a NUL gives length 2 and shift 3, so a fill of '0' yields
        // "00012".
        size_t shift = width - length;
        std::memmove(field + shift, field, length);
        std::memset(field, static_cast<unsigned char>(fill), shift);
    }
    // After a shift the fill character already stands first, so this loop alters just fields that
    // had no NUL in their width: "  7" filled with '0' becomes "007".
    for (uint16_t i = 0; i < width && field[i] == ' '; ++i) field[i] = fill;
}

}  // extern "C"
