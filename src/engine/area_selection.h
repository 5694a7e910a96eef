// The one guard of the area selection: makes a work area the current one for
// the length of a scope and restores the previous selection on every exit
// (a catch transfer included). Used wherever the engine works on an area
// other than the selected one: key expressions and field reads that bind to
// the current area, closing and resetting every area in turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb {

// Selects slot n: `current area` = n, `current area handle` = its handle (0
// for a free slot or one outside the environment's range).
inline void select_slot(Environment &env, int n) {
    env.current_area = static_cast<int16_t>(n);
    env.current_area_handle = (n >= 0 && static_cast<size_t>(n) < env.area_handles.size())
                                  ? env.area_handles[static_cast<size_t>(n)]
                                  : 0;
}

class AreaSelection {
public:
    // Keeps the selection as it is and restores it at the end of the scope
    // (for code that selects slot after slot itself).
    explicit AreaSelection(Environment &env) : env_(&env), saved_(env.current_area), restore_(true) {}

    // Selects slot n. A slot outside the environment's range (or a null
    // environment) leaves the selection as it is and restores nothing.
    AreaSelection(Environment *env, int n) : env_(env) {
        if (!env_ || n < 0 || static_cast<size_t>(n) >= env_->area_handles.size()) return;
        saved_ = env_->current_area;
        restore_ = true;
        select_slot(*env_, n);
    }
    AreaSelection(Environment &env, int n) : AreaSelection(&env, n) {}

    // Selects the slot that holds area a. An area already current, or in no
    // slot (a detached one being reopened), leaves the selection as it is.
    AreaSelection(Environment &env, const WorkArea *a) : env_(&env) {
        if (!a || env.current() == a) return;
        for (size_t n = 0; n < env.area_handles.size(); ++n) {
            if (env.area_handles[n] && work_area_of(env.area_handles[n]) == a) {
                saved_ = env.current_area;
                restore_ = true;
                select_slot(env, static_cast<int>(n));
                return;
            }
        }
    }

    // The slot's handle is read again on restore: a scope that closed the
    // area of the saved slot leaves that slot free, not a stale handle.
    ~AreaSelection() {
        if (restore_) select_slot(*env_, saved_);
    }
    AreaSelection(const AreaSelection &) = delete;
    AreaSelection &operator=(const AreaSelection &) = delete;

private:
    Environment *env_;
    int16_t saved_ = 0;
    bool restore_ = false;
};

}  // namespace vdb
