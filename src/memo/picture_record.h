// Picture memo records: the bytes of a bitmap (kind 2) or metafile (kind 3)
// picture as a P field's memo holds them, and back.
//
// Record layout (all integers little-endian):
//
//   offset  size  content
//   0       48    picture header
//     0     1       kind: 2 bitmap, 3 metafile
//     1     4       picture size (signed): header + structure + uncompressed
//                   data (data length + 62 for a bitmap, + 56 for a metafile)
//     5     2       GDI handle (meaningful in memory only; ignored on reading)
//     7     1       compressed flag: 1 compressed, 0 raw
//     8     4       stored size (signed): header + structure + data as stored
//     12    36      reserved, written as the picture value holds them
//   48      14    kind 2: BITMAP (int16 type, width, height, bytes per scan
//                 line; uint8 planes, bits per pixel; uint32 bits pointer,
//                 written 0 and ignored on reading)
//   48      8     kind 3: METAFILEPICT (int16 mapping mode, x extent, y extent;
//                 uint16 metafile handle, written 0 and ignored on reading)
//   62/56   m     data: the bitmap bits (scan lines top-down, each `bytes per
//                 scan line` long) or the metafile bytes; raw (picture size
//                 - 62/56 bytes) or the implode stream (binary literals,
//                 4096-byte dictionary; stored size - 62/56 bytes)
//   after   1     0x1A terminator
//
// A picture whose handle is 0 or whose picture size is 0 or less is stored as
// its header alone (plus the terminator); so is a picture of another kind.
// A bitmap or metafile stored so gets picture and stored size 0, and a
// bitmap or metafile record whose header is followed by the terminator reads
// as an empty picture whatever its sizes say.
//
// Everything here is pure: no files, no GDI objects. The memo layer reads the
// record's bytes and turns the decoded fields into its bitmap or metafile
// objects; the memo write gets the fields and bits from them and writes the
// encoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi.h"

namespace vdb::memo {

inline constexpr size_t kPictureHeaderSize = 48;
inline constexpr size_t kBitmapStructSize = 14;
inline constexpr size_t kMetafilePictSize = 8;
inline constexpr size_t kBitmapDataOffset = kPictureHeaderSize + kBitmapStructSize;      // 62
inline constexpr size_t kMetafileDataOffset = kPictureHeaderSize + kMetafilePictSize;    // 56
inline constexpr uint8_t kPictureKindBitmap = 2;
inline constexpr uint8_t kPictureKindMetafile = 3;
inline constexpr uint8_t kMemoTerminator = 0x1A;

// A compressed picture whose data would expand more than this many times
// its stream is refused as damaged before anything is allocated. The format
// cannot reach it: its best case is a 518-byte copy in 24 bits, about 173
// times (a block of zeros implodes to 1/172 of its size).
inline constexpr uint32_t kMaxExpansion = 1024;

enum class PictureStatus : uint8_t {
    ok = 0,
    empty = 1,       // decode: picture size 0 or less; the memo read returns 0
    damaged = 2,     // decode: the record is short or inconsistent (error 40)
    no_memory = 3,   // no block for the data (error 47)
};

struct PictureHeader {
    uint8_t kind = 0;
    int32_t picture_size = 0;
    uint16_t handle = 0;
    uint8_t compressed = 0;
    int32_t stored_size = 0;
    uint8_t reserved[36] = {};
};

struct MetafilePict {
    int16_t mapping_mode = 0;
    int16_t x_ext = 0;
    int16_t y_ext = 0;
};

// What the memo write hands to encode: the 48-byte picture value, the
// structure of its GDI object and the object's bits (bitmap bits or metafile
// bytes). `data` may be shorter or longer than the picture size calls for:
// the data block is picture size - 62/56 bytes, filled from `data` and
// zero-padded.
struct PictureView {
    PictureHeader header;
    gdi::Bitmap bitmap;
    MetafilePict metafile_pict;
    const uint8_t *data = nullptr;
    size_t data_size = 0;
};

// A decoded record: header as stored, the structure of its kind and the
// uncompressed data block (exactly picture size - 62/56 bytes).
struct Picture {
    PictureHeader header;
    gdi::Bitmap bitmap;
    MetafilePict metafile_pict;
    std::vector<uint8_t> data;
};

// 62 for a bitmap, 56 for a metafile, 0 for another kind.
size_t picture_data_offset(uint8_t kind);

void encode_picture_header(const PictureHeader &header, uint8_t out[kPictureHeaderSize]);
// False when fewer than 48 bytes are given.
bool decode_picture_header(const uint8_t *bytes, size_t size, PictureHeader *header);

// The length the memo read reports without an output buffer: the stored size
// of a compressed picture, else the picture size; 0 when that is 0 or less.
uint32_t picture_memo_length(const PictureHeader &header);

// The write length of an encoded record (its bytes without the terminator,
// or the length the memo read will report for it when that is larger, as for
// a header-only record of another kind): the memo write allocates
// ceil((write length + 1) / 512) blocks from it, so that a later rewrite in
// place, which counts the old memo's blocks from picture_memo_length, never
// runs into the next memo.
uint32_t picture_write_length(const uint8_t *record, size_t size);

// Bytes of the record (without the terminator) that decode needs after
// reading the header: 48 for a header-only record, else the stored size
// (compressed) or the picture size (raw). -1 when the header is inconsistent
// (a size below the header and structure). The memo layer reads this many
// bytes from the memo's first block (fewer when the file ends first) and
// hands decode what it read; decode tells a header-only record from a short
// one.
int64_t picture_record_span(const PictureHeader &header);

// Encodes a picture value into the exact record bytes, terminator included.
// With `compress` the data is imploded; a stream that is not smaller than
// the raw data is dropped and the data stored raw (flag 0, stored size =
// picture size). A bitmap or metafile whose picture size
// is positive but smaller than its header and structure (a damaged value) is
// stored as a header-only record with picture and stored size 0, and so is
// one whose handle is 0. Result: ok, or no_memory (out then is empty).
PictureStatus encode_picture_record(const PictureView &picture, bool compress, std::vector<uint8_t> *out);

// Decodes record bytes (the terminator may be present or not; bytes after
// the record are ignored). Every size is checked against `size`; a
// compressed stream is expanded into exactly picture size - 62/56 bytes and
// one that would produce more is damaged; one that produces fewer leaves
// zeros after what it produced. A bitmap whose fields call for more bits
// than the data block holds is damaged. Another kind with a positive size
// decodes as its header alone (ok, no data).
PictureStatus decode_picture_record(const uint8_t *bytes, size_t size, Picture *out);

// The same into a caller's block: `out` receives the data block, which must
// be exactly picture size - 62/56 bytes (`out_capacity`); nothing is written
// past it. header, bitmap and metafile_pict may be null.
PictureStatus decode_picture_record(const uint8_t *bytes, size_t size, PictureHeader *header, gdi::Bitmap *bitmap,
                                    MetafilePict *metafile_pict, uint8_t *out, size_t out_capacity);

}  // namespace vdb::memo
