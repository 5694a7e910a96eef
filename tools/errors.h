// How the tool fails: its exit codes, the failures a command throws, and
// the one line on standard error that each of them becomes.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"

namespace vdbtool {

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitEngine = 1;  // the engine reported an error, bad data, or check found damage
constexpr int kExitUsage = 2;   // bad usage, or input the table's code page cannot hold

// Bad usage; main prints the message and where to find the usage.
struct UsageError {
    std::string message;
};

// Input that the table's code page cannot hold (exit 2, no usage hint).
struct InputError {
    std::string message;
};

// Bad data in a file the tool reads, or a file it cannot read (exit 1).
struct DataError {
    std::string message;
};

// The engine reported an error; `what` names the file and the step, main
// adds the engine's own messages, all on one line.
struct EngineFailure {
    std::string what;
};

// A command of the tool: its arguments and the common options in, the exit
// code out.
using Command = int (*)(const std::vector<std::string> &args, const Options &opt);

// Runs the command `name`. A failure it throws is reported in one line on
// standard error, after what the command printed and the engine messages
// still pending, and becomes the exit code.
int run_reporting_failures(Command run, const char *name, const std::vector<std::string> &args,
                           const Options &opt);

}  // namespace vdbtool
