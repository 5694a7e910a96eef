// The parser environment record: the whole context of the expression engine
// (compile state, value stack, scratch area, variables, host callbacks).
// It lives behind a handle of kind mem::Kind::ParserEnv; the C exports take
// the pointer DBPARSERLOCKENV returns.
#pragma once

#include <cstdint>
#include <vector>

#include "expr/compile_state.h"
#include "expr/machine.h"
#include "platform/memory.h"
#include "veldadb.h"

// The C-visible type of a locked parser environment; a ParserEnv derives
// from it so that the pointer the host holds converts back safely.
struct VDBParserEnvRec {};

namespace vdb::expr {

inline constexpr uint32_t kParserEnvMagic = 0x56504556u;  // marks a live record

struct ParserEnv : VDBParserEnvRec, Machine {
    uint32_t magic = kParserEnvMagic;
    VDBHANDLE self_handle = 0;                 // the handle this record lives behind
    int16_t key_expression_mode = 0;           // third argument of DBPARSERALLOCENVDLL
    VDBPARSERRESOLVER function_resolver = nullptr;
    VDBPARSERHANDLER function_handler = nullptr;
    VDBPARSERUSERREF user_reference = nullptr;
    VDBPARSERUSERASSIGN user_assign = nullptr;
    int env_locks = 0;                         // DBPARSERLOCKENV pins not yet released
    // The areas each DBPARSERLOCKENV pinned, newest last; DBPARSERUNLOCKENV
    // unpins exactly those of its lock.
    std::vector<std::vector<VDBHANDLE>> pinned_areas;
    CompileState compile;                      // compiler and tokenizer state

    ~ParserEnv();
};

// The parser environment behind a handle, or null (inline: the filter path
// asks for it for every record).
inline ParserEnv *parser_env_of(VDBHANDLE h) {
    return h ? mem::object<ParserEnv>(h, mem::Kind::ParserEnv) : nullptr;
}

// The record behind a pointer from DBPARSERLOCKENV, or null.
inline ParserEnv *from_c(VDBPARSERENV *p) {
    if (!p) return nullptr;
    ParserEnv *pe = static_cast<ParserEnv *>(p);
    return pe->magic == kParserEnvMagic ? pe : nullptr;
}
inline VDBPARSERENV *to_c(ParserEnv *p) { return p; }

// Creates a parser environment; 0 when out of memory. A capacity above
// kMaxVariables is cut to it.
VDBHANDLE alloc_parser_env(VDBHANDLE engine, uint16_t variables, int16_t key_mode,
                           VDBPARSERRESOLVER resolver, VDBPARSERHANDLER handler);

// The engine environment's own parser environment, which compiles index
// keys, filters and relations (key mode on). Its code may come from files
// (the key expression in an NTX header), so its declared functions never
// load a library: such calls yield 0. 0 when out of memory.
VDBHANDLE alloc_engine_parser_env(VDBHANDLE engine);

// Frees the record with its variables, defines, declares and stack items.
void free_parser_env(VDBHANDLE h);

// Locks the record and pins the record buffers of every open area of the
// engine environment; null for a bad handle.
ParserEnv *lock_parser_env(VDBHANDLE h);
// Unpins what the matching lock pinned and releases the lock.
void unlock_parser_env(VDBHANDLE h);

// Empties the stack releasing every item, sets scratch fill and mark to 0,
// clears key expression mode, strips stale pins from variable blocks and
// fully unlocks the record.
void reset_parser_env(VDBHANDLE h);

}  // namespace vdb::expr
