// DBSEARCHKEYDLL: looking a key prefix up in any open index of an area
// without moving the area.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::index {

// The record number of the first key of the index at position that begins
// with the first length bytes of text (cut to the key size), passing over
// deleted records when skip deleted is set; 0 when there is none or on
// failure (code set: 36 for a failed deletion-flag read). The area's
// record, flags and its index positions stay as they were.
uint32_t search_key(Environment &env, WorkArea &a, int16_t position, const uint8_t *text, int length,
                    int16_t &code);

}  // namespace vdb::index
