/*
 * Manages the GDI handles behind picture records and the OLE objects that memo values hold, and
 * moves an OLE object's bytes to and from the memo file. For pictures, a kind byte selects between
 * the bitmap and metafile paths, and unknown kinds fall through to 0 or no action. The OLE part
 * creates objects by cloning or pasting and repaints registered windows when the client layer
 * reports a change. The stream calls read and write at the memo file's current position without
 * seeking, so the file must be positioned before a transfer starts.
 */
#include "memo/pictures.h"

#include <cstring>

#include "convert/convert.h"
#include "engine/error.h"
#include "engine/file_layer.h"
#include "memo/area_state.h"
#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "platform/ole.h"
#include "platform/ui.h"
#include "veldadb/errors.h"

namespace vdb::memo {

namespace {

constexpr uint8_t kBitmap = 2;
constexpr uint8_t kMetafile = 3;
constexpr uint32_t kBitmapOverhead = 62;
constexpr uint32_t kMetafileOverhead = 56;
constexpr uint32_t kStreamPiece = 32768;

// Notifications of the OLE client layer.
constexpr uint16_t kChanged = 0;
constexpr uint16_t kSaved = 1;
constexpr uint16_t kQueryPaint = 4;
constexpr uint16_t kReleased = 5;
constexpr uint16_t kQueryRetry = 6;

}  // namespace

// Assembles the handle byte by byte, low byte first, because offset 5 is odd and a direct 16-bit
// access could be misaligned. Bytes 03 10 give 0x1003. A null record reads as 0, the value that is
// never a handle.
uint16_t picture_record_handle(const void *record) {
    if (!record) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(record) + kPictureValueHandleOffset;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Writes the same low-byte-first layout that picture_record_handle reads. Unlike the reader it has
// no null check, so the record must exist.
void set_picture_record_handle(void *record, uint16_t handle) {
    uint8_t *p = static_cast<uint8_t *>(record) + kPictureValueHandleOffset;
    p[0] = static_cast<uint8_t>(handle & 0xFF);
    p[1] = static_cast<uint8_t>(handle >> 8);
}

void delete_picture(uint16_t handle, uint8_t kind) {
    if (!handle) return;
    if (kind == kBitmap) {
        gdi::delete_object(handle);
    } else if (kind == kMetafile) {
        gdi::MetafilePict pict;
        // The block is read before anything is freed, since it alone names the metafile. A stale
        // handle stops here with nothing deleted.
        if (!gdi::get_metafile_pict(handle, &pict)) return;
        if (pict.metafile) gdi::delete_metafile(pict.metafile);
        gdi::free_metafile_pict(handle);
    }
}

void release_picture_object(void *record) {
    if (!record) return;
    // The first byte of a record is its kind, which decides how the handle is deleted.
    delete_picture(picture_record_handle(record), *static_cast<const uint8_t *>(record));
}

uint16_t duplicate_bitmap(uint16_t bitmap) {
    gdi::Bitmap fields;
    if (!gdi::get_bitmap(bitmap, &fields)) return 0;
    size_t size = 0;
    const uint8_t *bits = gdi::bitmap_bits(bitmap, &size);
    // An invalid handle ends with 0, and so does a bit block whose length disagrees with the
    // fields. Past this check create_bitmap has nothing to pad or cut.
    if (size == 0 || size != gdi::bitmap_bits_size(fields)) return 0;
    return gdi::create_bitmap(fields, bits, size);
}

uint16_t duplicate_metafile(uint16_t block) {
    gdi::MetafilePict pict;
    if (!block || !gdi::get_metafile_pict(block, &pict)) return 0;
    uint16_t copy = pict.metafile ? gdi::copy_metafile(pict.metafile) : 0;
    pict.metafile = copy;
    uint16_t h = gdi::create_metafile_pict(pict);
    // Without a new block nothing names the copied metafile, so it is deleted here or it would
    // leak.
    if (!h && copy) gdi::delete_metafile(copy);
    return h;
}

uint16_t duplicate_picture_handle(uint8_t kind, uint16_t handle) {
    if (kind == kBitmap) return duplicate_bitmap(handle);
    if (kind == kMetafile) return duplicate_metafile(handle);
    return 0;
}

uint32_t picture_size(uint8_t kind, uint16_t handle) {
    if (kind == kBitmap) {
        gdi::Bitmap b;
        if (!gdi::get_bitmap(handle, &b)) return 0;
        // Bits per pixel counts once more than the bits hold; hosts size
        // their picture records by this value, so it stays as it is.
        uint64_t n = static_cast<uint64_t>(b.width_bytes < 0 ? 0 : b.width_bytes) *
                         static_cast<uint64_t>(b.height < 0 ? 0 : b.height) * b.bits_pixel * b.planes +
                     kBitmapOverhead;
        // The product is formed in 64 bits and capped, as large fields can exceed 32 bits. With 4
        // bytes per line, height 10, 8 bits per pixel and 1 plane the result is 4 x 10 x 8 x 1 +
        // 62 = 382. Negative fields count as 0, leaving just the 62.
        return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    }
    if (kind == kMetafile) {
        gdi::MetafilePict pict;
        if (!gdi::get_metafile_pict(handle, &pict) || !pict.metafile) return 0;
        size_t size = 0;
        if (!gdi::metafile_bits(pict.metafile, &size)) return 0;
        // A metafile holds at most 256 MB, so the sum fits in 32 bits.
        return static_cast<uint32_t>(size + kMetafileOverhead);
    }
    return 0;
}

void release_ole_object(void *object) {
    if (object) ole::destroy(static_cast<ole::Object *>(object));
}

void new_object_name(char out[9]) {
    char now[8];
    convert::current_time(now);
    std::memcpy(out, now, 8);
    out[8] = 0;
}

void *clone_ole_object(void *object) {
    if (!object) return nullptr;
    char name[9];
    new_object_name(name);
    ole::Object *copy = nullptr;
    // Statuses up to kWaitForRelease count as success, so a clone still completing is returned
    // too.
    if (ole::clone(static_cast<const ole::Object *>(object), nullptr, 0, name, &copy) > ole::kWaitForRelease)
        return nullptr;
    return copy;
}

bool paste_ole(Environment &env, void **out) {
    *out = nullptr;
    if (!clipboard::open(env.owner_window)) return false;
    char name[9];
    new_object_name(name);
    auto *client = static_cast<ole::Client *>(env.ole_client);
    ole::Object *object = nullptr;
    int16_t st = ole::create_from_clipboard(ole::kStdFileEditing, client, env.ole_document, name, &object,
                                            ole::kRenderDraw, 0);
    // Anything but kOk leads to the static attempt, so an object left by the first one is
    // destroyed before its pointer is reused.
    if (st != ole::kOk) {
        if (object) ole::destroy(object);
        object = nullptr;
        st = ole::create_from_clipboard(ole::kStatic, client, env.ole_document, name, &object, ole::kRenderDraw, 0);
    }
    // Closed ahead of both outcomes, because opening is exclusive and a clipboard left open would
    // make the next open fail.
    clipboard::close();
    if (st > ole::kWaitForRelease || !object) {
        if (object) ole::destroy(object);
        return false;
    }
    *out = object;
    return true;
}

void enable_ole_update(Environment &env, uint16_t window, bool enable) {
    auto *client = static_cast<ole::Client *>(env.ole_client);
    if (!client) return;
    for (uint16_t &slot : client->windows) {
        // One scan serves both directions: enabling looks for an empty slot, disabling for the
        // window itself. A window enabled twice holds two slots and needs two disabling calls.
        if (enable ? slot == 0 : slot == window) {
            slot = enable ? window : 0;
            return;
        }
    }
}

// Both query notifications are answered with 1, while a change or save returns 0 after repainting
// the listed windows. A release is recorded in the client's release_status.
int16_t ole_callback(void *client_record, uint16_t notification, void *) {
    auto *client = static_cast<ole::Client *>(client_record);
    switch (notification) {
    case kChanged:
    case kSaved:
        if (client)
            for (uint16_t window : client->windows)
                if (window) ui::repaint(window);
        return 0;
    case kQueryPaint:
    case kQueryRetry:
        return 1;
    case kReleased:
        if (client) client->release_status = kReleased;
        return 1;
    default:
        return 0;
    }
}

namespace {

struct StreamParts {
    Environment *env;
    WorkArea *area;
};

// A null stream record yields two null pointers, which the callers turn into a failure.
StreamParts parts_of(void *stream_record) {
    auto *stream = static_cast<ole::Stream *>(stream_record);
    if (!stream) return {nullptr, nullptr};
    return {static_cast<Environment *>(stream->environment), static_cast<WorkArea *>(stream->area)};
}

void stream_error(const StreamParts &p, int16_t code) {
    // Without an environment there is nowhere to store the code, so the caller's return value is
    // the sole sign of failure.
    if (!p.env) return;
    if (p.area) set_error_file(p.area->table_file_name);
    store_result(*p.env, code);  // the stream calls are the host's own calls
}

}  // namespace

int32_t ole_client_get(void *stream_record, void *buffer, uint32_t count) {
    StreamParts p = parts_of(stream_record);
    // The count is limited to INT32_MAX because it is returned as a signed number. A null buffer
    // is accepted for a count of 0.
    if (!p.area || !p.area->memo || (count && !buffer) || count > INT32_MAX) {
        stream_error(p, VDB_ERR_MEMO_READ);
        return -1;
    }
    AreaMemoState &m = state(*p.area);
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t done = 0; done < count;) {
        // A count of 70000 is read as 32768, 32768 and 4464 bytes.
        uint32_t piece = count - done < kStreamPiece ? count - done : kStreamPiece;
        // A short read fails the whole call, though earlier pieces are already in the buffer.
        if (m.memo_file.read(out + done, piece) != piece) {
            stream_error(p, VDB_ERR_MEMO_READ);
            return -1;
        }
        done += piece;
    }
    return static_cast<int32_t>(count);
}

int32_t ole_client_put(void *stream_record, const void *buffer, uint32_t count) {
    StreamParts p = parts_of(stream_record);
    if (!p.area || !p.area->memo || (count && !buffer) || count > INT32_MAX) {
        stream_error(p, VDB_ERR_MEMO_WRITE);
        return 0;
    }
    AreaMemoState &m = state(*p.area);
    m.window_bytes = 0;  // the bytes read ahead may change
    auto *in = static_cast<const uint8_t *>(buffer);
    for (uint32_t done = 0; done < count;) {
        uint32_t piece = count - done < kStreamPiece ? count - done : kStreamPiece;
        // Pieces written before a failure stay in the file; the call still returns 0, not a
        // partial count.
        if (m.memo_file.write(in + done, piece) != piece) {
            stream_error(p, VDB_ERR_MEMO_WRITE);
            return 0;
        }
        done += piece;
    }
    return static_cast<int32_t>(count);
}

}  // namespace vdb::memo
