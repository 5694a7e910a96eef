// The progress window of long operations: the progress record and its
// arithmetic (bar width, units per step, step counting, painted length).
// Drawing and the Cancel button belong to the installed user interface.
#pragma once

#include <cstdint>

#include "veldadb.h"

namespace vdb::progress {

// Width of the bar in units; the interface is told the painted length
// against it.
inline constexpr int32_t kBarWidth = VDB_PROGRESS_BAR_WIDTH;
inline constexpr int32_t kBarHeight = 16;
inline constexpr uint32_t kRecordMagic = 0x474E5552u;  // "RUNG"

// The progress record: a zero-filled block of at least 64 bytes, handed to
// the caller locked; its handle names the dialog and the bar control.
struct Record {
    uint32_t magic;
    VDBHANDLE environment;   // environment handle given at creation
    VDBHANDLE own_handle;    // handle of this block
    uint16_t owner;          // owner window
    int16_t step;            // repaint every step calls
    void *dialog;            // the interface's token for the window
    int32_t bar_width;
    int32_t bar_height;
    double units_per_step;   // bar width / total (1 when total <= 0)
    double position;         // current bar length
    int32_t painted;         // bar length last painted
    int16_t counter;         // calls since the last repaint
    int16_t cancelled;       // 1 after the user pressed Cancel
    int16_t interactive;
    VDBHANDLE bld;           // the dialog's "BLD" property: this record's handle
};

Record *create(VDBHANDLE env, uint16_t owner, int32_t total, int16_t step, const char *caption,
               const char *first, const char *second, const char *message, int16_t interactive);
int16_t go(Record *r);
int16_t end(Record *r);
int16_t reset(Record *r, int32_t total, const char *message);
int16_t aborted(Record *r);
void destroy(Record *r);
int16_t dialog_proc(uint32_t dialog, uint16_t message, uint16_t wparam, int32_t lparam);
int32_t bar_proc(uint32_t window, uint16_t message, uint16_t wparam, int32_t lparam);

// Owns a progress record for a scope: destroyed (if made) when it ends.
struct Window {
    Record *record = nullptr;
    Window() = default;
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
    ~Window() {
        if (record) destroy(record);
    }
};

// The record behind a host pointer or a window (its handle), or null.
Record *from_pointer(void *p);
Record *from_window(uint32_t window);

}  // namespace vdb::progress
