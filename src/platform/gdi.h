// The in-process stand-ins for the GDI objects of picture values: bitmaps
// (their BITMAP fields and bits), metafiles (their bytes) and the 8-byte
// METAFILEPICT blocks that name a metafile with its mapping mode and
// extents.
//
// All three live in one library-wide table behind 16-bit handles (a picture
// record keeps its handle in 16 bits): the low 12 bits number the slot
// (1..4095), the high 4 bits count its reuse, so a freed or stale handle is
// refused for as long as its slot has not come round 16 times. A handle of
// one kind never reaches an object of another kind. 0 is never a handle.
//
// The operations mirror what the engine needs of GDI: GetObject,
// GetBitmapBits, CreateBitmapIndirect, DeleteObject, CopyMetaFile,
// DeleteMetaFile, GetMetaFileBits, SetMetaFileBits and the global-memory
// size of a metafile.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb::gdi {

// The BITMAP structure without its bits pointer.
struct Bitmap {
    int16_t type = 0;
    int16_t width = 0;
    int16_t height = 0;
    int16_t width_bytes = 0;   // bytes per scan line
    uint8_t planes = 1;
    uint8_t bits_pixel = 1;
};

// The METAFILEPICT structure.
struct MetafilePict {
    int16_t mapping_mode = 0;
    int16_t x_ext = 0;
    int16_t y_ext = 0;
    uint16_t metafile = 0;
};

// Largest block of bits or metafile bytes one object holds.
inline constexpr size_t kMaxObjectBytes = 256u * 1024u * 1024u;

// Bytes of bits a bitmap holds: bytes per scan line x height x planes; 0
// when a field is below 1.
size_t bitmap_bits_size(const Bitmap &bitmap);

// CreateBitmapIndirect: a bitmap with these fields whose bits are copied
// from `bits` (bits_size bytes; a shorter block is zero-padded, a longer one
// cut). 0 when the fields give no bits, when they call for more than
// kMaxObjectBytes or when memory is short.
uint16_t create_bitmap(const Bitmap &bitmap, const void *bits, size_t bits_size);
// GetObject on a bitmap: false for a handle that is not a live bitmap.
bool get_bitmap(uint16_t bitmap, Bitmap *out);
// GetBitmapBits: copies min(count, bits size) bytes; returns that count (0
// for an invalid handle).
size_t get_bitmap_bits(uint16_t bitmap, void *out, size_t count);
// The bitmap's bits in place (null for an invalid handle).
const uint8_t *bitmap_bits(uint16_t bitmap, size_t *size);

// SetMetaFileBits: a metafile holding a copy of the bytes (0 when memory is
// short or size is over kMaxObjectBytes).
uint16_t create_metafile(const void *bytes, size_t size);
// CopyMetaFile into memory: 0 for an invalid handle or a memory shortage.
uint16_t copy_metafile(uint16_t metafile);
// GetMetaFileBits without giving the metafile up: its bytes (null for an
// invalid handle); GlobalSize of the metafile is *size.
const uint8_t *metafile_bits(uint16_t metafile, size_t *size);
bool delete_metafile(uint16_t metafile);

// The 8-byte METAFILEPICT block: allocate, read, free.
uint16_t create_metafile_pict(const MetafilePict &pict);
bool get_metafile_pict(uint16_t block, MetafilePict *out);
bool free_metafile_pict(uint16_t block);

// DeleteObject: frees a bitmap; false for any other handle.
bool delete_object(uint16_t handle);

// Live objects of every kind (tests check that nothing leaks).
size_t live_objects();

}  // namespace vdb::gdi
