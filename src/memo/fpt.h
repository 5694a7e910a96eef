// The memo files of other DBF forms (WorkArea::memo_form):
//
// FPT (FoxPro 2, FoxBASE, Visual FoxPro), all numbers big-endian:
//   header: 0-3 next free block, 6-7 block size (in bytes); the header
//   takes the first 512 bytes, so the first memo block is the first one
//   at or after byte 512.
//   memo block: 0-3 type (0 picture, 1 text, 2 object), 4-7 length, then
//   the bytes.
// dBase IV / dBase 7 DBT, little-endian:
//   header: 0-3 next free block, 20-21 block size (0 means 512).
//   memo block: FF FF 08 00, 4-7 length including these 8 bytes, then the
//   bytes; a block without that mark holds text up to 0x1A (the dBase III
//   manner some programs still write).
//
// Every offset and length is checked against the file before it is used:
// a damaged header or block gives 40 (%D = the memo file), never a read or
// write outside the file's blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::memo {

// Parses a memo header (size bytes, at least 22) of the given kind: 0 with
// the block size and the next free block, or 40 when the header is damaged
// (block size 0 for FPT, a next free block inside the header, a next free
// block past the file end, a file shorter than its header).
int16_t parse_form_header(uint8_t memo_form, const uint8_t *header, size_t size, uint64_t file_size,
                          uint32_t *block_size, uint32_t *next_free);

// Parses the first 8 bytes of a memo block at byte offset `at`: 0 with the
// data's offset and length, or 40 when they do not fit in the file. For a
// dBase IV block without the length mark, *terminated is set and the
// length is the bytes left in the file (the read stops at 0x1A).
int16_t parse_form_block(uint8_t memo_form, const uint8_t *head, uint64_t at, uint64_t file_size,
                         uint64_t *data_at, uint64_t *length, bool *terminated);

// Opens the memo file of a table of another form (".fpt" or ".dbt",
// either case) and reads its header; 208 when it cannot be opened, 40 when
// its header is damaged.
int16_t open_form_file(Environment &env, WorkArea &a);

// The memo read of such a table: without a buffer the memo's length, with
// one at most size - 1 bytes and a zero byte (the bytes stored). Block 0
// and a missing memo file read as empty. code: 0 or 40.
uint32_t read_form_field(Environment &env, WorkArea &a, uint32_t block, char *buffer, uint32_t size,
                         int16_t &code);

// The memo write of such a table: in place when the new bytes fit the old
// memo's blocks, else at the next free block, which moves past them.
// 39 when the header's next free block lies inside the file's written
// blocks (writing there would overwrite other memos) or a write fails.
int16_t write_form_field(Environment &env, WorkArea &a, const void *data, uint32_t length, uint32_t old_block,
                         uint32_t *new_block);

// Creates an empty memo file of the kind (FPT block size 64, DBT 512).
int16_t create_form_file(Environment &env, const char *path, uint8_t memo_form);

}  // namespace vdb::memo
