// The execute family: runs with an abort point of their own, delivering the
// result to the host (DBPARSEREXECUTE, DBPARSEREXECUTE2) or to the key
// builder (run into buffer), and the engine environment's parser environment.
#include "expr/run_api.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/environment.h"
#include "engine/error.h"
#include "expr/penv.h"
#include "expr/run_links.h"
#include "expr/value.h"
#include "platform/memory.h"

namespace vdb::expr {

namespace {

// Stack items and value cells are packed: their fields are passed by value,
// never bound to references (std::min and std::max take references).
inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Saves the run fields an execute changes and restores them on every exit;
// while it lives an abort point of the parser environment is active. An
// engine-internal run (engine_run) finds the engine environment once for the
// whole run: its caller works on that environment throughout. A host's
// execute looks it up at every access, as before.
class ExecuteFrame {
public:
    ExecuteFrame(ParserEnv &pe, const void *user_record, bool area_always, bool engine_run,
                 Environment *known)
        : pe_(pe),
          ip_(pe.ip),
          fill_(pe.scratch_fill),
          mark_(pe.scratch_mark),
          area_(pe.user_record_area),
          record_(pe.user_record),
          bound_(pe.bound_environment) {
        // Cleared before anything else, so a host's run started inside an engine run does not
        // inherit that run's binding; the destructor puts the outer binding back.
        pe.bound_environment = nullptr;
        if (engine_run) pe.bound_environment = known ? known : pe.environment();
        // The run's scratch use begins where the outer run's ends; the destructor resets both
        // values, so temporaries made during this run do not outlive the frame.
        pe.scratch_mark = pe.scratch_fill;
        pe.user_record = static_cast<uint8_t *>(const_cast<void *>(user_record));
        // With -1 no area number matches, and field references read the area's own record buffer.
        // An engine run sets the area even without a user record; fill_field_item still falls back
        // to the record buffer then, because it tests the pointer too.
        pe.user_record_area = static_cast<int16_t>(
            (user_record || area_always) ? pe.current_area_number() : -1);
        // While this is above zero, link::compile calls the compiler without its own catch,
        // leaving exceptions to the run in progress.
        ++pe.abort_depth;
    }
    ~ExecuteFrame() {
        --pe_.abort_depth;
        pe_.ip = ip_;
        pe_.scratch_fill = fill_;
        pe_.scratch_mark = mark_;
        pe_.user_record_area = area_;
        pe_.user_record = record_;
        pe_.bound_environment = bound_;
    }
    ExecuteFrame(const ExecuteFrame &) = delete;
    ExecuteFrame &operator=(const ExecuteFrame &) = delete;

private:
    ParserEnv &pe_;
    const uint8_t *ip_;
    uint16_t fill_, mark_;
    int16_t area_;
    uint8_t *record_;
    Environment *bound_;
};

// The popped result, released when delivery is done or abandoned.
class Result {
public:
    // Popping happens here, so construct this only after a run has left its value on the stack.
    explicit Result(ParserEnv &pe) : pe_(pe), item_(pe.pop()) {}
    ~Result() { pe_.release(item_); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    Item &operator*() { return item_; }
    Item *operator->() { return &item_; }

private:
    ParserEnv &pe_;
    Item item_;
};

// Types whose field item holds no usable bytes until load_memo has replaced its data pointer.
bool is_memo_type(char t) { return t == 'M' || t == 'P' || t == 'O'; }

// The word delivered in place of a value that has no bytes to copy.
const char *word_for(char type) {
    switch (type) {
    case 'O': return "OLEOBJECT";
    case 'P': return "PICTURE";
    case 'V': return "VECTOR";
    default: return nullptr;
    }
}

// The length is passed separately because callers differ: execute reports the bytes it delivered,
// run_into_buffer the length of the whole value.
void set_result(ParserEnv &pe, const Item &it, uint32_t length) {
    pe.result_type = it.type;
    pe.result_length = length;
    pe.result_decimals = it.decimals;
}

// Runs code under its own abort point and hands the popped result to
// deliver(item). Returns 0 or the reported error.
template <class Deliver>
int16_t guarded_run(ParserEnv &pe, const uint8_t *code, const void *user_record, bool engine_run,
                    Deliver &&deliver, Environment *known = nullptr) {
    // Kept outside the inner block so that the error is reported only after the frame has restored
    // the outer run's state.
    int16_t error = 0;
    {
        // An engine run passes true twice: once to set the user record area in every case, once to
        // bind the environment.
        ExecuteFrame frame(pe, user_record, engine_run, engine_run, known);
        try {
            pe.run(code);
            // Declared after the frame, so the item is released before the scratch marks go back.
            // Delivery has to copy what it needs, since the item's data may be gone afterwards.
            Result result(pe);
            deliver(*result);
        } catch (const EngineError &e) {
            // An error carrying code 0 would read as success, so it becomes a memory error.
            // Exceptions of other types pass through to the caller, with the frame restored on the
            // way.
            error = e.code ? e.code : VDB_ERR_NO_MEMORY;
        } catch (const std::bad_alloc &) {
            error = VDB_ERR_NO_MEMORY;
        }
    }
    return error ? report_execute_error(pe, error) : 0;
}

// Opcode 0 ends code, so a first byte of 0 means there is nothing to run and no value to pop.
bool empty_code(const uint8_t *code) { return !code || code[0] == 0; }

void deliver_empty(ParserEnv &pe, char *out, uint16_t out_size) {
    pe.result_type = 'C';
    pe.result_length = 0;
    pe.result_decimals = 0;
    if (out && out_size > 0) out[0] = 0;
}

}  // namespace

int16_t report_execute_error(ParserEnv &pe, int16_t code) {
    Environment *env = pe.environment();
    // Without an environment there is nowhere to store the code, so it goes to the reporter
    // directly; otherwise it must be stored first, as the second call does not pass it.
    if (!env) return report_error(nullptr, kExecuteFunction, code);
    store_result(*env, code);
    return report_error(env, kExecuteFunction);
}

int16_t execute(ParserEnv &pe, const uint8_t *code, void *user_record, char *out,
                uint16_t out_size) {
    if (empty_code(code)) {
        deliver_empty(pe, out, out_size);
        return 0;
    }
    return guarded_run(pe, code, user_record, false, [&](Item &it) {
        // A null buffer asks for the length only; the memo is not loaded, and the item's length is
        // reported uncut.
        if (!out) {
            set_result(pe, it, it.length);
            return;
        }
        if (it.type == 'M') pe.load_memo(it);
        uint32_t n = min_u32(it.length, out_size);
        if (const char *word = word_for(it.type)) {
            // The word is cut to both the value's length and the buffer: a picture item of length
            // 48 with out_size 4 delivers "PICT" and reports 4.
            n = min_u32(n, static_cast<uint32_t>(std::strlen(word)));
            std::memcpy(out, word, n);
        } else if (it.data) {
            // The item may point straight into the host's user record, which may overlap out,
            // hence memmove.
            if (n) std::memmove(out, it.data, n);
        } else {
            n = 0;
        }
        set_result(pe, it, n);
    });
}

int16_t execute2(ParserEnv &pe, const uint8_t *code, void *user_record, char *out,
                 uint16_t out_size, VDBHANDLE *handle_out, void **pointer_out) {
    if (handle_out) *handle_out = 0;
    // The caller can read through this pointer whether the value lands in out or in a new block.
    if (pointer_out) *pointer_out = out;
    if (empty_code(code)) {
        deliver_empty(pe, out, out_size);
        return 0;
    }
    const bool can_block = handle_out && pointer_out;
    return guarded_run(pe, code, user_record, false, [&](Item &it) {
        if (is_memo_type(it.type)) pe.load_memo(it);
        // Read after load_memo, which may change the length: a loaded picture has 48, a memo the
        // bytes actually read.
        uint32_t n = it.length;
        if (it.type == 'P') {
            const uint8_t kind = picture_kind(it.data);
            const uint16_t gdi = picture_handle(it.data);
            pe.result_picture_kind = kind;
            // The duplicated handle takes two bytes, so a buffer of 0 or 1 bytes cannot hold it.
            // The reported length stays the item's, not 2.
            if (out && out_size > 1) {
                uint16_t dup = gdi ? duplicate_picture_handle(kind, gdi) : 0;
                std::memcpy(out, &dup, sizeof dup);
            } else {
                VDBHANDLE h = can_block ? mem::alloc(2) : 0;
                if (h) {
                    uint16_t dup = gdi ? duplicate_picture_handle(kind, gdi) : 0;
                    void *p = mem::lock(h);
                    std::memcpy(p, &dup, sizeof dup);
                    *handle_out = h;
                    *pointer_out = p;
                } else {
                    // Reached with no block and a buffer of at most one byte, so out_size 1 yields
                    // just "P" and a null buffer yields length 0.
                    n = out ? out_size : 0;
                    if (n) std::memcpy(out, "PICTURE", min_u32(n, 7));
                    n = min_u32(n, 7);
                }
            }
        } else if (it.type == 'O') {
            if (it.length > 0 && pointer_out) *pointer_out = clone_ole_object(it.data);
        } else {
            char *dest = out;
            // A value exactly as long as the buffer already goes to a block: with out_size 10, 9
            // bytes stay in out, while 10 get a block of 11.
            if ((n >= out_size || !out) && can_block) {
                VDBHANDLE h = n < mem::kMemoryBudget ? mem::alloc(static_cast<size_t>(n) + 1) : 0;
                if (h) {
                    dest = static_cast<char *>(mem::lock(h));
                    *handle_out = h;
                    *pointer_out = dest;
                }
            }
            // An unchanged dest means no block was made, so the value is cut to the buffer, or to
            // nothing when there is none.
            if (dest == out) n = min_u32(n, out ? out_size : 0);
            if (it.type == 'V') {
                n = min_u32(n, 6);
                if (n) std::memcpy(dest, "VECTOR", n);
            } else if (it.data) {
                if (n) std::memmove(dest, it.data, n);
            } else {
                n = 0;
            }
        }
        set_result(pe, it, n);
    });
}

int16_t run_into_buffer(ParserEnv &pe, const uint8_t *code, const void *user_record, void *dest,
                        size_t dest_size, RunResult *result, Environment *env) {
    if (empty_code(code)) {
        pe.result_type = 'C';
        pe.result_length = 0;
        pe.result_decimals = 0;
        if (result) *result = RunResult{};
        return 0;
    }
    return guarded_run(pe, code, user_record, true, [&](Item &it) {
        if (it.type == 'M') pe.load_memo(it);
        const char *bytes = word_for(it.type);
        // An item without data copies nothing, even if its length is not zero.
        size_t have = bytes ? std::strlen(bytes) : (it.data ? it.length : 0);
        if (!bytes) bytes = it.data;
        size_t n = std::min(have, dest_size);
        if (n == 1) *static_cast<char *>(dest) = *bytes;  // a filter's logical
        else if (n) std::memmove(dest, bytes, n);
        // Reports the uncut length: a 25-byte value with dest_size 10 copies 10 bytes and reports
        // 25, which lets the caller detect truncation.
        set_result(pe, it, it.length);
        if (result) {
            result->type = it.type;
            result->length = it.length;
            result->decimals = it.decimals;
        }
    }, env);
}

int16_t run_filter(ParserEnv &pe, const uint8_t *code, const void *user_record, bool *accepted,
                   Environment *env) {
    *accepted = false;
    // Empty code leaves the record not accepted, and so does a failed run; callers tell them apart
    // by the return value.
    if (empty_code(code)) {
        pe.result_type = 'C';
        pe.result_length = 0;
        pe.result_decimals = 0;
        return 0;
    }
    // A result that is not logical counts as false without raising an error.
    return guarded_run(pe, code, user_record, true, [&](Item &it) {
        if (it.type == 'M') pe.load_memo(it);
        *accepted = it.type == 'L' && it.data && it.length > 0 && *it.data == 'T';
        set_result(pe, it, it.length);
    }, env);
}

int16_t compile_expression(ParserEnv &pe, const char *text, uint8_t *code, uint16_t capacity,
                           uint32_t *code_length, const char *name) {
    // The compiler gets the address of this local pointer, so the caller's text pointer is not
    // moved; null text compiles as an empty string.
    const char *source = text ? text : "";
    int16_t rc = link::compile(pe, &source, code, capacity, name);
    if (rc < 0) rc = VDB_ERR_EXPRESSION;  // an internal failure of the compile
    if (code_length) *code_length = rc ? 0 : pe.compile.result_length;
    return rc;
}

ParserEnv *engine_parser_env(Environment &env) {
    if (ParserEnv *pe = parser_env_of(env.parser_environment)) return pe;
    VDBHANDLE h = alloc_engine_parser_env(env.environment_handle);
    // The environment's field is left as it was on failure, so a later call tries the allocation
    // again.
    if (!h) return nullptr;
    env.parser_environment = h;
    return parser_env_of(h);
}

}  // namespace vdb::expr
