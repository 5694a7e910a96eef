// The seek family: positioning the current area through its controlling
// index on an exact, greater-or-equal or less-or-equal key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/work_area.h"

namespace vdb::index {

enum class SeekMode { Exact, GreaterEqual, LessEqual };

// Function numbers of the seek exports.

int function_number(SeekMode mode);

// The whole seek on area a for length bytes of text: write back, flags,
// controlling index (82), the search, and the end position when it fails.
// Returns 0 (also when nothing was found) or the error code.
int16_t seek_text(Environment &env, WorkArea &a, const uint8_t *text, size_t length,
                  SeekMode mode);

// The search part without the common start and without the end position:
// sets at_end (and at_beginning for less-or-equal) when nothing is found.
int16_t seek_core(Environment &env, WorkArea &a, const uint8_t *text, size_t length,
                  SeekMode mode);

// The work-buffer seeks. Without a controlling index: *no_order set, 82.
int16_t seek_work_buffer(Environment &env, WorkArea &a, SeekMode mode, bool *no_order);

// The numeric seeks: checks the key type (507), formats the value and runs
// the text seek. *from_text_seek tells whether a failure came from the text
// seek (the export then reports it under that seek's number before 85).
int16_t seek_number(Environment &env, WorkArea &a, double value, SeekMode mode,
                    bool *from_text_seek);

}  // namespace vdb::index
