// Number built-ins. Results are R items; their decimals count governs how
// they are shown later.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "builtins/common.h"
#include "veldadb/errors.h"
#include "builtins/handlers.h"

namespace vdb::builtins::handlers {

void abs(Machine &m, int) {
    int8_t dec = 0;
    double v = pop_num(m, &dec);
    m.push_number(std::fabs(v), dec);
}

void int_part(Machine &m, int) {
    double v = pop_num(m);
    m.push_number(std::trunc(v), 0);
}

void mod(Machine &m, int) {
    double b = pop_num(m);
    int8_t dec = 0;
    double a = pop_num(m, &dec);
    m.push_number(b == 0 ? 0.0 : std::fmod(a, b), dec);
}

void log(Machine &m, int) {
    int8_t dec = 0;
    double v = pop_num(m, &dec);
    m.push_number(v > 0 ? std::log(v) : 0.0, dec);
}

void sqrt(Machine &m, int) {
    int8_t dec = 0;
    double v = pop_num(m, &dec);
    m.push_number(v >= 0 ? std::sqrt(v) : 0.0, dec);
}

namespace {

// MIN and MAX: the type of the second argument decides. Dates compare as
// their 8 bytes; numbers numerically, with the larger decimals count. Equal
// values give the second argument.
void extreme(Machine &m, bool want_max) {
    Held b = pop_held(m);
    Held a = pop_held(m);
    if (b->type == 'D') {
        if (a->type != 'D') m.raise(VDB_ERR_TYPE_MISMATCH);
        char da[8], db[8];
        stored_date_of(*a, da);
        stored_date_of(*b, db);
        int c = std::memcmp(da, db, 8);
        bool take_a = want_max ? c > 0 : c < 0;
        m.push_temp('D', take_a ? da : db, 8, 0);
        return;
    }
    if (b->type != 'N' && b->type != 'R') m.raise(VDB_ERR_TYPE_MISMATCH);
    double vb = m.number(*b);
    double va = m.number(*a);
    bool take_a = want_max ? va > vb : va < vb;
    m.push_number(take_a ? va : vb, std::max(a->decimals, b->decimals));
}

}  // namespace

void min(Machine &m, int) { extreme(m, false); }
void max(Machine &m, int) { extreme(m, true); }

}  // namespace vdb::builtins::handlers
