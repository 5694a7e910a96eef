// The tool's help texts in other forms: a manual page (roff) and a bash
// completion script, both made from the same texts as `veldadb --help` and
// `veldadb COMMAND --help`, so that they never say something else.
#pragma once

#include <string>
#include <vector>

namespace vdbtool {

struct CommandHelp {
    const char *name;
    const char *usage;    // "list TABLE [--index FILE] ...", continuation lines indented
    const char *help;     // the description, lines of at most 90 characters
    const char *example;  // one command line
};

struct ToolHelp {
    const char *version;
    const char *options;  // the "Options:" lines of the usage: "  --raw   text"
    const char *notes;    // the paragraphs after them (code pages, exit codes)
    std::vector<CommandHelp> commands;
};

// The manual page veldadb(1) in roff (man macros).
std::string man_page(const ToolHelp &help);

// A bash completion script: commands, each command's options, and for the
// arguments table files (*.dbf), index files (*.ntx after --index and after
// the table of index, reindex, check and repair), scripts (*.prg for run)
// and other file names.
std::string bash_completion(const ToolHelp &help);

// The options a usage text names ("--index", "--csv", ...), in order, each
// once; `with_value` receives those that are followed by a value ("--index
// FILE") and not by a bracket or a bar.
std::vector<std::string> usage_options(const std::string &usage, std::vector<std::string> *with_value = nullptr);

}  // namespace vdbtool
