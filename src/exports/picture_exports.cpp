// Picture and OLE value exports, the OLE client layer's callbacks, and the
// bitmaps, metafiles and OLE objects hosts make and read.
#include <cstring>
#include <vector>

#include "exports/frame.h"
#include "expr/machine.h"
#include "expr/penv.h"
#include "memo/bmp_file.h"
#include "memo/pictures.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/ole.h"
#include "veldadb.h"

namespace {

using vdb::expr::ParserEnv;

// The engine environment of a parser environment pointer, or null.
vdb::Environment *engine_of(VDBPARSERENV *p) {
    // A pointer that from_c turns into null and a parser environment without an engine environment
    // give the same null, so callers need a single test.
    ParserEnv *pe = vdb::expr::from_c(p);
    return pe ? pe->environment() : nullptr;
}

}  // namespace

extern "C" {

// A nonzero handle takes precedence and record is then ignored, even if the block turns out to be
// unusable. The record is used only when the handle is 0.
VDB_API void DBPARSERFREEPICTURE(VDBPARSERENV *, void *record, VDBHANDLE handle) {
    vdb::exports::guarded<int>(0, [&] {
        if (handle) {
            vdb::mem::Pin pin(handle);
            // The size is checked before the block is treated as a picture value, so a shorter
            // block is left alone and not read past its end. The pin keeps the block locked until
            // the release has finished.
            if (pin && vdb::mem::size(handle) >= vdb::memo::kPictureValueSize)
                vdb::memo::release_picture_object(pin.get());
        } else if (record) {
            vdb::memo::release_picture_object(record);
        }
        // guarded needs a value to return, so exports without a result return a dummy 0.
        return 0;
    });
}

VDB_API void DBPARSERDELETEPICTURE(uint16_t handle, int16_t kind) {
    vdb::exports::guarded<int>(0, [&] {
        // Only the low 8 bits of kind survive the cast: 257 selects kind 1.
        vdb::memo::delete_picture(handle, static_cast<uint8_t>(kind));
        return 0;
    });
}

VDB_API uint16_t DBPARSERDUPLICATEBITMAP(uint16_t bitmap) {
    return vdb::exports::guarded<uint16_t>(0, [&] { return vdb::memo::duplicate_bitmap(bitmap); });
}

VDB_API uint16_t DBPARSERDUPLICATEMETAFILE(uint16_t block) {
    return vdb::exports::guarded<uint16_t>(0, [&] { return vdb::memo::duplicate_metafile(block); });
}

VDB_API uint32_t DBPARSERGETPICTURESIZE(int16_t kind, uint16_t handle) {
    return vdb::exports::guarded<uint32_t>(
        0, [&] { return vdb::memo::picture_size(static_cast<uint8_t>(kind), handle); });
}

VDB_API int16_t DBPARSERPASTEOLE(VDBPARSERENV *env, void **object_out) {
    // Cleared outside the guarded body, so the caller finds null after any failure, including an
    // exception.
    if (object_out) *object_out = nullptr;
    return vdb::exports::guarded<int16_t>(0, [&]() -> int16_t {
        vdb::Environment *e = engine_of(env);
        if (!e || !object_out) return 0;
        return vdb::memo::paste_ole(*e, object_out) ? 1 : 0;
    });
}

// Returns 1 once an engine environment is found, and 0 otherwise; it does not tell whether the
// update setting took effect. Any nonzero flag enables.
VDB_API int16_t DBPARSERENABLEOLEUPDATE(VDBPARSERENV *env, uint16_t window, int16_t flag) {
    return vdb::exports::guarded<int16_t>(0, [&]() -> int16_t {
        vdb::Environment *e = engine_of(env);
        if (!e) return 0;
        vdb::memo::enable_ole_update(*e, window, flag != 0);
        return 1;
    });
}

// This and the two stream functions below are entered from the OLE client layer, so guarded keeps
// C++ exceptions from passing into it.
VDB_API int16_t OLECALLBACK(void *client, uint16_t notification, void *object) {
    return vdb::exports::guarded<int16_t>(0, [&] { return vdb::memo::ole_callback(client, notification, object); });
}

VDB_API int32_t OLECLIENTGET(void *stream, void *buffer, uint32_t count) {
    // An exception gives -1 here but 0 in OLECLIENTPUT, so the two neutral values are not
    // interchangeable.
    return vdb::exports::guarded<int32_t>(-1, [&] { return vdb::memo::ole_client_get(stream, buffer, count); });
}

VDB_API int32_t OLECLIENTPUT(void *stream, const void *buffer, uint32_t count) {
    return vdb::exports::guarded<int32_t>(0, [&] { return vdb::memo::ole_client_put(stream, buffer, count); });
}

VDB_API uint16_t VDBCREATEBITMAP(const VDBBITMAP *fields, const void *bits, uint32_t size) {
    if (!fields) return 0;
    return vdb::exports::guarded<uint16_t>(0, [&] {
        vdb::gdi::Bitmap b{fields->type,   fields->width,      fields->height,
                           fields->width_bytes, fields->planes, fields->bits_pixel};
        // Without bits the size is forced to 0, so create_bitmap is not told of bytes that do not
        // exist.
        return vdb::gdi::create_bitmap(b, bits, bits ? size : 0);
    });
}

// With null fields this only tests whether the bitmap exists. On failure the caller's structure is
// left untouched.
VDB_API int16_t VDBGETBITMAP(uint16_t bitmap, VDBBITMAP *fields) {
    vdb::gdi::Bitmap b;
    if (!vdb::gdi::get_bitmap(bitmap, &b)) return 0;
    if (fields) *fields = VDBBITMAP{b.type, b.width, b.height, b.width_bytes, b.planes, b.bits_pixel};
    return 1;
}

// Returns the full size of the bits, not the number copied. A host can call with a null buffer to
// learn the size, allocate, then call again.
VDB_API uint32_t VDBGETBITMAPBITS(uint16_t bitmap, void *out, uint32_t size) {
    size_t total = 0;
    if (!vdb::gdi::bitmap_bits(bitmap, &total)) return 0;
    if (out && size) vdb::gdi::get_bitmap_bits(bitmap, out, size);
    return static_cast<uint32_t>(total);
}

VDB_API uint32_t VDBBITMAPTOBMP(uint16_t bitmap, void *out, uint32_t size) {
    return vdb::exports::guarded<uint32_t>(0, [&]() -> uint32_t {
        vdb::gdi::Bitmap b;
        if (!vdb::gdi::get_bitmap(bitmap, &b)) return 0;
        size_t bits_size = 0;
        const uint8_t *bits = vdb::gdi::bitmap_bits(bitmap, &bits_size);
        std::vector<uint8_t> file;
        if (vdb::memo::bitmap_to_bmp(b, bits, bits_size, &file) != vdb::memo::BmpStatus::ok) return 0;
        // The size is returned in 32 bits, so a larger file is refused before anything is copied.
        if (file.size() > UINT32_MAX) return 0;
        // Copies no more than fits but still returns the full size: for a file of 1000 bytes and a
        // buffer of 400, 400 bytes are copied and 1000 is returned. A result above size tells the
        // host that its copy is cut short.
        if (out && size) std::memcpy(out, file.data(), size < file.size() ? size : file.size());
        return static_cast<uint32_t>(file.size());
    });
}

VDB_API uint16_t VDBBITMAPFROMBMP(const void *file, uint32_t size) {
    if (!file) return 0;
    return vdb::exports::guarded<uint16_t>(0, [&]() -> uint16_t {
        vdb::gdi::Bitmap f;
        std::vector<uint8_t> bits;
        // Any status but ok gives 0, so no bitmap is created from a file that could not be
        // converted.
        if (vdb::memo::bmp_to_bitmap(static_cast<const uint8_t *>(file), size, &f, &bits) != vdb::memo::BmpStatus::ok)
            return 0;
        return vdb::gdi::create_bitmap(f, bits.data(), bits.size());
    });
}

VDB_API uint16_t VDBCREATEMETAFILEPICT(int16_t mapping_mode, int16_t x_ext, int16_t y_ext, const void *bytes,
                                       uint32_t size) {
    return vdb::exports::guarded<uint16_t>(0, [&]() -> uint16_t {
        uint16_t metafile = vdb::gdi::create_metafile(bytes, bytes ? size : 0);
        if (!metafile) return 0;
        uint16_t block = vdb::gdi::create_metafile_pict({mapping_mode, x_ext, y_ext, metafile});
        // Until the block exists nothing else refers to the new metafile, so it has to be deleted
        // here or it would leak. On success the host gets only the block, which carries the
        // metafile handle.
        if (!block) vdb::gdi::delete_metafile(metafile);
        return block;
    });
}

// Each output is optional, and none is written when the block is not a metafile picture.
VDB_API int16_t VDBGETMETAFILEPICT(uint16_t block, int16_t *mapping_mode, int16_t *x_ext, int16_t *y_ext) {
    vdb::gdi::MetafilePict pict;
    if (!vdb::gdi::get_metafile_pict(block, &pict)) return 0;
    if (mapping_mode) *mapping_mode = pict.mapping_mode;
    if (x_ext) *x_ext = pict.x_ext;
    if (y_ext) *y_ext = pict.y_ext;
    return 1;
}

// Takes the block from VDBCREATEMETAFILEPICT, not the metafile handle inside it, which is looked
// up first. The result is the full size even when the copy is shorter.
VDB_API uint32_t VDBGETMETAFILEBITS(uint16_t block, void *out, uint32_t size) {
    vdb::gdi::MetafilePict pict;
    if (!vdb::gdi::get_metafile_pict(block, &pict)) return 0;
    size_t total = 0;
    const uint8_t *bytes = vdb::gdi::metafile_bits(pict.metafile, &total);
    if (!bytes) return 0;
    if (out && size) std::memcpy(out, bytes, size < total ? size : total);
    return static_cast<uint32_t>(total);
}

VDB_API uint32_t VDBOLEOBJECTDATA(const void *object, char *class_name, uint32_t class_size, void *data,
                                  uint32_t data_size) {
    const auto *o = static_cast<const vdb::ole::Object *>(object);
    // Emptied before the null test, so a null object still leaves a terminated class name.
    if (class_name && class_size) class_name[0] = 0;
    if (!o) return 0;
    if (class_name && class_size) {
        const char *name = vdb::ole::class_name(o);
        size_t n = std::strlen(name);
        // Leaves one byte for the terminator: with class_size 4 the name "Sheet" is cut to "She".
        // The nonzero test above matters, because class_size - 1 would wrap to a huge value for 0.
        if (n > class_size - 1) n = class_size - 1;
        std::memcpy(class_name, name, n);
        class_name[n] = 0;
    }
    uint32_t size = 0;
    const uint8_t *bytes = vdb::ole::data(o, &size);
    // The copy stops at the smaller of the two sizes, while the full size is returned, so a null
    // data pointer can be used to ask how much room is needed.
    if (data && data_size && bytes) std::memcpy(data, bytes, data_size < size ? data_size : size);
    return size;
}

VDB_API void VDBOLEDELETE(void *object) {
    vdb::exports::guarded<int>(0, [&] {
        vdb::memo::release_ole_object(object);
        return 0;
    });
}

}  // extern "C"
