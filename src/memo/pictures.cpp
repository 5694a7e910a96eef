#include "memo/pictures.h"

namespace vdb::memo {

void release_picture_object(void *) {}
uint16_t duplicate_picture_handle(uint8_t, uint16_t) { return 0; }
void release_ole_object(void *) {}
void *clone_ole_object(void *) { return nullptr; }

}  // namespace vdb::memo
