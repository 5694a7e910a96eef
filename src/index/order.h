// Order selection and the questions a host asks about the open indexes.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/work_area.h"

namespace vdb::index {

// Function numbers of the order and key exports.

// DBSETORDERDLL (move: then to the first record) and DBSETORDERSTOPDLL.
// Returns the previous order (-1 natural, also -1 when the write back
// failed); a failure is left in code (78 for a bad order), 0 otherwise.
int16_t set_order(Environment &env, WorkArea &a, int16_t order, bool move, int16_t &code);

// The current order, -1 in natural order.
int16_t current_order(const WorkArea &a);

// Copies the name / key expression of the index at position into out
// (out_size bytes, always terminated); empty when there is none.
void index_name(WorkArea &a, int16_t position, char *out, size_t out_size);
void index_expression(WorkArea &a, int16_t position, char *out, size_t out_size);

// Key size of the index at position, 0 when there is none.
uint16_t key_size_at(WorkArea &a, int16_t position);

// DBBUILDKEYDLL: the controlling index's key of record (record layout) into
// out followed by a NUL; the key size, or 0 with code set (82 without a
// controlling index).
uint16_t build_key(Environment &env, WorkArea &a, const uint8_t *record, char *out, int16_t &code);

}  // namespace vdb::index
