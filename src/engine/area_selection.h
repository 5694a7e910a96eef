// Selects a work area for the duration of a call that works on the current
// one, and restores the previous selection on every exit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/environment.h"

namespace vdb {

class AreaSelection {
public:
    // An area outside the environment's range leaves the selection as it is.
    AreaSelection(Environment *env, int area) : env_(env) {
        if (!env_) return;
        saved_area_ = env_->current_area;
        saved_handle_ = env_->current_area_handle;
        if (area >= 0 && static_cast<size_t>(area) < env_->area_handles.size()) {
            env_->current_area = static_cast<int16_t>(area);
            env_->current_area_handle = env_->area_handles[static_cast<size_t>(area)];
        }
    }
    ~AreaSelection() {
        if (!env_) return;
        env_->current_area = saved_area_;
        env_->current_area_handle = saved_handle_;
    }
    AreaSelection(const AreaSelection &) = delete;
    AreaSelection &operator=(const AreaSelection &) = delete;

private:
    Environment *env_;
    int16_t saved_area_ = 0;
    VDBHANDLE saved_handle_ = 0;
};

}  // namespace vdb
