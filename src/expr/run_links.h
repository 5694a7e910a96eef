// Calls the interpreter makes into the layers below (conversions, memo
// fields of the current table, the compiler).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb::expr {
struct ParserEnv;
}

namespace vdb::expr::link {

// Number text to double (count bytes, blanks allowed); *decimals receives
// the number of fraction digits read.
double str_to_float(const char *text, uint32_t count, int *decimals);
// Exactly width characters, right-aligned, no NUL.
void float_to_str(double value, char *buffer, int width, int decimals);
int32_t date_to_days(const char *stored_date);
void days_to_date(int32_t days, char *stored_date);

// Memo access on the current area of the engine environment: the work of
// DBGETFIELDDLL and DBSETMEMFIELDDLL, stored and reported as they do.
uint32_t get_field(uint32_t env, int field, void *buffer, uint32_t size);
int16_t set_mem_field(uint32_t env, int field, const void *data, uint32_t length);

// The compile of DBPARSERCOMPILE (-1 when it ends in an internal failure).
int16_t compile(ParserEnv &pe, const char **source, uint8_t *code, uint16_t capacity,
                const char *name);

}  // namespace vdb::expr::link
