// The terminal user interface installed with VDBSETUI. Engine messages are
// kept, one line each, until a failure takes them or the command ends.
#pragma once

#include <cstddef>
#include <string>

namespace vdbtool {

void install_terminal_ui();
int engine_messages_shown();
std::string take_engine_messages();
void flush_engine_messages();
// `what` with the engine messages taken after it: "WHAT: MESSAGES", or
// WHAT alone when there are none.
std::string with_engine_messages(const std::string &what);
// The tool put `length` bytes of its own before the source it compiles;
// compile errors show the source line without them.
void set_source_prefix(size_t length);

}  // namespace vdbtool
