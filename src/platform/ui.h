// Engine-side calls into the user interface table the host installed with
// VDBSETUI, or into the default non-interactive implementation.
#pragma once

#include <cstdint>

#include "veldadb.h"

namespace vdb::ui {

int16_t message_box(uint16_t owner, const char *text, const char *caption, uint16_t style);
int16_t compile_error_dialog(uint16_t owner, const char *caption, const char *message,
                             const char *source, int32_t line, const char *expression_name,
                             int16_t code);
void *progress_create(uint16_t owner, const char *caption, const char *first_name,
                      const char *second_name, const char *message, int32_t total,
                      int16_t interactive);
void progress_paint(void *token, int32_t painted, int32_t bar_width);
void progress_reset(void *token, const char *message, int32_t total);
bool progress_poll(void *token);
void progress_destroy(void *token);
void wait_cursor(bool on);
void repaint(uint16_t window);

// Installs a table (copied); null restores the default.
void install(const VDBUI *table);

}  // namespace vdb::ui
