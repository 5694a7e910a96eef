// Engine-internal entry points for code that evaluates expressions on its
// own behalf: index keys, filters and relations use the engine
// environment's parser environment (key expression mode, no variables).
#pragma once

#include <cstddef>
#include <cstdint>

#include "veldadb.h"

namespace vdb {
struct Environment;
}

namespace vdb::expr {

struct ParserEnv;

// The value a run delivered.
struct RunResult {
    char type = 'C';
    uint32_t length = 0;     // bytes of the value (elements for an array)
    int8_t decimals = 0;
};

// Compiles text with the parser environment (key expression mode for the
// engine's own one) into code[0 .. capacity). Returns 0 or the error code
// (reported under the compile function number); *code_length receives the
// code length including the final opcode 0.
int16_t compile_expression(ParserEnv &pe, const char *text, uint8_t *code, uint16_t capacity,
                           uint32_t *code_length, const char *name = nullptr);

// Runs code with the user record area set to the current area (user_record
// may be null) and copies the result's bytes to dest, at most dest_size
// bytes (memo fields loaded first; N and R as their stored bytes). Returns 0
// or the error code, reported under the execute function number. result, when
// given, describes the whole value (its length may exceed dest_size).
// env, when given, is the engine environment of pe (the one engine_parser_env
// gave it for), so that the run need not look it up.
int16_t run_into_buffer(ParserEnv &pe, const uint8_t *code, const void *user_record, void *dest,
                        size_t dest_size, RunResult *result = nullptr, Environment *env = nullptr);

// Runs a filter's code as run_into_buffer does (same frame, errors and
// result fields) and sets *accepted when the value is a logical true.
int16_t run_filter(ParserEnv &pe, const uint8_t *code, const void *user_record, bool *accepted,
                   Environment *env = nullptr);

// The engine environment's own parser environment (key expression mode, no
// variables), created on first use when the environment has none; null when
// it cannot be created.
ParserEnv *engine_parser_env(Environment &env);

// DBPARSEREXECUTE: runs code and delivers the result into out (at most
// out_size bytes, no terminator added). Returns 0, or after an error the
// error reporter's result for the execute function number.
int16_t execute(ParserEnv &pe, const uint8_t *code, void *user_record, char *out,
                uint16_t out_size);

// DBPARSEREXECUTE2: as execute; results of out_size bytes or more are
// delivered in a new block (handle in *handle_out, address in
// *pointer_out), pictures as a duplicated handle and OLE objects as clones.
int16_t execute2(ParserEnv &pe, const uint8_t *code, void *user_record, char *out,
                 uint16_t out_size, VDBHANDLE *handle_out, void **pointer_out);

// Stores code as the engine environment's `error code` and reports it under
// the execute function number; returns what the reporter returns.
int16_t report_execute_error(ParserEnv &pe, int16_t code);

inline constexpr int kExecuteFunction = 95;

}  // namespace vdb::expr
