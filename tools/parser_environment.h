// A parser environment of the engine, allocated and locked for the lifetime
// of the object and reset, unlocked and freed with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "veldadb.h"

namespace vdbtool {

class ParserEnvironment {
public:
    // Throws EngineFailure when the environment cannot be made.
    ParserEnvironment(VDBHANDLE engine, uint16_t variables, VDBPARSERRESOLVER resolver = nullptr,
                      VDBPARSERHANDLER handler = nullptr);
    // The engine environment's own parser environment, in which the engine
    // compiles filters, relations and index keys: it never loads a library
    // (a foreign call gives 0). Locked for the lifetime of the object, and
    // neither reset nor freed with it.
    struct EnginesOwn {};
    ParserEnvironment(VDBHANDLE engine, EnginesOwn);
    ~ParserEnvironment();
    ParserEnvironment(const ParserEnvironment &) = delete;
    ParserEnvironment &operator=(const ParserEnvironment &) = delete;

    VDBHANDLE handle() const { return handle_; }
    VDBPARSERENV *env() const { return env_; }

    // Compiles the text into `code` (as long as the caller made it); `rest`
    // is the text the compiler left. The engine's result code.
    int16_t compile(const std::string &text, const char *name, std::vector<uint8_t> &code, std::string &rest);

private:
    VDBHANDLE handle_ = 0;
    VDBPARSERENV *env_ = nullptr;
    bool borrowed_ = false;
};

// True when an expression typed on the command line declares a foreign
// function (#DECLARE, in any case): such expressions are refused, as the
// tool never loads a library for them.
bool declares_foreign_function(const std::string &text);

}  // namespace vdbtool
