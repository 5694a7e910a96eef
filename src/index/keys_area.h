// Makes a work area the current one for the length of a scope, so that key
// expressions (whose fields bind to the current area) read that area's
// record. An area that is in no slot (a detached one being reopened) leaves
// the selection as it is.
#pragma once

#include <cstddef>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::index {

class AreaSelection {
public:
    AreaSelection(Environment &env, WorkArea *a)
        : env_(env), area_(env.current_area), handle_(env.current_area_handle) {
        if (!a || env.current() == a) return;
        for (size_t n = 0; n < env.area_handles.size(); ++n) {
            if (env.area_handles[n] && work_area_of(env.area_handles[n]) == a) {
                env.current_area = static_cast<int16_t>(n);
                env.current_area_handle = env.area_handles[n];
                changed_ = true;
                break;
            }
        }
    }
    ~AreaSelection() {
        if (!changed_) return;
        env_.current_area = area_;
        env_.current_area_handle = handle_;
    }
    AreaSelection(const AreaSelection &) = delete;
    AreaSelection &operator=(const AreaSelection &) = delete;

private:
    Environment &env_;
    int16_t area_;
    VDBHANDLE handle_;
    bool changed_ = false;
};

}  // namespace vdb::index
