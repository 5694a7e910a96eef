/*
 * Converts pictures to and from byte records made of a little-endian header, a bitmap or metafile
 * structure, the data (raw or imploded) and a terminator. Encoding works from a view of the object
 * and falls back to a header alone when there is nothing to store. Decoding into a Picture checks
 * the sizes, allocates the data and then calls the overload that fills a caller's buffer, which
 * repeats the checks because it can also be called directly. The length functions need only the
 * header's sizes, which count from the record's first byte and leave out the terminator.
 */
#include "memo/picture_record.h"

#include <cstring>
#include <new>

#include "memo/implode.h"

namespace vdb::memo {

namespace {

// Written byte by byte, so the record does not depend on the host's byte order or on alignment:
// 0x1234 is stored as 34 12.
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned 32 bits before it is shifted; as a plain int, a top byte of
// 0x80 or more would run into the sign bit.
uint32_t get32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Writes 14 bytes for a bitmap and 8 for any other kind, so p must have that room. Negative fields
// keep their bit pattern through the unsigned cast and come back unchanged in decode_structure.
void encode_structure(const PictureView &v, uint8_t *p) {
    if (v.header.kind == kPictureKindBitmap) {
        put16(p + 0, static_cast<uint16_t>(v.bitmap.type));
        put16(p + 2, static_cast<uint16_t>(v.bitmap.width));
        put16(p + 4, static_cast<uint16_t>(v.bitmap.height));
        put16(p + 6, static_cast<uint16_t>(v.bitmap.width_bytes));
        p[8] = v.bitmap.planes;
        p[9] = v.bitmap.bits_pixel;
        put32(p + 10, 0);   // bits pointer: meaningless on disk
    } else {
        put16(p + 0, static_cast<uint16_t>(v.metafile_pict.mapping_mode));
        put16(p + 2, static_cast<uint16_t>(v.metafile_pict.x_ext));
        put16(p + 4, static_cast<uint16_t>(v.metafile_pict.y_ext));
        put16(p + 6, 0);    // metafile handle: meaningless on disk
    }
}

// The casts restore the sign, so FF FF reads as -1. The bits pointer and metafile handle are not
// read back, and a null target for the given kind is skipped.
void decode_structure(uint8_t kind, const uint8_t *p, gdi::Bitmap *bitmap, MetafilePict *mfp) {
    if (kind == kPictureKindBitmap) {
        if (!bitmap) return;
        bitmap->type = static_cast<int16_t>(get16(p + 0));
        bitmap->width = static_cast<int16_t>(get16(p + 2));
        bitmap->height = static_cast<int16_t>(get16(p + 4));
        bitmap->width_bytes = static_cast<int16_t>(get16(p + 6));
        bitmap->planes = p[8];
        bitmap->bits_pixel = p[9];
    } else if (mfp) {
        mfp->mapping_mode = static_cast<int16_t>(get16(p + 0));
        mfp->x_ext = static_cast<int16_t>(get16(p + 2));
        mfp->y_ext = static_cast<int16_t>(get16(p + 4));
    }
}

// A header followed by the terminator: a picture stored without its object.
// Such records may keep a positive picture size (older writers kept it); no
// bitmap type or mapping mode starts with 0x1A, so the byte tells them apart.
bool header_only_record(const uint8_t *bytes, size_t size) {
    // The comparison is strict because a record of exactly the header's size has no following byte
    // to look at.
    return size > kPictureHeaderSize && bytes[kPictureHeaderSize] == kMemoTerminator;
}

}  // namespace

// The offset counts from the start of the record, header and structure included. Zero means a kind
// with no structure known here, and callers test for it before subtracting.
size_t picture_data_offset(uint8_t kind) {
    return kind == kPictureKindBitmap ? kBitmapDataOffset : kind == kPictureKindMetafile ? kMetafileDataOffset : 0;
}

// Fields are packed without padding: kind at 0, picture size at 1, handle at 5, compressed flag at
// 7, stored size at 8 and the reserved bytes from 12. The decoder below must use the same
// positions.
void encode_picture_header(const PictureHeader &h, uint8_t out[kPictureHeaderSize]) {
    out[0] = h.kind;
    put32(out + 1, static_cast<uint32_t>(h.picture_size));
    put16(out + 5, h.handle);
    out[7] = h.compressed;
    put32(out + 8, static_cast<uint32_t>(h.stored_size));
    std::memcpy(out + 12, h.reserved, sizeof h.reserved);
}

// Checks only that enough bytes are there. Sizes are passed on as found, even negative ones, and
// the callers judge them; on false, h is left unchanged.
bool decode_picture_header(const uint8_t *bytes, size_t size, PictureHeader *h) {
    if (!bytes || size < kPictureHeaderSize || !h) return false;
    h->kind = bytes[0];
    h->picture_size = static_cast<int32_t>(get32(bytes + 1));
    h->handle = get16(bytes + 5);
    h->compressed = bytes[7];
    h->stored_size = static_cast<int32_t>(get32(bytes + 8));
    std::memcpy(h->reserved, bytes + 12, sizeof h->reserved);
    return true;
}

// A compressed record occupies its stored size, a raw one its picture size; a size that is zero or
// negative counts as 0.
uint32_t picture_memo_length(const PictureHeader &h) {
    if (h.picture_size <= 0) return 0;
    if (h.compressed) return h.stored_size > 0 ? static_cast<uint32_t>(h.stored_size) : 0;
    return static_cast<uint32_t>(h.picture_size);
}

// Takes the larger of the bytes present and the length the header claims. The two differ for a
// kind without a structure, which is stored as a header alone but keeps its picture size: a claim
// of 500 gives 500.
uint32_t picture_write_length(const uint8_t *record, size_t size) {
    PictureHeader h;
    if (!decode_picture_header(record, size, &h)) return 0;
    uint32_t body = static_cast<uint32_t>(size > kPictureHeaderSize ? size - 1 : size);
    uint32_t memo = picture_memo_length(h);
    return memo > body ? memo : body;
}

// Gives the header's size when no structure follows, and -1 when the relevant size is too small to
// reach the data offset.
int64_t picture_record_span(const PictureHeader &h) {
    size_t off = picture_data_offset(h.kind);
    if (h.picture_size <= 0 || off == 0) return static_cast<int64_t>(kPictureHeaderSize);
    if (h.picture_size < static_cast<int64_t>(off)) return -1;
    if (!h.compressed) return h.picture_size;
    // The offset is cast to a signed type; compared as size_t, a negative stored size would turn
    // into a huge number and pass.
    if (h.stored_size < static_cast<int64_t>(off)) return -1;
    return h.stored_size;
}

// Works on a copy of the header, so the view never shows the compressed flag or stored size chosen
// here. A null out does nothing and returns ok; when memory runs out, out is left empty.
PictureStatus encode_picture_record(const PictureView &v, bool compress, std::vector<uint8_t> *out) {
    if (!out) return PictureStatus::ok;
    out->clear();
    PictureHeader h = v.header;
    h.compressed = 0;
    h.stored_size = h.picture_size;
    size_t off = picture_data_offset(h.kind);
    try {
        // The sign is tested before the cast to size_t, which would make a negative size look
        // large enough.
        if (h.handle == 0 || h.picture_size <= 0 || off == 0 || static_cast<size_t>(h.picture_size) < off) {
            if (off != 0 && h.picture_size > 0) {
                // A bitmap or metafile without its object (a copy whose
                // duplicate failed) or too small to hold its own structure:
                // stored as an empty picture, so that reading it back does not
                // take the bytes after the header for a structure and data.
                h.picture_size = 0;
                h.stored_size = 0;
            }
            out->resize(kPictureHeaderSize + 1);
            encode_picture_header(h, out->data());
            (*out)[kPictureHeaderSize] = kMemoTerminator;
            return PictureStatus::ok;
        }
        // The picture size includes header and structure: 1000 with an offset of 60 would leave
        // 940 bytes of data.
        const size_t data_len = static_cast<size_t>(h.picture_size) - off;
        // The data block as the GDI object gives it: its bits, zero-padded
        // (or cut) to the length the picture size calls for.
        std::vector<uint8_t> raw(data_len, 0);
        if (v.data && v.data_size) std::memcpy(raw.data(), v.data, v.data_size < data_len ? v.data_size : data_len);

        std::vector<uint8_t> packed;
        size_t packed_len = 0;
        bool use_packed = false;
        if (compress && data_len > 0) {
            // The output limit is the raw data length: a stream that does not
            // fit, or fills it exactly, is not smaller and the data stays raw. No memory for the
            // stream leaves the data raw too.
            try {
                packed.resize(data_len);
                ImplodeStatus st = implode(raw.data(), data_len, packed.data(), data_len, &packed_len,
                                           implode_dictionary, LiteralMode::binary);
                // Continuing with 940 bytes of data, a stream of 300 is used, while one of 940 is
                // dropped.
                use_packed = st == ImplodeStatus::ok && packed_len < data_len;
            } catch (const std::bad_alloc &) {
                use_packed = false;
            }
        }
        const uint8_t *payload = use_packed ? packed.data() : raw.data();
        size_t payload_len = use_packed ? packed_len : data_len;
        if (use_packed) {
            h.compressed = 1;
            // Only the stored size shrinks, here to 60 + 300 = 360. The picture size stays at
            // 1000, since the decoder derives the unpacked length from it.
            h.stored_size = static_cast<int32_t>(off + packed_len);
        }
        out->resize(off + payload_len + 1);
        encode_picture_header(h, out->data());
        encode_structure(v, out->data() + kPictureHeaderSize);
        if (payload_len) std::memcpy(out->data() + off, payload, payload_len);
        (*out)[off + payload_len] = kMemoTerminator;
        return PictureStatus::ok;
    } catch (const std::bad_alloc &) {
        out->clear();
        // Clearing alone would keep the capacity, so the memory is given back as well.
        out->shrink_to_fit();
        return PictureStatus::no_memory;
    }
}

// The caller must pass a buffer of exactly the unpacked data length, otherwise the result is
// damaged. The header is delivered even when a later check fails, the structures only once the
// sizes agree, and out may be partly written when a stream turns out damaged.
PictureStatus decode_picture_record(const uint8_t *bytes, size_t size, PictureHeader *header_out,
                                    gdi::Bitmap *bitmap, MetafilePict *mfp, uint8_t *out, size_t out_capacity) {
    PictureHeader h;
    if (!decode_picture_header(bytes, size, &h)) return PictureStatus::damaged;
    if (header_out) *header_out = h;
    if (h.picture_size <= 0) return PictureStatus::empty;
    size_t off = picture_data_offset(h.kind);
    if (off == 0) return PictureStatus::ok;
    // Has to precede the size checks: such a record ends before the data offset and would
    // otherwise be reported as damaged instead of empty.
    if (header_only_record(bytes, size)) return PictureStatus::empty;
    if (size < off || static_cast<size_t>(h.picture_size) < off) return PictureStatus::damaged;
    gdi::Bitmap bm;
    MetafilePict mf;
    decode_structure(h.kind, bytes + kPictureHeaderSize, &bm, &mf);
    const size_t data_len = static_cast<size_t>(h.picture_size) - off;
    if (h.kind == kPictureKindBitmap) {
        // Negative dimensions are refused before the bits size is computed from them. The bits
        // must fit in the data, because picture_from_record passes this buffer to GDI as the
        // bitmap's contents.
        if (bm.width_bytes < 0 || bm.height < 0 || bm.width < 0 || gdi::bitmap_bits_size(bm) > data_len)
            return PictureStatus::damaged;
    }
    if (out_capacity != data_len || (data_len && !out)) return PictureStatus::damaged;
    if (bitmap) *bitmap = bm;
    if (mfp) *mfp = mf;

    if (!h.compressed) {
        if (static_cast<size_t>(h.picture_size) > size) return PictureStatus::damaged;
        if (data_len) std::memcpy(out, bytes + off, data_len);
        return PictureStatus::ok;
    }
    if (h.stored_size < static_cast<int64_t>(off) || static_cast<size_t>(h.stored_size) > size)
        return PictureStatus::damaged;
    const size_t packed_len = static_cast<size_t>(h.stored_size) - off;
    size_t produced = 0;
    ImplodeStatus st = explode(bytes + off, packed_len, out, out_capacity, &produced);
    if (st != ImplodeStatus::ok || produced > out_capacity) return PictureStatus::damaged;
    // A stream that ends early is accepted and the rest of the picture is zeroed, so out never
    // keeps the caller's old bytes.
    if (produced < out_capacity) std::memset(out + produced, 0, out_capacity - produced);
    return PictureStatus::ok;
}

// Once the header can be read it stays in p whatever the result, so a caller can still see the
// kind and sizes of an empty or damaged picture.
PictureStatus decode_picture_record(const uint8_t *bytes, size_t size, Picture *p) {
    if (!p) return PictureStatus::damaged;
    *p = Picture{};
    PictureHeader h;
    if (!decode_picture_header(bytes, size, &h)) return PictureStatus::damaged;
    p->header = h;
    if (h.picture_size <= 0) return PictureStatus::empty;
    size_t off = picture_data_offset(h.kind);
    if (off == 0) return PictureStatus::ok;
    if (header_only_record(bytes, size)) return PictureStatus::empty;
    if (static_cast<size_t>(h.picture_size) < off) return PictureStatus::damaged;
    const size_t data_len = static_cast<size_t>(h.picture_size) - off;
    // Refuse before allocating what the record cannot hold: raw data must be
    // in the record; a stream expands at most kMaxExpansion times.
    if (!h.compressed) {
        if (static_cast<size_t>(h.picture_size) > size) return PictureStatus::damaged;
    } else {
        if (h.stored_size < static_cast<int64_t>(off) || static_cast<size_t>(h.stored_size) > size)
            return PictureStatus::damaged;
        uint64_t packed_len = static_cast<uint64_t>(h.stored_size) - off;
        // Computed in 64 bits so the product cannot wrap. A tiny stream claiming a huge picture is
        // refused here, before its data length is allocated.
        if (data_len > packed_len * kMaxExpansion + 64) return PictureStatus::damaged;
    }
    try {
        p->data.assign(data_len, 0);
    } catch (const std::bad_alloc &) {
        return PictureStatus::no_memory;
    }
    PictureStatus st =
        decode_picture_record(bytes, size, &p->header, &p->bitmap, &p->metafile_pict, p->data.data(), data_len);
    if (st != PictureStatus::ok) {
        // Drops partly decoded data and structures, keeping only the header.
        Picture empty;
        empty.header = h;
        *p = std::move(empty);
    }
    return st;
}

}  // namespace vdb::memo
