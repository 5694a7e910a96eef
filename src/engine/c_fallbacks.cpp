// The frame's calls into exports of other subsystems (conversions, the
// parser environment), with weak fallbacks that the providers' definitions
// replace at link time. This unit deliberately does not include the public
// header, so that it compiles whatever state the other fragments are in.
#include <cstdint>

#include "platform/clock.h"

#define VDB_WEAK __attribute__((weak, visibility("default")))

extern "C" {
void CURRENTTIME(char *out);
int16_t DBLOADPROFILEVALUES(void);
uint32_t DBPARSERALLOCENVDLL(uint32_t engine, uint16_t variables, int16_t key_mode, void *resolver,
                             void *handler);
void DBPARSERFREEENV(uint32_t handle);
// The OLE callbacks: weak references, null while their unit is not linked.
int16_t OLECALLBACK(void *client, uint16_t notification, void *object) __attribute__((weak));
int32_t OLECLIENTGET(void *stream, void *buffer, uint32_t count) __attribute__((weak));
int32_t OLECLIENTPUT(void *stream, const void *buffer, uint32_t count) __attribute__((weak));
}


extern "C" {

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

void current_time(char out[8]) { CURRENTTIME(out); }
void load_profile_values() { DBLOADPROFILEVALUES(); }
uint32_t parser_alloc_env(uint32_t engine, int16_t variables, int16_t key_mode) {
    return DBPARSERALLOCENVDLL(engine, static_cast<uint16_t>(variables), key_mode, nullptr, nullptr);
}
void parser_free_env(uint32_t handle) { DBPARSERFREEENV(handle); }
void *ole_callback_address() { return reinterpret_cast<void *>(&OLECALLBACK); }
void *ole_client_get_address() { return reinterpret_cast<void *>(&OLECLIENTGET); }
void *ole_client_put_address() { return reinterpret_cast<void *>(&OLECLIENTPUT); }

}  // namespace vdb::deps
