// Keys of records: compiling an index's key expression and computing the key
// bytes of a record with it.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "index/index_record.h"

namespace vdb::index {

// Compiles ix.header.key_expression into ix.compiled_key with the
// environment's parser environment in key expression mode, with the index
// file name as the error index name. Records the numeric field flag in
// ix.key_flags, and from one run over a blank record of record_length bytes
// sets ix.key_type, ix.header.key_size and ix.header.key_decimals (a computed
// number takes 10, or 11 + decimals). 20 when the size is 0 or above 256;
// compile and run errors as the expression engine gives them; 47 without
// memory. Item size, maximum keys and half page are left as they are.
int16_t compile_key(Environment &env, IndexRecord &ix, uint32_t record_length);

// The key of the record in `record` (record-buffer layout) for index ix:
// exactly key size bytes in out (numbers in sorted form; a character value
// longer than the key is cut, a shorter one padded with blanks). Returns the
// key size, or 0 with the code in ix.fault when the expression fails.
// The fields of the expression are those of the current area.
uint16_t compute_key(Environment &env, IndexRecord &ix, const uint8_t *record, uint8_t *out);
// The same with area a made current for the run.
uint16_t compute_key(Environment &env, WorkArea &a, IndexRecord &ix, const uint8_t *record,
                     uint8_t *out);

// Turns a numeric field text of width bytes, as the file holds it ("." for
// the decimal point, no grouping), into its sorted form in place: blanks
// and the minus sign become "0", every other character keeps its place,
// and a negative value has every character but "." replaced by 92 minus its
// code. Texts in any layout keep their characters where they are.
void numeric_text_to_sorted(char *text, uint16_t width);

// Formats value with width and decimals into the sorted form (width bytes,
// no terminator written beyond them).
void number_to_sorted(double value, char *out, uint16_t width, uint16_t decimals);

}  // namespace vdb::index
