// The progress window: record, arithmetic and the calls into the interface.
#include "engine/progress.h"

#include <cstring>

#include "engine/area_selection.h"
#include "engine/environment.h"
#include "platform/memory.h"
#include "platform/ui.h"

namespace vdb::progress {

namespace {

// The interface may decline a window (null token): the record still counts,
// but nothing is drawn or asked.
void paint(Record *r, int32_t length) {
    if (r->dialog) ui::progress_paint(r->dialog, length, r->bar_width);
}

double units_for(int32_t total, int32_t width) {
    return total > 0 ? static_cast<double>(width) / static_cast<double>(total) : 1.0;
}

}  // namespace

Record *from_window(uint32_t window) {
    if (!window) return nullptr;
    void *p = mem::address(window);
    if (!p || mem::kind(window) != mem::Kind::Bytes || mem::size(window) < sizeof(Record))
        return nullptr;
    Record *r = static_cast<Record *>(p);
    return r->magic == kRecordMagic && r->own_handle == window ? r : nullptr;
}

Record *from_pointer(void *p) {
    if (!p) return nullptr;
    Record *r = static_cast<Record *>(p);
    // Only a pointer this library handed out passes: its block must be the
    // one its handle names.
    if (!mem::valid(r->own_handle) || mem::address(r->own_handle) != p) return nullptr;
    return r->magic == kRecordMagic ? r : nullptr;
}

Record *create(VDBHANDLE env, uint16_t owner, int32_t total, int16_t step, const char *caption,
               const char *first, const char *second, const char *message, int16_t interactive) {
    if (step == 0) return nullptr;
    const size_t size = sizeof(Record) < 64 ? 64 : sizeof(Record);
    VDBHANDLE h = mem::alloc(size);
    if (!h) return nullptr;
    Record *r = static_cast<Record *>(mem::lock(h));
    if (!r) {
        mem::free(h);
        return nullptr;
    }
    r->magic = kRecordMagic;
    r->environment = env;
    r->own_handle = h;
    r->owner = owner;
    r->step = step;
    r->interactive = interactive ? 1 : 0;
    r->dialog = ui::progress_create(owner, caption, first ? first : "", second ? second : "",
                                    message ? message : "", total, r->interactive);
    dialog_proc(h, VDB_WM_INITDIALOG, 0, static_cast<int32_t>(h));
    r->bar_width = kBarWidth;
    r->bar_height = kBarHeight;
    r->units_per_step = units_for(total, r->bar_width);
    return r;
}

int16_t go(Record *r) {
    if (!r) return 1;
    if (r->interactive) {
        // The interface may run the host's handlers, which may select
        // another area: the selection is kept as it was.
        auto poll = [&] {
            if (r->dialog && ui::progress_poll(r->dialog))
                dialog_proc(r->own_handle, VDB_WM_COMMAND, VDB_IDCANCEL, 0);
        };
        if (Environment *env = environment_of(r->environment)) {
            AreaSelection keep(*env);
            poll();
        } else {
            poll();
        }
    }
    r->position += r->units_per_step;
    if (r->position > r->bar_width) r->position = r->bar_width;
    if (++r->counter >= r->step) {
        // The small allowance keeps sums like 100 x 0.1 from landing just
        // below the whole unit they stand for.
        const int32_t now = static_cast<int32_t>(r->position + 1e-9);
        if (now != r->painted) paint(r, now);
        r->painted = now;
        r->counter = 0;
    }
    return r->cancelled;
}

int16_t end(Record *r) {
    if (!r) return 0;
    if (r->step && r->painted < r->bar_width) paint(r, r->bar_width);
    r->counter = 0;
    r->position = 0;
    r->painted = 0;
    return 0;
}

int16_t reset(Record *r, int32_t total, const char *message) {
    if (!r) return 0;
    if (r->dialog) ui::progress_reset(r->dialog, message ? message : "", total);
    r->units_per_step = units_for(total, r->bar_width);
    paint(r, 0);
    r->counter = 0;
    r->position = 0;
    r->painted = 0;
    return 0;
}

int16_t aborted(Record *r) { return r ? r->cancelled : 1; }

void destroy(Record *r) {
    if (!r) return;
    r->bld = 0;
    if (r->dialog) ui::progress_destroy(r->dialog);
    const VDBHANDLE h = r->own_handle;
    r->magic = 0;
    mem::release(h, 0);
}

int16_t dialog_proc(uint32_t dialog, uint16_t message, uint16_t wparam, int32_t lparam) {
    Record *r = from_window(dialog);
    if (!r) return 0;
    if (message == VDB_WM_INITDIALOG) {
        r->bld = static_cast<VDBHANDLE>(lparam);
        return 1;
    }
    if (message == VDB_WM_COMMAND && wparam == VDB_IDCANCEL) {
        r->cancelled = 1;
        return 1;
    }
    return 0;
}

int32_t bar_proc(uint32_t window, uint16_t message, uint16_t, int32_t) {
    Record *r = from_window(window);
    if (message == VDB_WM_PAINT && r && r->bld) {
        // The whole control is repainted: the bar up to the last painted length.
        paint(r, r->painted);
        return 0;
    }
    // The bar control has no other behaviour of its own.
    return 0;
}

}  // namespace vdb::progress
