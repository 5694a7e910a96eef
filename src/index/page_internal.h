// Internals of the page cache shared by the B-tree and the index build:
// raw page I/O on an index file, error setting, slot stamping and choice.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/file_layer.h"
#include "index/env_state.h"
#include "index/index_record.h"

namespace vdb::index {

// Attempts after the first one to take the index lock before giving up.
inline constexpr int kIndexLockRetries = 10001;

// Seek and read / write exactly count bytes at offset; false when short.
bool read_at(IndexRecord &ix, uint32_t offset, void *buffer, uint32_t count);
bool write_at(IndexRecord &ix, uint32_t offset, const void *buffer, uint32_t count);

// Store the error and its context: 36 with %D, 38 with %I, any other code
// with %I (36 passes to fail_read). Each returns the code.
int16_t fail_read(Environment &env, IndexRecord &ix);
int16_t fail_write(Environment &env, IndexRecord &ix);
int16_t fail_code(Environment &env, IndexRecord &ix, int16_t code);

// Stamps a slot with the next value of the cache clock (renumbering all
// stamps when the clock wraps).
void stamp_slot(EnvIndexState &st, PageSlot &slot);
// The least recently used slot (the later one on ties).
PageSlot *lru_slot(EnvIndexState &st);
// Gives a slot its owner and page offset (owner 0 = free), keeping the
// lookup of slots by page up to date.
void set_slot_page(EnvIndexState &st, PageSlot &slot, VDBHANDLE owner, uint32_t offset);
// Marks a slot as never used (use stamp 0): the first to be reused.
void clear_slot_stamp(EnvIndexState &st, PageSlot &slot);
// Writes a dirty slot before it is reused (its owner's file); 38 on failure.
int16_t flush_slot_for_reuse(Environment &env, PageSlot &slot);

// The cached slot of page offset of ix when it is there and current, else
// null; never reads the file.
PageSlot *cached_page(Environment &env, IndexRecord &ix, uint32_t offset);

namespace btree {
// Copies a whole page into the cache as the page at offset of ix and marks
// it dirty, without reading the file (the caller built the page itself).
int16_t store_page(Environment &env, IndexRecord &ix, uint32_t offset, const uint8_t *page);
// Copies the page at offset into buffer (through the cache); 0 or the error.
int16_t load_page(Environment &env, IndexRecord &ix, uint32_t offset, uint8_t *buffer);
}  // namespace btree

}  // namespace vdb::index
