// The veldadb command-line host: shared pieces of the commands.
//
// The tool is an ordinary host of the engine: it links libveldadb.so and
// uses nothing but the exports declared in veldadb.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "veldadb.h"

namespace vdbtool {

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitEngine = 1;  // the engine reported an error (or check found damage)
constexpr int kExitUsage = 2;   // bad usage

// Options common to every command.
struct Options {
    bool raw = false;  // print table bytes as stored instead of converting to UTF-8
};

// Thrown by commands for bad usage; main prints the message and the usage hint.
struct UsageError {
    std::string message;
};

// Thrown when the engine reported an error; the message was already shown
// through the terminal interface, `what` adds the tool's own context.
struct EngineFailure {
    std::string what;
};

// Output in the terminal's character set (UTF-8 unless --raw).
std::string to_terminal(const std::string &engine_text, const Options &opt);
// Input from the command line or a script file, converted to Windows-1252;
// a character without a Windows-1252 form is a usage error.
std::string from_terminal(const std::string &text, const char *what);

// The terminal user interface installed with VDBSETUI.
void install_terminal_ui();
// Number of error messages the engine has shown since the start.
int engine_messages_shown();
// The tool put `length` bytes of its own before the source it compiles;
// compile errors show the source line without them.
void set_source_prefix(size_t length);

// One engine environment for the duration of a command.
class Session {
public:
    explicit Session(int16_t areas = 8);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    VDBHANDLE env() const { return env_; }
    // Opens a table into the current area; throws EngineFailure.
    void use(const std::string &table);
    // Opens the given indexes on the current area (first controls).
    void use_indexes(const std::vector<std::string> &indexes);
    // Throws EngineFailure when code is not 0.
    void check(int16_t code, const std::string &what) const;

private:
    VDBHANDLE env_ = 0;
};

// Field description of the current area.
struct FieldInfo {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
};
std::vector<FieldInfo> current_fields(VDBHANDLE env);

// Text value of a field of the current record, as a person reads it
// (trimmed, dates as YYYY-MM-DD, logicals as T/F, memo texts in full).
std::string field_text(VDBHANDLE env, int field, const FieldInfo &info);

// Commands. Each returns the exit code.
int cmd_run(const std::vector<std::string> &args, const Options &opt);
int cmd_eval(const std::vector<std::string> &args, const Options &opt);
int cmd_info(const std::vector<std::string> &args, const Options &opt);
int cmd_list(const std::vector<std::string> &args, const Options &opt);
int cmd_create(const std::vector<std::string> &args, const Options &opt);
int cmd_append(const std::vector<std::string> &args, const Options &opt);
int cmd_index(const std::vector<std::string> &args, const Options &opt);
int cmd_reindex(const std::vector<std::string> &args, const Options &opt);
int cmd_check(const std::vector<std::string> &args, const Options &opt);

// Splits "A,B,C" at commas, dropping empty parts.
std::vector<std::string> split_list(const std::string &text);

}  // namespace vdbtool
