/*
 * Lets interpreter tests run without message boxes: the QuietUi constructor resets a shared
 * counter and installs two callbacks that count and answer at once, the destructor passes null to
 * VDBSETUI, and Parser's readers look into the environment behind the C handle.
 */
#include "runtime_support.h"

#include "expr/penv.h"

namespace rt {

int QuietUi::messages = 0;

namespace {
int16_t count_message(void *, uint16_t, const char *, const char *, uint16_t) {
    ++QuietUi::messages;
    return VDB_IDYES;
}
int16_t count_dialog(void *, uint16_t, const char *, const char *, const char *, int32_t,
                     const char *, int16_t) {
    ++QuietUi::messages;
    return VDB_DIALOG_CONTINUE;
}
}  // namespace

QuietUi::QuietUi() {
    messages = 0;
    VDBUI ui;
    // Callbacks not set below stay null.
    std::memset(&ui, 0, sizeof ui);
    ui.message_box = count_message;
    ui.compile_error_dialog = count_dialog;
    VDBSETUI(&ui);
}

QuietUi::~QuietUi() { VDBSETUI(nullptr); }

uint16_t Parser::depth() const {
    const vdb::expr::ParserEnv *pe = vdb::expr::from_c(env);
    return pe ? pe->stack_count : 0;
}

int Parser::abort_depth() const {
    const vdb::expr::ParserEnv *pe = vdb::expr::from_c(env);
    return pe ? pe->abort_depth : 0;
}

}  // namespace rt
