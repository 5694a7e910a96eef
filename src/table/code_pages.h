// The code page of a DBF table as its header names it: byte 29 of the
// header (the language driver) mapped to a code page number and the name
// under which converters know it, and back.
#pragma once

#include <cstdint>

namespace vdb::table {

struct CodePage {
    uint8_t language_driver;  // header byte 29
    uint16_t number;          // 437, 1252, 10000 (Macintosh Roman), ...
    const char *name;         // "cp437", "cp1252", "macintosh", ...
    bool written;             // the byte a new table of this code page gets
};

// The row of a header byte, or null when the byte names no code page (0
// means "not given").
const CodePage *code_page_of(uint8_t language_driver);
// The byte written for code page number, or 0 when none is known.
uint8_t language_driver_of(uint16_t number);

}  // namespace vdb::table
