// Picture and OLE values as the interpreter and the host hold them.
//
// A picture value is a 48-byte picture record (the header a picture memo
// starts with) whose GDI handle names a bitmap (kind 2) or a METAFILEPICT
// block with its metafile (kind 3); the value owns them. An OLE value is an
// object of the OLE client layer, owned by the value as well. Copies
// duplicate what they own, releases delete it.
//
// The environment's OLE client record keeps 16 windows to repaint when an
// object reports a change; the client and stream callbacks below are the
// ones handed to the OLE client layer.
#pragma once

#include <cstdint>

#include "engine/environment.h"

namespace vdb::memo {

inline constexpr uint32_t kPictureValueSize = 48;
inline constexpr int kPictureValueHandleOffset = 5;
inline constexpr uint32_t kOleValueHeader = 41;   // added to an OLE value's size

// The GDI handle of a picture record (offset 5, 16 bits).
uint16_t picture_record_handle(const void *record);
void set_picture_record_handle(void *record, uint16_t handle);

// DBPARSERFREEPICTURE on a record: deletes the GDI objects its handle names
// (a bitmap; a metafile with its METAFILEPICT block). The record's own
// storage stays; its handle is left as it was. Null does nothing.
void release_picture_object(void *picture_record);
// DBPARSERDELETEPICTURE: deletes a handle as a picture of that kind.
void delete_picture(uint16_t handle, uint8_t kind);
// DBPARSERDUPLICATEBITMAP: a new bitmap with the same fields and bits, or 0.
uint16_t duplicate_bitmap(uint16_t bitmap);
// DBPARSERDUPLICATEMETAFILE: a new METAFILEPICT block naming a copy of the
// metafile, or 0 for 0 or a memory shortage. A block whose metafile cannot
// be copied gives a copy without a metafile.
uint16_t duplicate_metafile(uint16_t block);
// A new GDI object equal to the one of that kind (the two above), or 0.
uint16_t duplicate_picture_handle(uint8_t kind, uint16_t gdi_handle);
// DBPARSERGETPICTURESIZE: kind 2 bytes per scan line x height x bits per
// pixel x planes + 62; kind 3 the metafile's size + 56 (0 without a
// metafile); other kinds and invalid handles 0.
uint32_t picture_size(uint8_t kind, uint16_t handle);

// Deletes an OLE object (null does nothing); clones one (null when it
// cannot), under a new object name.
void release_ole_object(void *object);
void *clone_ole_object(void *object);

// The name given to a new object: the first 8 characters of the current
// time in stored form, NUL-terminated.
void new_object_name(char out[9]);

// DBPARSERPASTEOLE: an object made from the clipboard under
// "StdFileEditing", retried under "Static", into *out; false (and *out
// null) when none was made or the clipboard could not be opened.
bool paste_ole(Environment &env, void **out);
// DBPARSERENABLEOLEUPDATE: adds the window to the first free slot of the
// update list (nothing when the 16 are taken) or clears its first slot.
void enable_ole_update(Environment &env, uint16_t window, bool enable);

// OLECALLBACK, OLECLIENTGET and OLECLIENTPUT (the client record, the stream
// record as the OLE client layer passes them).
int16_t ole_callback(void *client, uint16_t notification, void *object);
int32_t ole_client_get(void *stream, void *buffer, uint32_t count);
int32_t ole_client_put(void *stream, const void *buffer, uint32_t count);

}  // namespace vdb::memo
