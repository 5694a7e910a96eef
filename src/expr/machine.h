// The interpreter state that opcode and built-in handlers work on: the value
// stack, the scratch area for temporaries, the variable table and the run
// fields. A ParserEnv (penv.h) is a Machine plus the compile side and the host
// callbacks.
//
// Handler contract (built-ins, opcodes):
//   1. pop the arguments, last argument first: pop(), pop_type(letter) (507 on
//      another type), or the typed helpers pop_number(), pop_integer(),
//      pop_logical(), pop_text();
//   2. compute;
//   3. push exactly one result: push_number(value, decimals),
//      push_logical(flag), push_temp(type, bytes, length, decimals), or an item
//      made with make_temp() and filled in place, then push(item);
//   4. release every popped item that is not pushed back: release(item).
//   A handler that narrows or relabels a value (substrings, trims) may push
//   the popped item back with a changed type, data or length; the item keeps
//   its storage.
//   Errors: set the error context (set_error_field, ...) and call raise(code);
//   it throws EngineError{code}, which unwinds to the innermost abort point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/environment.h"
#include "engine/error.h"
#include "veldadb/errors.h"
#include "veldadb.h"

namespace vdb {
struct Environment;
struct WorkArea;
}  // namespace vdb

namespace vdb::expr {

struct ParserEnv;

using Item = VDBSTACKITEM;
using ValueCell = VDBVALUECELL;

inline constexpr int kStackSize = 128;
inline constexpr uint16_t kScratchSize = 256;
inline constexpr size_t kVarNameSize = 33;      // 32 characters and a NUL
inline constexpr uint16_t kMaxVariables = 1375; // the record stays within 64 KB
// Nesting bound for runs inside runs (FUNCTION calls, built-ins and host
// callbacks that run code). Deeper nesting raises 514 instead of exhausting
// the machine stack.
inline constexpr int kRunDepthLimit = 200;

inline constexpr int16_t kSourceVariable = VDB_SOURCE_VARIABLE;
inline constexpr int16_t kSourceCode = VDB_SOURCE_CODE;
inline constexpr int16_t kSourceScratch = VDB_SOURCE_SCRATCH;
inline constexpr int16_t kSourceBlock = VDB_SOURCE_BLOCK;

// One entry of the variable table.
struct Variable {
    char name[kVarNameSize] = {};
    ValueCell value = {};
};

struct Machine {
    Machine() = default;
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // ---- state -----------------------------------------------------------
    VDBHANDLE environment_handle = 0;         // the engine environment whose areas are used
    uint16_t stack_count = 0;
    Item stack[kStackSize] = {};
    uint8_t scratch[kScratchSize] = {};
    uint16_t scratch_fill = 0;
    uint16_t scratch_mark = 0;

    const uint8_t *ip = nullptr;              // instruction pointer while running
    uint8_t *user_record = nullptr;           // host record of the current execute
    int16_t user_record_area = -1;            // area the user record stands for, -1 = none
    int abort_depth = 0;                      // active abort points (compile, execute, ...)
    int run_depth = 0;                        // nested runs in progress

    // While an engine-internal run is in progress (run into buffer: keys,
    // filters, relations), the engine environment found once for the run;
    // null otherwise, and every access looks the environment up again.
    Environment *bound_environment = nullptr;
    // The work area last found through a slot, known by its handle: a slot
    // only ever holds the handle of a live area (a close empties the slot
    // before the area goes), so the same handle in the slot is the same
    // area. Used while an environment is bound.
    mutable VDBHANDLE cached_area_handle = 0;
    mutable WorkArea *cached_area = nullptr;
    VDBHANDLE held_code_handle = 0;
    const uint8_t *held_code_address = nullptr;

    char result_type = 'C';                   // last value delivered to the host
    uint32_t result_length = 0;
    int8_t result_decimals = 0;
    int16_t result_picture_kind = 0;

    uint16_t variable_capacity = 0;
    std::vector<Variable> variables;          // size() is the variable count
    // Value blocks whose owner let go of them while stack items still pin
    // them; freed when the last pin goes (keeps such items valid).
    std::vector<VDBHANDLE> orphan_blocks;

    // ---- context ---------------------------------------------------------
    ParserEnv &penv();
    Environment *environment() const {        // null when the engine environment is gone
        return bound_environment ? bound_environment : find_environment();
    }
    WorkArea *area(int n) const;              // 0-based area holding a table, or null
    // The area in slot n of env (null for a free slot or one out of range),
    // through the remembered area when the slot holds its handle.
    WorkArea *area_in(const Environment &env, int n) const;
    // The remembered area when slot n of env still holds its handle (the
    // one check every fast path makes), else null: no lookup is made.
    WorkArea *remembered_area(const Environment &env, int n) const {
        if (n < 0 || static_cast<size_t>(n) >= env.area_handles.size() || !cached_area_handle) return nullptr;
        return env.area_handles[static_cast<size_t>(n)] == cached_area_handle ? cached_area : nullptr;
    }
    // The address of a code block whose handle the caller keeps alive (an
    // area's filter code: its owner empties or replaces the handle when it
    // frees the block, and never resizes it); remembered for the last one.
    const uint8_t *held_code(VDBHANDLE h) {
        if (h != held_code_handle) {
            held_code_address = static_cast<const uint8_t *>(find_address(h));
            held_code_handle = held_code_address ? h : 0;
        }
        return held_code_address;
    }
    WorkArea *current_area() const;
    int current_area_number() const;          // 0-based, -1 without an environment

    // ---- errors ----------------------------------------------------------
    [[noreturn]] void raise(int16_t code);

    // ---- stack -----------------------------------------------------------
    // push and pop are inline: they run several times for every operator of
    // every record a filter tests.
    void push(const Item &item) {             // 514 when full
        if (stack_count >= kStackSize) [[unlikely]] stack_full();
        stack[stack_count++] = item;
    }
    Item pop() {                              // 506 when empty
        if (stack_count == 0) [[unlikely]] raise(VDB_ERR_STACK_EMPTY);
        return stack[--stack_count];
    }
    Item pop_type(char type);                 // pops, then 507 when the type differs
    Item &peek(int n = 1);                    // n-th from the top (1 = top); 506 beyond
    void drop(int n);                         // removes n items, releasing nothing

    // ---- typed access ----------------------------------------------------
    double number(const Item &item) {         // R or N; 507 otherwise
        if (item.type == 'R' && item.data && item.length >= sizeof(double)) [[likely]] {
            double d;
            std::memcpy(&d, item.data, sizeof d);
            return d;
        }
        return number_slow(item);
    }
    int32_t integer(const Item &item);        // number truncated toward zero
    bool logical(const Item &item) {          // L only; 507 otherwise
        if (item.type != 'L') [[unlikely]] raise(VDB_ERR_TYPE_MISMATCH);
        return item.length > 0 && item.data && *item.data == 'T';
    }
    double pop_number(int8_t *decimals = nullptr);
    int32_t pop_integer();
    bool pop_logical();
    Item pop_text();                          // C, or M loaded; 507 otherwise

    // ---- results ---------------------------------------------------------
    void push_number(double value, int decimals) {
        Item it = make_temp('R', sizeof value, decimals);
        std::memcpy(it.data, &value, sizeof value);
        push_owned(it);
    }
    void push_logical(bool flag) {
        Item it = make_temp('L', 1, 0);
        *it.data = flag ? 'T' : 'F';
        push_owned(it);
    }
    void push_temp(char type, const void *data, uint32_t length, int decimals);
    void push_empty();                        // empty C constant
    // An item of the given type with `length` bytes of fresh storage
    // (scratch area or own block; 47 when out of memory), not yet pushed.
    Item make_temp(char type, uint32_t length, int decimals) {
        if (length && static_cast<uint32_t>(scratch_fill) + length <= kScratchSize) [[likely]] {
            Item it{};
            it.type = type;
            it.length = length;
            it.decimals = static_cast<int8_t>(decimals < -128 ? -128 : (decimals > 127 ? 127 : decimals));
            it.source = kSourceScratch;
            it.data = reinterpret_cast<char *>(scratch) + scratch_fill;
            scratch_fill = static_cast<uint16_t>(scratch_fill + length);
            return it;
        }
        return make_temp_slow(type, length, decimals);
    }
    // Temporary space: pointer to `bytes` bytes; source and handle describe it.
    char *add_temp(uint32_t bytes, int16_t *source, VDBHANDLE *handle);
    // Releases what a popped item owns (own blocks, pictures, element pins).
    // Items that own nothing (constants, field references, scratch values
    // other than pictures) are only marked as released, inline.
    void release(Item &item) {
        if (!owns_nothing(item)) [[unlikely]] {
            release_owned(item);
            return;
        }
        item.handle = 0;
        item.source = kSourceCode;
    }

    // ---- values ----------------------------------------------------------
    void load_memo(Item &item);               // memo/picture/OLE field reference loaded in place
    Item field_item(int area, int field);     // a field reference item (66/522 checked by callers)
    void push_field(int area, int field);
    void fill_field_item(Item &it, int area, int field);

    // ---- variables -------------------------------------------------------
    int seek_var(const char *name) const;     // newest match or -1
    int add_var(const char *name, char type, const void *data, uint32_t length, int decimals);
    void delete_var(int index);
    void free_vars();
    // Stores a value in variable `index`, or, when array is not 0, in
    // element `index` of that array block (522 outside it).
    void update_var(uint16_t index, VDBHANDLE array, char type, const void *data,
                    uint32_t length, int decimals, char **data_out, VDBHANDLE *handle_out);
    // The array block that a 32-bit variable reference names in its high 16
    // bits: handles are wider than 16 bits here, so the high half holds the
    // low 16 bits of the handle, matched against the arrays the variables
    // hold (nested ones included). 0 when none matches.
    VDBHANDLE array_of_reference(uint16_t high) const;
    // An owned copy of a value (arrays deep-copied); 47 when out of memory.
    void dup_value(char type, uint32_t length, const void *data, char **data_out,
                   VDBHANDLE *handle_out);
    void free_value(char type, void *data, uint32_t length, VDBHANDLE handle);
    // Gives up an owner's pin on a value block: freed at once unless stack
    // items still pin it.
    void drop_block(VDBHANDLE handle);
    void unpin_block(VDBHANDLE handle);
    void free_orphans();
    Item variable_item(int index);            // reference item to a variable

    // ---- running ---------------------------------------------------------
    // Runs code until its opcode 0 (a nested run: no abort point of its own).
    void run(const uint8_t *code);

    // Items that own nothing: releasing them only marks them released.
    static bool owns_nothing(const Item &item) {
        const int16_t source = item.source;
        return !(source == kSourceBlock || source == kSourceVariable ||
                 (source == kSourceScratch && item.type == 'P'));
    }

private:
    Environment *find_environment() const;
    static void *find_address(VDBHANDLE h);
    double number_slow(const Item &item);
    [[noreturn]] void stack_full();           // sets the error count, raises 514
    Item make_temp_slow(char type, uint32_t length, int decimals);
    void release_owned(Item &item);
    // Pushes a temporary; when the push fails, what it owns is released.
    void push_owned(Item &item) {
        if (stack_count >= kStackSize) [[unlikely]] {
            release(item);
            stack_full();
        }
        stack[stack_count++] = item;
    }
};

}  // namespace vdb::expr
