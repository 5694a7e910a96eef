/*
 * Routes the engine's user interface calls to the table of functions the host installed, passing
 * along the host's context pointer. Each entry is checked on its own, so a host may fill in only
 * some of them. For a missing entry, dialogs print to stderr and return a fixed answer, while
 * progress, cursor and repaint calls do nothing visible.
 */
#include "platform/ui.h"

#include <cstdio>

namespace vdb::ui {
namespace {

// The UI table (library-wide data): a copy of the host's table, or all null.
VDBUI &table() {
    static VDBUI t{};
    return t;
}

// Sentinel token of the default progress window (paints nothing).
char default_progress_token;

}  // namespace

void install(const VDBUI *t) {
    // The structure is copied, so the caller's table need not outlive this call, but whatever its
    // context points to must.
    if (t) table() = *t;
    else table() = VDBUI{};
}

int16_t message_box(uint16_t owner, const char *text, const char *caption, uint16_t style) {
    VDBUI &t = table();
    if (t.message_box) return t.message_box(t.context, owner, text ? text : "", caption ? caption : "", style);
    std::fprintf(stderr, "[%s]\n%s\n", caption ? caption : "", text ? text : "");
    // Nobody is there to answer, so a yes/no box counts as yes and every other kind as OK. Only
    // the low four bits of style select the kind of buttons.
    return (style & 0x000F) == VDB_MB_YESNO ? VDB_IDYES : VDB_IDOK;
}

int16_t compile_error_dialog(uint16_t owner, const char *caption, const char *message,
                             const char *source, int32_t line, const char *expression_name,
                             int16_t code) {
    VDBUI &t = table();
    if (t.compile_error_dialog)
        return t.compile_error_dialog(t.context, owner, caption ? caption : "", message ? message : "",
                                      source ? source : "", line, expression_name ? expression_name : "",
                                      code);
    std::fprintf(stderr, "[%s]\nError # %d at line %d in expression %s:\n%s\n", caption ? caption : "",
                 code, static_cast<int>(line), expression_name ? expression_name : "", message ? message : "");
    return VDB_DIALOG_CONTINUE;
}

void *progress_create(uint16_t owner, const char *caption, const char *first_name,
                      const char *second_name, const char *message, int32_t total,
                      int16_t interactive) {
    VDBUI &t = table();
    if (t.progress_create)
        return t.progress_create(t.context, owner, caption ? caption : "", first_name ? first_name : "",
                                 second_name ? second_name : "", message ? message : "", total,
                                 interactive);
    // The address serves only as a mark. The other progress functions compare against it, so a
    // token made here is never handed to a host function, even if a table is installed before the
    // window is destroyed.
    return &default_progress_token;
}

void progress_paint(void *token, int32_t painted, int32_t bar_width) {
    VDBUI &t = table();
    if (t.progress_paint && token != &default_progress_token) t.progress_paint(t.context, token, painted, bar_width);
}

void progress_reset(void *token, const char *message, int32_t total) {
    VDBUI &t = table();
    if (t.progress_reset && token != &default_progress_token)
        t.progress_reset(t.context, token, message ? message : "", total);
}

bool progress_poll(void *token) {
    VDBUI &t = table();
    // Any nonzero answer from the host becomes true; the default window always answers false.
    if (t.progress_poll && token != &default_progress_token) return t.progress_poll(t.context, token) != 0;
    return false;
}

void progress_destroy(void *token) {
    VDBUI &t = table();
    if (t.progress_destroy && token != &default_progress_token) t.progress_destroy(t.context, token);
}

void wait_cursor(bool on) {
    VDBUI &t = table();
    if (t.wait_cursor) t.wait_cursor(t.context, on ? 1 : 0);
}

void repaint(uint16_t window) {
    VDBUI &t = table();
    if (t.repaint) t.repaint(t.context, window);
}

}  // namespace vdb::ui
