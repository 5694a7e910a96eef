// Error codes, the process-wide error context and the error reporter.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "engine/limits.h"
#include "veldadb.h"

namespace vdb {

struct Environment;

// Values the message templates' placeholders read (%D %I %F %S %T %L %W).
// Library-wide: one copy for all environments; set just before an error code
// is stored and kept until the next failure overwrites them.
struct ErrorContext {
    char file_name[kPathSize];    // %D
    char index_name[kPathSize];   // %I
    char field_name[16];          // %F (text 15)
    char detail[256];             // %S (text 255)
    char type_letter;             // %T
    int16_t number;               // %L
    uint16_t count;               // %W
};

ErrorContext &error_context();

// Setters cut the text to the field's size.
void set_error_file(const char *name);
// A failure in a file: %D is set to file (when code is not 0 and file is
// given) and code returned, for `return failure_in(name, code);`.
inline int16_t failure_in(const char *file, int16_t code) {
    if (code && file) set_error_file(file);
    return code;
}
void set_error_index(const char *name);
void set_error_field(const char *name);
void set_error_detail(const char *text);
void set_error_type(char letter);
void set_error_number(int16_t n);
void set_error_count(uint16_t n);

// Thrown by the reporter when the user abandons the operation and the host
// has registered a catch buffer. The export boundary catches it, leaves the
// environment unlocked and long-jumps into the host's buffer.
struct CatchTransfer {
    int16_t code;
    jmp_buf *target;
};

// An error raised inside the engine that unwinds to the nearest abort point
// (the expression engine's compile, execute and run-into-buffer).
struct EngineError {
    int16_t code;
};

// The error reporter. With an environment the code is its `error code`;
// without one it is `code_without_env` (64 unless a caller names another).
// Returns the code; may throw CatchTransfer.
int16_t report_error(Environment *env, int function_number, int16_t code_without_env = VDB_ERR_NO_TABLE);

// Stores code in env's `error code` and, when not 0, reports it. Returns code.
int16_t fail(Environment &env, int16_t code, int function_number);

// Builds the message box text for code and function number into out
// (at most size bytes, NUL included). Exposed for tests and the dialog.
void build_error_message(char *out, size_t size, int16_t code, int function_number);
// Appends the expanded template of code to out (the template expansion).
void expand_template(char *out, size_t size, int16_t code);

// The text of an error: the expanded template of code (lines separated by
// "\n", no final line break), or "Error n" for a code without template;
// empty for 0. Copies at most size - 1 bytes and a NUL into out (nothing
// when out is null or size is 0) and returns the length of the whole text.
size_t error_text(int16_t code, char *out, size_t size);

// The endless-lock message box (string 2000 + file name).
void show_lock_message(Environment *env, const char *file_name);

// Frees a global block whatever its lock count; when freeing fails, a
// message box names the caller's place number. Always returns 0.
int16_t release_block(VDBHANDLE h, int place);

// DISPLAYCOMPILEERROR: the compile-error dialog's procedure. Initialisation
// and the Yes (1) / No (2) buttons are handled (result 1); any other message
// gives 0.
int16_t compile_dialog_procedure(uint16_t window, uint16_t message, uint16_t wparam, int32_t lparam);

// The library's shared 4096-byte scratch text.
char *scratch_text();

// A damaged file was detected: in debug builds (and builds with assertions,
// engine/assert.h) the
// source file and line of the detection are kept, as SQLite's corruption
// reports do, so that a test or a debugger can tell which check fired. The
// code is returned unchanged; the message the host sees is the same.
struct DamagePlace {
    const char *file = nullptr;   // null: no damage noted since the last clear
    int line = 0;
    int16_t code = 0;
};
DamagePlace &damage_place();
int16_t note_damage(int16_t code, const char *file, int line);
#if defined(VDB_ASSERTIONS) || !defined(NDEBUG)
#define VDB_CORRUPT(code) ::vdb::note_damage((code), __FILE__, __LINE__)
#else
#define VDB_CORRUPT(code) (code)
#endif

// Where the compile-error dialog finds the compile's source text (of a
// parser environment), line and expression name. The compiler, which sits
// above the engine, installs them when it compiles; before any compile the
// dialog shows an empty source, line 0 and no name.
struct CompileDiagnostics {
    const char *(*source_text)(VDBHANDLE parser_env) = nullptr;
    int (*line)() = nullptr;
    const char *(*expression_name)() = nullptr;
};
CompileDiagnostics &compile_diagnostics();

}  // namespace vdb
