// Picture (P) and OLE object (O) memos: turning the record bytes of a memo
// into the in-memory value (a picture record with its new bitmap or
// metafile, an OLE object loaded through the stream) and back. The record
// layer (memo.h: read_bytes, write_bytes) reads and stores the bytes by the
// allocation rule; the field read and write of P and O fields are built
// from the two halves below.
//
// Errors are returned, with the table's file
// name as %D: 40 for a record that is short, inconsistent or does not load,
// 39 for an object that cannot be saved, 47 for a memory shortage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::memo {

// A picture record's bytes (terminator optional) into a 48-byte picture
// value: the header as stored with the handle of a new bitmap (kind 2) or
// METAFILEPICT block with its metafile (kind 3); handle 0 for an empty
// picture or another kind. *length receives the picture size (0 for an
// empty one). On an error value holds the header with handle 0.
int16_t picture_from_record(Environment &env, WorkArea &a, const uint8_t *bytes, size_t size,
                            uint8_t value[48], uint32_t *length);

// A 48-byte picture value into its record bytes (without the terminator),
// compressed when the environment's `compress memos` is set and the stream
// is smaller; *write_length is what the allocation rule counts blocks by.
// A value whose handle names no live object of its kind is stored as its
// header alone.
int16_t picture_to_record(Environment &env, WorkArea &a, const uint8_t value[48], std::vector<uint8_t> *record,
                          uint64_t *write_length);

// An OLE record's bytes into a loaded object (under "StdFileEditing", then
// "Static"); *length receives the object size. *object is null on an error.
int16_t ole_from_record(Environment &env, WorkArea &a, const uint8_t *bytes, size_t size, void **object,
                        uint32_t *length);

// An OLE object into its record bytes (41-byte header, the saved stream;
// without the terminator); *write_length = 41 + the object's size.
int16_t ole_to_record(Environment &env, WorkArea &a, const void *object, std::vector<uint8_t> *record,
                      uint64_t *write_length);

}  // namespace vdb::memo

namespace vdb::memo {

// The memo read of P and O fields (DBGETFIELDDLL, the interpreter):
// picture: the 48-byte value into buffer (when size >= 48; zeroed first)
// and the picture size, or without a buffer the length of the stored
// picture; OLE: the loaded object's pointer into buffer (when it holds a
// pointer) and the object size. 0 for block 0 and on an error (code set).
uint32_t read_picture_field(Environment &env, WorkArea &a, uint32_t block, char *buffer, uint32_t size,
                            int16_t &code);
uint32_t read_ole_field(Environment &env, WorkArea &a, uint32_t block, char *buffer, uint32_t size,
                        int16_t &code);

// The memo write of P and O fields: data is the 48-byte picture value, or
// the OLE object itself; the record is stored by the allocation rule.
int16_t write_picture_field(Environment &env, WorkArea &a, int field, const void *data, uint32_t old_block,
                            uint32_t *new_block);
int16_t write_ole_field(Environment &env, WorkArea &a, int field, const void *data, uint32_t old_block,
                        uint32_t *new_block);

}  // namespace vdb::memo
