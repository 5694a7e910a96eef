// The interpreter's calls into the layers below: conversions, memo fields
// of the current table (with the store-and-report of DBGETFIELDDLL and
// DBSETMEMFIELDDLL, whose work they are) and the compiler.
#include "expr/run_links.h"

#include <cstring>
#include <new>

#include "convert/convert.h"
#include "engine/current_table.h"
#include "veldadb.h"
#include "expr/compiler.h"
#include "expr/penv.h"
#include "table/table_api.h"

namespace vdb::expr::link {

namespace {

// Runs work on the engine environment of handle h as a nested export would:
// an engine error or a memory shortage is stored and gives the neutral
// value; a transfer to the host's catch point passes on to the export that
// started the run.
template <class R, class Work>
R on_environment(uint32_t h, R neutral, Work &&work) {
    Environment *env = environment_of(h);
    if (!env) return neutral;
    try {
        return work(*env);
    } catch (const CatchTransfer &) {
        throw;
    } catch (const EngineError &e) {
        store_result(*env, e.code);
    } catch (const std::bad_alloc &) {
        store_result(*env, VDB_ERR_NO_MEMORY);
    } catch (...) {
        store_result(*env, VDB_ERR_INTERNAL);
    }
    return neutral;
}

}  // namespace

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
    int32_t n = on_environment<int32_t>(env, 0, [&](Environment &e) {
        return value_on_current<int32_t>(e, VDB_FN_DBGETFIELD, 0, [&](Environment &e2, WorkArea &a, int16_t &code) {
            return table::get_field(e2, a, field, static_cast<char *>(buffer), size, &code);
        });
    });
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int16_t set_mem_field(uint32_t env, int field, const void *data, uint32_t length) {
    return on_environment<int16_t>(env, VDB_ERR_NO_TABLE, [&](Environment &e) {
        return status_on_current(e, VDB_FN_DBSETFIELD, [&](Environment &e2, WorkArea &a) {
            return table::set_field(e2, a, field, data, length);
        });
    });
}

int16_t compile(ParserEnv &pe, const char **source, uint8_t *code, uint16_t capacity,
                const char *name) {
    const int16_t cap = static_cast<int16_t>(capacity);
    // Inside a run or compile of the same parser environment a transfer to
    // the host's catch point is left to the export that started it.
    if (pe.abort_depth > 0) return parser_compile(pe, source, code, cap, name);
    try {
        return parser_compile(pe, source, code, cap, name);
    } catch (const CatchTransfer &) {
        throw;
    } catch (...) {
        return -1;
    }
}

}  // namespace vdb::expr::link
