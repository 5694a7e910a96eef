// The code page of the current table: which one it is, where the choice
// came from, and the conversions between it and the terminal's UTF-8.
#pragma once

#include <string>

#include "arguments.h"
#include "text_codec.h"

namespace vdbtool {

// The code page in which the tool shows and takes the texts of the current
// table (Windows-1252 until a table is opened).
const Codec &text_codec();
// Where the current code page came from, for info ("--encoding", "t.cpg",
// "language driver 0x26", "default").
const std::string &text_codec_source();
// Chooses the code page for a table: --encoding, else a .cpg file beside
// it, else the language-driver byte of its header, else Windows-1252.
void choose_text_codec(const std::string &table_path, int language_driver, const Options &opt);

// Engine text (in the table's code page) for the terminal.
std::string to_terminal(const std::string &engine_text, const Options &opt);
// Input from the command line or a file, converted to the table's code
// page; a character it cannot hold is an InputError.
std::string from_terminal(const std::string &text, const char *what);

}  // namespace vdbtool
