// Forwarders to other subsystems. Conversions call the conversion layer
// directly. Table and memo exports are referenced weakly by name (this unit
// does not include the public header), so a missing provider leaves a null
// address and the local behaviour is used.
#include "expr/run_links.h"

#include <cstring>

#include "convert/convert.h"

extern "C" {
int32_t DBGETFIELDDLL(uint32_t env, int16_t field, char *buffer, uint32_t size) __attribute__((weak));
int16_t DBSETMEMFIELDDLL(uint32_t env, int16_t field, const void *data, uint32_t length)
    __attribute__((weak));
int16_t DBSETSQLUPDATEDLL(uint32_t env, int16_t field, uint8_t flag) __attribute__((weak));
int16_t DBPARSERCOMPILE(void *env, const char **source, uint8_t *code, int16_t capacity,
                        const char *name) __attribute__((weak));
}

namespace vdb::expr::link {

double str_to_float(const char *text, uint32_t count, int *decimals) {
    if (count > 0x7fff) count = 0x7fff;
    int d = 0;
    double r = convert::str_to_float(text, static_cast<int>(count), &d);
    if (decimals) *decimals = d;
    return r;
}

void float_to_str(double value, char *buffer, int width, int decimals) {
    if (width <= 0) return;
    convert::float_to_str(value, buffer, width, decimals);
}

int32_t date_to_days(const char *d) { return convert::date_to_days(d); }

void days_to_date(int32_t n, char *out) { convert::days_to_date(n, out); }

uint32_t get_field(uint32_t env, int field, void *buffer, uint32_t size) {
    if (!DBGETFIELDDLL) return 0;
    int32_t n = DBGETFIELDDLL(env, static_cast<int16_t>(field), static_cast<char *>(buffer), size);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int16_t set_mem_field(uint32_t env, int field, const void *data, uint32_t length) {
    if (!DBSETMEMFIELDDLL) return 0;
    return DBSETMEMFIELDDLL(env, static_cast<int16_t>(field), data, length);
}

void set_sql_update(uint32_t env, int field) {
    if (DBSETSQLUPDATEDLL) DBSETSQLUPDATEDLL(env, static_cast<int16_t>(field), 1);
}

int16_t compile(void *penv, const char **source, uint8_t *code, uint16_t capacity,
                const char *name) {
    if (!DBPARSERCOMPILE) return -1;
    return DBPARSERCOMPILE(penv, source, code, static_cast<int16_t>(capacity), name);
}

}  // namespace vdb::expr::link
