// Picture memos to and from picture values: the record codec
// (picture_record.h) with the GDI objects of this library behind the value.
#include <cstring>
#include <new>

#include "engine/error.h"
#include "memo/dbt.h"
#include "memo/object_memo.h"
#include "memo/picture_record.h"
#include "memo/pictures.h"
#include "platform/gdi.h"
#include "platform/ui.h"
#include "veldadb/errors.h"

namespace vdb::memo {

namespace {

// Shows the wait cursor while a picture is compressed.
class WaitCursor {
public:
    // The constructor and destructor test the same stored flag, so an instance made with false
    // never touches the cursor.
    explicit WaitCursor(bool on) : on_(on) {
        if (on_) ui::wait_cursor(true);
    }
    ~WaitCursor() {
        if (on_) ui::wait_cursor(false);
    }
    // A copy would switch the wait cursor off a second time when it is destroyed.
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool on_;
};

}  // namespace

// Fills value with the record's 48 header bytes, decodes the record and puts the handle of a newly
// created GDI object into value. On every failure *length stays 0 and the handle in value stays 0,
// so a caller never sees a stale handle.
int16_t picture_from_record(Environment &, WorkArea &a, const uint8_t *bytes, size_t size, uint8_t value[48],
                            uint32_t *length) {
    *length = 0;
    std::memset(value, 0, kPictureValueSize);
    if (size < kPictureHeaderSize) return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
    // The handle on disk means nothing here: the value never names an object
    // it did not get from this read.
    std::memcpy(value, bytes, kPictureHeaderSize);
    set_picture_record_handle(value, 0);

    Picture p;
    PictureStatus st;
    // The decoder allocates the data block, so running out of memory there becomes an error code
    // instead of an exception leaving this function.
    try {
        st = decode_picture_record(bytes, size, &p);
    } catch (const std::bad_alloc &) {
        st = PictureStatus::no_memory;
    }
    // An empty picture is a success: value keeps the stored header with handle 0, and *length is
    // 0.
    if (st == PictureStatus::empty) return 0;
    if (st == PictureStatus::damaged) return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
    if (st == PictureStatus::no_memory) return table_failure(a, VDB_ERR_NO_MEMORY);

    uint16_t handle = 0;
    if (p.header.kind == kPictureKindBitmap) {
        const gdi::Bitmap &b = p.bitmap;
        // The fields come from the disk, so zero or negative dimensions and oversized bitmaps are
        // refused before GDI is asked for an object.
        if (gdi::bitmap_bits_size(b) == 0 || b.width < 1 || b.bits_pixel < 1 ||
            gdi::bitmap_bits_size(b) > gdi::kMaxObjectBytes)
            return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
        handle = gdi::create_bitmap(b, p.data.data(), p.data.size());
        if (!handle) return table_failure(a, VDB_ERR_NO_MEMORY);
    } else if (p.header.kind == kPictureKindMetafile) {
        if (p.data.size() > gdi::kMaxObjectBytes) return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
        uint16_t metafile = gdi::create_metafile(p.data.data(), p.data.size());
        if (!metafile) return table_failure(a, VDB_ERR_NO_MEMORY);
        handle = gdi::create_metafile_pict(
            {p.metafile_pict.mapping_mode, p.metafile_pict.x_ext, p.metafile_pict.y_ext, metafile});
        // Until the pict exists nothing else refers to the metafile, so it has to be deleted here
        // or it would leak.
        if (!handle) {
            gdi::delete_metafile(metafile);
            return table_failure(a, VDB_ERR_NO_MEMORY);
        }
    }
    // A record of another kind gets here with handle 0 and still succeeds. The length set next is
    // the uncompressed picture size, even when the record was stored compressed.
    set_picture_record_handle(value, handle);
    *length = p.header.picture_size > 0 ? static_cast<uint32_t>(p.header.picture_size) : 0;
    return 0;
}

// Looks up the GDI object named in value, encodes its structure and bits, and returns the record
// without its terminator. The view only points at the object's bits, so the object must outlive
// the encoding.
int16_t picture_to_record(Environment &env, WorkArea &a, const uint8_t value[48], std::vector<uint8_t> *record,
                          uint64_t *write_length) {
    record->clear();
    *write_length = 0;
    PictureView v;
    decode_picture_header(value, kPictureValueSize, &v.header);
    const uint16_t handle = v.header.handle;
    bool live = false;
    if (v.header.kind == kPictureKindBitmap) {
        if (gdi::get_bitmap(handle, &v.bitmap)) {
            v.data = gdi::bitmap_bits(handle, &v.data_size);
            live = true;
        }
    } else if (v.header.kind == kPictureKindMetafile) {
        gdi::MetafilePict pict;
        if (gdi::get_metafile_pict(handle, &pict)) {
            v.metafile_pict = {pict.mapping_mode, pict.x_ext, pict.y_ext};
            v.data = gdi::metafile_bits(pict.metafile, &v.data_size);
            live = true;
        }
    }
    // A handle that names nothing of its kind is stored as no picture.
    if (!live) v.header.handle = 0;

    const bool compress = env.compress_memos != 0 && live && v.header.picture_size > 0;
    PictureStatus st;
    {
        // The inner block ends the wait cursor as soon as encoding is done, before any error is
        // reported.
        WaitCursor cursor(compress);
        st = encode_picture_record(v, compress, record);
    }
    if (st != PictureStatus::ok || record->empty()) {
        record->clear();
        return table_failure(a, VDB_ERR_NO_MEMORY);
    }
    *write_length = picture_write_length(record->data(), record->size());
    // This must follow picture_write_length, which is given the record with its terminator. A
    // header-only record shrinks here from 49 bytes to 48.
    record->pop_back();   // the record layer adds the terminator
    return 0;
}

}  // namespace vdb::memo
