// The frame's calls into exports of other subsystems (conversions, the
// parser environment), with weak fallbacks that the providers' definitions
// replace at link time. This unit deliberately does not include the public
// header, so that it compiles whatever state the other fragments are in.
#include <cstdint>

#include "platform/clock.h"

#define VDB_WEAK __attribute__((weak, visibility("default")))

extern "C" {
void INTTOSTR(int16_t value, char *buffer, int16_t width);
void LONGTOSTR(int32_t value, char *buffer, int16_t width);
void CURRENTTIME(char *out);
int16_t DBLOADPROFILEVALUES(void);
uint32_t DBPARSERALLOCENVDLL(uint32_t engine, uint16_t variables, int16_t key_mode, void *resolver,
                             void *handler);
void DBPARSERFREEENV(uint32_t handle);
}

namespace vdb {
namespace {

// Right-aligned decimal text: digits from the right, sign when room is left,
// blanks to the left; higher digits are dropped when the field is full.
void format_integer(int64_t value, char *buffer, int width) {
    if (!buffer || width <= 0) return;
    bool negative = value < 0;
    uint64_t v = negative ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
    int pos = width;
    if (v == 0) buffer[--pos] = '0';
    while (pos > 0 && v != 0) {
        buffer[--pos] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    if (pos > 0) buffer[--pos] = negative ? '-' : ' ';
    while (pos > 0) buffer[--pos] = ' ';
}

}  // namespace
}  // namespace vdb

extern "C" {

VDB_WEAK void INTTOSTR(int16_t value, char *buffer, int16_t width) {
    vdb::format_integer(value, buffer, width);
}

VDB_WEAK void LONGTOSTR(int32_t value, char *buffer, int16_t width) {
    vdb::format_integer(value, buffer, width);
}

VDB_WEAK int16_t DBLOADPROFILEVALUES(void) { return 0; }

VDB_WEAK void CURRENTTIME(char *out) {
    if (!out) return;
    vdb::LocalTime t = vdb::local_time();
    const int parts[4] = {t.hour, t.minute, t.second, t.hundredths};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<char>('0' + parts[i] / 10 % 10);
        out[2 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    }
}

// Until the expression engine provides parser environments, an engine
// environment works without one.
VDB_WEAK uint32_t DBPARSERALLOCENVDLL(uint32_t, uint16_t, int16_t, void *, void *) { return 0; }
VDB_WEAK void DBPARSERFREEENV(uint32_t) {}

}

namespace vdb::deps {

void int_to_str(int16_t value, char *buffer, int16_t width) { INTTOSTR(value, buffer, width); }
void long_to_str(int32_t value, char *buffer, int16_t width) { LONGTOSTR(value, buffer, width); }
void current_time(char out[8]) { CURRENTTIME(out); }
void load_profile_values() { DBLOADPROFILEVALUES(); }
uint32_t parser_alloc_env(uint32_t engine, int16_t variables, int16_t key_mode) {
    return DBPARSERALLOCENVDLL(engine, static_cast<uint16_t>(variables), key_mode, nullptr, nullptr);
}
void parser_free_env(uint32_t handle) { DBPARSERFREEENV(handle); }

}  // namespace vdb::deps
