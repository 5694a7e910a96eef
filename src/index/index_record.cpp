// Allocation and lookup of index records.
#include "index/index_record.h"

#include "platform/memory.h"

namespace vdb::index {

VDBHANDLE new_index_record(IndexRecord **out) {
    IndexRecord *p = nullptr;
    VDBHANDLE h = mem::make_object<IndexRecord>(mem::Kind::IndexRecord, &p);
    if (!h) return 0;
    // Cached pages carry this handle as their owner, where 0 means a free slot, so it is set
    // before the record is handed out.
    p->own_handle = h;
    p->index_file.handle = -1;
    if (out) *out = p;
    return h;
}

IndexRecord *index_record_of(VDBHANDLE h) {
    return h ? mem::object<IndexRecord>(h, mem::Kind::IndexRecord) : nullptr;
}

void free_index_record(VDBHANDLE h) {
    // The lookup checks the kind too, so a handle of another object is left alone.
    if (index_record_of(h)) mem::free(h);
}

}  // namespace vdb::index
