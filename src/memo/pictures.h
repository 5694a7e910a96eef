// Picture and OLE values as the interpreter holds them: the GDI object of a
// picture record and the object pointer of an OLE value. Until pictures and
// OLE objects are built, no object is released or cloned (a clone is null)
// and a picture handle is never duplicated.
#pragma once

#include <cstdint>

namespace vdb::memo {

// Deletes the GDI object a picture record holds (its storage stays).
void release_picture_object(void *picture_record);
// A new GDI object equal to the one of that kind, or 0.
uint16_t duplicate_picture_handle(uint8_t kind, uint16_t gdi_handle);
// Deletes an OLE object; clones one (null when it cannot).
void release_ole_object(void *object);
void *clone_ole_object(void *object);

}  // namespace vdb::memo
