// Services the built-ins take from other subsystems that have no header of
// their own yet. Each has a weak default in misc_builtins.cpp that the
// provider's definition replaces.
#pragma once

#include <cstdint>

namespace vdb {

// The clipboard format number registered for "Rich Text Format" when the
// library was loaded. Registered formats are numbered from 0xC000 up; the
// default answers the first registered number.
uint16_t rich_text_clipboard_format();

}  // namespace vdb
