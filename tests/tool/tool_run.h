// Runs the built tool for the end-to-end tests: a shell command in a
// scratch directory, its standard output and error together, its exit code.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/scratch_dir.h"

namespace vdb::test {

struct ToolOutput {
    int code = -1;    // the exit code, -1 when the command did not exit
    std::string out;  // standard output and error, in the order written
};

// `command` run by the shell in `dir`, its standard input from `input`
// (/dev/null when empty).
inline ToolOutput run_in(const ScratchDir &dir, const std::string &command, const std::string &input = "/dev/null") {
    const std::string out = dir / ".out";
    const std::string cmd = "cd '" + dir.path() + "' && " + command + " <'" + input + "' >'" + out + "' 2>&1";
    const int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(out)};
}

// The tool with `args` (a shell text) in `dir`.
inline ToolOutput run_tool(const ScratchDir &dir, const std::string &args, const std::string &input = "/dev/null") {
    return run_in(dir, "'" VDB_TOOL_PATH "' " + args, input);
}

}  // namespace vdb::test
