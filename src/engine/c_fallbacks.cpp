// The frame's calls into exports of other subsystems (conversions, the
// parser environment), and weak references to the OLE callback exports,
// which are null while their unit is not linked.
#include <cstdint>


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
