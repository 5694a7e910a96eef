// Forwarders to other subsystems' exports. This unit deliberately does not
// include the public header: the exports are referenced weakly by name, so a
// missing provider leaves a null address and the local behaviour is used.
#include "expr/run_links.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int16_t STRTOFLOATLP(const char *text, int16_t count, double *result) __attribute__((weak));
void FLOATTOSTR(double value, char *buffer, int16_t width, int16_t decimals) __attribute__((weak));
int32_t DATETODAYS(const char *date) __attribute__((weak));
void DAYSTODATE(int32_t days, char *date) __attribute__((weak));
uint32_t DBGETFIELDDLL(uint32_t env, int16_t field, void *buffer, uint32_t size) __attribute__((weak));
int16_t DBSETMEMFIELDDLL(uint32_t env, int16_t field, const void *data, uint32_t length)
    __attribute__((weak));
int16_t DBSETSQLUPDATEDLL(uint32_t env, int16_t field, uint8_t flag) __attribute__((weak));
int16_t DBSELLOCKBUFFERSDLL(uint32_t env, int16_t area) __attribute__((weak));
int16_t DBSELUNLOCKBUFFERSDLL(uint32_t env, int16_t area) __attribute__((weak));
int16_t DBPARSERCOMPILE(void *env, const char **source, uint8_t *code, int16_t capacity,
                        const char *name) __attribute__((weak));
}

namespace vdb::expr::link {

namespace {

const int kDaysBefore[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

int digits(const char *p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + ((p[i] >= '0' && p[i] <= '9') ? p[i] - '0' : 0);
    return v;
}

}  // namespace

double str_to_float(const char *text, uint32_t count, int *decimals) {
    if (count > 0x7fff) count = 0x7fff;
    if (STRTOFLOATLP) {
        double r = 0;
        int d = STRTOFLOATLP(text, static_cast<int16_t>(count), &r);
        if (decimals) *decimals = d;
        return r;
    }
    char buf[64];
    size_t n = 0;
    int d = 0;
    bool frac = false;
    for (uint32_t i = 0; i < count && n + 1 < sizeof buf; ++i) {
        char c = text[i];
        if (c == ' ' && n == 0) continue;
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) break;
        if (frac && c >= '0' && c <= '9') ++d;
        if (c == '.') frac = true;
        buf[n++] = c;
    }
    buf[n] = 0;
    if (decimals) *decimals = d;
    return std::strtod(buf, nullptr);
}

void float_to_str(double value, char *buffer, int width, int decimals) {
    if (width <= 0) return;
    if (FLOATTOSTR) {
        FLOATTOSTR(value, buffer, static_cast<int16_t>(width), static_cast<int16_t>(decimals));
        return;
    }
    if (decimals < 0) decimals = 0;
    char tmp[400];
    int n = std::snprintf(tmp, sizeof tmp, "%*.*f", width, decimals > 30 ? 30 : decimals, value);
    if (n < 0 || n > width) {
        std::memset(buffer, '*', static_cast<size_t>(width));
        return;
    }
    std::memcpy(buffer, tmp, static_cast<size_t>(width));
}

int32_t date_to_days(const char *d) {
    if (DATETODAYS) return DATETODAYS(d);
    int32_t y = digits(d, 4), m = digits(d + 4, 2), day = digits(d + 6, 2);
    if (m > 12 || m < 0) m = 0;
    int32_t n = (y - 1) * 365 + (y - 1) / 4 + kDaysBefore[0][m] + day;
    if (m > 2 && y % 4 == 0) ++n;
    return n;
}

void days_to_date(int32_t n, char *out) {
    if (DAYSTODATE) {
        DAYSTODATE(n, out);
        return;
    }
    int a = (n % 1461 == 0) ? 1 : 0;
    n -= n / 1461 + 1;
    int32_t y = n / 365;
    n -= y * 365;
    int32_t year = y + 1;
    const int *t = kDaysBefore[year % 4 == 0 ? 1 : 0];
    int m = 1;
    for (int k = 12; k >= 2; --k)
        if (t[k] <= n) {
            m = k;
            break;
        }
    int32_t day = n - t[m] + a + 1;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", static_cast<int>(year % 10000), m,
                  static_cast<int>(day % 100));
    std::memcpy(out, buf, 8);
}

uint32_t get_field(uint32_t env, int field, void *buffer, uint32_t size) {
    if (!DBGETFIELDDLL) return 0;
    return DBGETFIELDDLL(env, static_cast<int16_t>(field), buffer, size);
}

int16_t set_mem_field(uint32_t env, int field, const void *data, uint32_t length) {
    if (!DBSETMEMFIELDDLL) return 0;
    return DBSETMEMFIELDDLL(env, static_cast<int16_t>(field), data, length);
}

void set_sql_update(uint32_t env, int field) {
    if (DBSETSQLUPDATEDLL) DBSETSQLUPDATEDLL(env, static_cast<int16_t>(field), 1);
}

void lock_buffers(uint32_t env, int area) {
    if (DBSELLOCKBUFFERSDLL) DBSELLOCKBUFFERSDLL(env, static_cast<int16_t>(area));
}

void unlock_buffers(uint32_t env, int area) {
    if (DBSELUNLOCKBUFFERSDLL) DBSELUNLOCKBUFFERSDLL(env, static_cast<int16_t>(area));
}

int16_t compile(void *penv, const char **source, uint8_t *code, uint16_t capacity,
                const char *name) {
    if (!DBPARSERCOMPILE) return -1;
    return DBPARSERCOMPILE(penv, source, code, static_cast<int16_t>(capacity), name);
}

}  // namespace vdb::expr::link
