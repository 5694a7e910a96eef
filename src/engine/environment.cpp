/*
 * Resolves handles to typed records through the memory layer, asking for the matching kind, and
 * finds an area either by the selected handle or by slot number.
 */
#include "engine/environment.h"

#include "engine/work_area.h"
#include "platform/memory.h"

namespace vdb {

Environment *environment_of(VDBHANDLE h) {
    return mem::object<Environment>(h, mem::Kind::Environment);
}

WorkArea *work_area_of(VDBHANDLE h) {
    return mem::object<WorkArea>(h, mem::Kind::WorkArea);
}

WorkArea *Environment::current() const {
    if (!current_area_handle) return nullptr;
    return work_area_of(current_area_handle);
}

WorkArea *Environment::area(int n) const {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (n < 0 || static_cast<size_t>(n) >= area_handles.size()) return nullptr;
    VDBHANDLE h = area_handles[static_cast<size_t>(n)];
    return h ? work_area_of(h) : nullptr;
}

}  // namespace vdb
