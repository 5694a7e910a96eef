// Values that own objects outside the engine's blocks: pictures (a 48-byte
// picture record holding a GDI handle) and OLE objects (an object pointer of
// the OLE client layer), plus the foreign-call entry of opcode 41.
//
// The picture and OLE objects are the memo layer's (memo/pictures.h); the
// foreign call is expr/foreign_call.cpp.
#pragma once

#include <cstdint>

#include "memo/pictures.h"

namespace vdb::expr {

struct Machine;

// Layout of the picture record: kind (8 bits: 2 bitmap, 3 metafile), picture
// size (32 bits), GDI handle (16 bits), compressed flag, stored size, reserved.
inline constexpr uint32_t kPictureRecordSize = 48;
inline constexpr uint8_t kPictureBitmap = 2;
inline constexpr uint8_t kPictureMetafile = 3;
inline constexpr int kPictureHandleOffset = 5;

inline uint8_t picture_kind(const void *record) {
    return record ? *static_cast<const uint8_t *>(record) : 0;
}
inline uint16_t picture_handle(const void *record) {
    if (!record) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(record) + kPictureHandleOffset;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void set_picture_handle(void *record, uint16_t h) {
    uint8_t *p = static_cast<uint8_t *>(record) + kPictureHandleOffset;
    p[0] = static_cast<uint8_t>(h & 0xFF);
    p[1] = static_cast<uint8_t>(h >> 8);
}

using memo::clone_ole_object;
using memo::duplicate_picture_handle;
using memo::release_ole_object;
using memo::release_picture_object;

// Opcode 41: calls the foreign function of declare-table row `row`; pops the
// entry's arguments and pushes one result.
void foreign_call(Machine &m, int row);

}  // namespace vdb::expr
