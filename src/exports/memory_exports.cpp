// Host access to the engine's global memory blocks.
#include "exports/frame.h"
#include "platform/memory.h"

extern "C" {

VDB_API VDBHANDLE VDBGLOBALALLOC(uint32_t size) {
    return vdb::exports::guarded<VDBHANDLE>(0, [&] { return vdb::mem::alloc(size); });
}

VDB_API void *VDBGLOBALLOCK(VDBHANDLE handle) {
    if (vdb::mem::kind(handle) != vdb::mem::Kind::Bytes) return nullptr;
    return vdb::mem::lock(handle);
}

VDB_API int16_t VDBGLOBALUNLOCK(VDBHANDLE handle) {
    vdb::mem::unlock(handle);
    int n = vdb::mem::lock_count(handle);
    return static_cast<int16_t>(n > 0 ? n : 0);
}

// Returns 0 on success and the handle itself when it could not be freed.
VDB_API VDBHANDLE VDBGLOBALFREE(VDBHANDLE handle) {
    if (vdb::mem::kind(handle) != vdb::mem::Kind::Bytes) return handle;
    return vdb::mem::free(handle) ? 0 : handle;
}

VDB_API uint32_t VDBGLOBALSIZE(VDBHANDLE handle) {
    if (vdb::mem::kind(handle) != vdb::mem::Kind::Bytes) return 0;
    return static_cast<uint32_t>(vdb::mem::size(handle));
}

}
