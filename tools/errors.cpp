// The one line on standard error that a failure of a command becomes.
#include <cstdio>
#include <string>
#include <vector>

#include "errors.h"
#include "terminal_ui.h"

namespace vdbtool {

// Runs a command and turns the four failure types into exit codes; other exceptions pass through
// to the caller. Standard output is flushed first in each case, so that the command's output comes
// before the messages.
int run_reporting_failures(Command run, const char *name, const std::vector<std::string> &args,
                           const Options &opt) {
    int code = kExitOk;
    try {
        code = run(args, opt);
    } catch (const UsageError &e) {
        std::fflush(stdout);
        flush_engine_messages();
        std::fprintf(stderr, "veldadb: %s (see veldadb %s --help)\n", e.message.c_str(), name);
        return kExitUsage;
    } catch (const InputError &e) {
        std::fflush(stdout);
        flush_engine_messages();
        std::fprintf(stderr, "veldadb: %s\n", e.message.c_str());
        return kExitUsage;
    } catch (const DataError &e) {
        std::fflush(stdout);
        flush_engine_messages();
        std::fprintf(stderr, "veldadb: %s\n", e.message.c_str());
        return kExitEngine;
    } catch (const EngineFailure &e) {
        // Pending engine messages are not flushed here, since with_engine_messages puts them into
        // the line itself.
        std::fflush(stdout);
        std::fprintf(stderr, "veldadb: %s\n", with_engine_messages(e.what).c_str());
        return kExitEngine;
    }
    // A command that returns normally, even with a nonzero code, still gets its pending messages
    // shown.
    std::fflush(stdout);
    flush_engine_messages();
    return code;
}

}  // namespace vdbtool
