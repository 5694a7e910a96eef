// Parser environment exports: lifecycle, running, variables, temporaries,
// the value stack and host callbacks.
//
// The exports that take the locked pointer run inside whatever abort point is
// active: called from a host callback during a compile or an execute, an
// error they raise unwinds to that abort point (through the host's frames).
// Called by the host with no abort point active, the error is stored in the
// engine environment and reported under the execute function number, and
// the export returns its neutral value.
#include <csetjmp>
#include <cstring>
#include <new>

#include "engine/environment.h"
#include "engine/error.h"
#include "exports/assembly.h"
#include "exports/frame.h"
#include "expr/machine.h"
#include "expr/penv.h"
#include "expr/run_api.h"
#include "expr/value.h"
#include "platform/memory.h"
#include "veldadb.h"

namespace {

using vdb::EngineError;
using vdb::expr::Item;
using vdb::expr::ParserEnv;

// Runs body(ParserEnv&) on a locked parser environment pointer. Inside a
// run or compile of that environment the body runs under its abort point;
// otherwise an error is reported under the execute function number (which
// may raise a transfer to the host's catch point) and neutral returned.
template <class R, class Body>
R on_env(VDBPARSERENV *p, R neutral, Body &&body) {
    ParserEnv *pe = vdb::expr::from_c(p);
    if (!pe) return neutral;
    if (pe->abort_depth > 0) {
        vdb::exports::DepthGuard depth;
        return body(*pe);
    }
    return vdb::exports::boundary<R>([&]() -> R { return body(*pe); },
                                     [&](int16_t code) -> R {
                                         vdb::expr::report_execute_error(*pe, code);
                                         return neutral;
                                     });
}

// Uses a dummy int result so that the error handling of on_env exists only once.
template <class Body>
void on_env_void(VDBPARSERENV *p, Body &&body) {
    on_env<int>(p, 0, [&](ParserEnv &pe) {
        body(pe);
        return 0;
    });
}

// The execute exports set their own abort point; what escapes them is a
// transfer to the host's catch point (or a failure before the run, which
// gives its code).
template <class Body>
int16_t execute_guard(VDBPARSERENV *p, Body &&body) {
    ParserEnv *pe = vdb::expr::from_c(p);
    if (!pe) return 0;
    return vdb::exports::boundary<int16_t>([&]() -> int16_t { return body(*pe); },
                                           [](int16_t code) -> int16_t { return code; });
}

Item make_item(char type, void *data, uint32_t length, int16_t decimals, int16_t source,
               uint16_t index, VDBHANDLE handle, VDBHANDLE container) {
    // Value initialization clears the fields not set below, such as user_flag and user_reference,
    // so a pushed item starts without a user reference. The data pointer is stored as given,
    // without copying the bytes.
    Item it{};
    it.source = source;
    it.index = index;
    it.container = container;
    it.type = type;
    it.data = static_cast<char *>(data);
    it.length = length;
    it.decimals = static_cast<int8_t>(decimals);
    it.handle = handle;
    return it;
}

}  // namespace

extern "C" {

// ---- Lifecycle ---------------------------------------------------------------

VDB_API VDBHANDLE DBPARSERALLOCENVDLL(VDBHANDLE engine, uint16_t variables, int16_t key_mode,
                                      VDBPARSERRESOLVER resolver, VDBPARSERHANDLER handler) {
    return vdb::exports::guarded<VDBHANDLE>(0, [&] {
        vdb::exports::assemble();
        return vdb::expr::alloc_parser_env(engine, variables, key_mode, resolver, handler);
    });
}

VDB_API void DBPARSERFREEENV(VDBHANDLE handle) {
    vdb::exports::guarded<int>(0, [&] {
        vdb::expr::free_parser_env(handle);
        return 0;
    });
}

VDB_API VDBPARSERENV *DBPARSERLOCKENV(VDBHANDLE handle) {
    return vdb::exports::guarded<VDBPARSERENV *>(nullptr, [&]() -> VDBPARSERENV * {
        ParserEnv *pe = vdb::expr::lock_parser_env(handle);
        return pe ? vdb::expr::to_c(pe) : nullptr;
    });
}

VDB_API void DBPARSERUNLOCKENV(VDBHANDLE handle) {
    vdb::exports::guarded<int>(0, [&] {
        vdb::expr::unlock_parser_env(handle);
        return 0;
    });
}

VDB_API void DBPARSERRESET(VDBHANDLE handle) {
    vdb::exports::guarded<int>(0, [&] {
        vdb::expr::reset_parser_env(handle);
        return 0;
    });
}

// ---- Running -------------------------------------------------------------------

VDB_API int16_t DBPARSEREXECUTE(VDBPARSERENV *env, const uint8_t *code, void *user_record,
                                int16_t /*reserved*/, char *out, uint16_t out_size) {
    // The code returned by execute goes to the host unchanged; the guard adds only the handling of
    // what escapes it.
    return execute_guard(env, [&](ParserEnv &pe) {
        return vdb::expr::execute(pe, code, user_record, out, out_size);
    });
}

VDB_API int16_t DBPARSEREXECUTE2(VDBPARSERENV *env, const uint8_t *code, void *user_record,
                                 int16_t /*reserved*/, char *out, uint16_t out_size,
                                 VDBHANDLE *handle_out, void **pointer_out) {
    // Differs from DBPARSEREXECUTE in the two extra outputs, which are handed to execute2 without
    // a test here.
    return execute_guard(env, [&](ParserEnv &pe) {
        return vdb::expr::execute2(pe, code, user_record, out, out_size, handle_out, pointer_out);
    });
}

// Returns no code: when no abort point is active, a failure can be seen only in the engine
// environment's error.
VDB_API void DBPARSERRUN(VDBPARSERENV *env, const uint8_t *code) {
    on_env_void(env, [&](ParserEnv &pe) { pe.run(code); });
}

VDB_API char DBPARSERRESULTTYPE(VDBPARSERENV *env) {
    // The three result getters only read a field, so nothing can be raised and they do without
    // on_env. A null environment gives 0.
    ParserEnv *pe = vdb::expr::from_c(env);
    return pe ? pe->result_type : 0;
}

VDB_API uint32_t DBPARSERRESULTLENGTH(VDBPARSERENV *env) {
    ParserEnv *pe = vdb::expr::from_c(env);
    return pe ? pe->result_length : 0;
}

VDB_API int16_t DBPARSERRESULTDECIMALS(VDBPARSERENV *env) {
    ParserEnv *pe = vdb::expr::from_c(env);
    return pe ? pe->result_decimals : 0;
}

// ---- Variables -------------------------------------------------------------------

VDB_API int16_t DBPARSERADDVAR(VDBPARSERENV *env, const char *name, char type, const void *data,
                               uint32_t length, int16_t decimals) {
    // Gives the index that the other variable exports take, narrowed to 16 bits; -1 stands for a
    // null environment or a raised error.
    return on_env<int16_t>(env, -1, [&](ParserEnv &pe) {
        return static_cast<int16_t>(pe.add_var(name, type, data, length, decimals));
    });
}

VDB_API void DBPARSERDELETEVAR(VDBPARSERENV *env, int16_t index) {
    on_env_void(env, [&](ParserEnv &pe) { pe.delete_var(index); });
}

VDB_API int16_t DBPARSERSEEKVAR(VDBPARSERENV *env, const char *name) {
    return on_env<int16_t>(env, -1,
                           [&](ParserEnv &pe) { return static_cast<int16_t>(pe.seek_var(name)); });
}

VDB_API void DBPARSERUPDATEVAR(VDBPARSERENV *env, uint32_t reference, char type, const void *data,
                               uint32_t length, int16_t decimals, void **data_out,
                               VDBHANDLE *handle_out) {
    on_env_void(env, [&](ParserEnv &pe) {
        char *d = nullptr;
        VDBHANDLE h = 0;
        // The reference packs two numbers: the array in the high 16 bits and the index in the low
        // 16. For example, 0x00020005 is index 5 in array 2, and 0x00000005 is plain variable 5.
        uint16_t high = static_cast<uint16_t>(reference >> 16);
        VDBHANDLE array = high ? pe.array_of_reference(high) : 0;
        // Must come before update_var: there, array 0 means a plain variable, so an unresolved
        // array reference would otherwise change the variable with the same index.
        if (high && !array) pe.raise(VDB_ERR_RANGE);
        pe.update_var(static_cast<uint16_t>(reference & 0xffffu), array, type, data, length,
                      decimals, &d, &h);
        // The outputs are written only after the update succeeded; when an error is raised the
        // host's variables keep their old content.
        if (data_out) *data_out = d;
        if (handle_out) *handle_out = h;
    });
}

VDB_API uint32_t DBPARSERGETVAR(VDBPARSERENV *env, int16_t index, void *out, uint32_t size) {
    return on_env<uint32_t>(env, 0, [&](ParserEnv &pe) -> uint32_t {
        if (!out || size == 0) return 0;
        char *o = static_cast<char *>(out);
        // Set before the tests below, so an index out of range or a value without data leaves an
        // empty string.
        o[0] = 0;
        if (index < 0 || static_cast<size_t>(index) >= pe.variables.size()) return 0;
        const VDBVALUECELL &c = pe.variables[static_cast<size_t>(index)].value;
        if (!c.data) return 0;
        // For a picture only its 16-bit handle is delivered, and only for the two kinds that have
        // one. The buffer needs at least 2 bytes; otherwise the result is 0.
        if (c.type == 'P') {
            uint8_t kind = vdb::expr::picture_kind(c.data);
            uint16_t g = vdb::expr::picture_handle(c.data);
            if ((kind != vdb::expr::kPictureBitmap && kind != vdb::expr::kPictureMetafile) || !g ||
                size < sizeof g)
                return 0;
            std::memcpy(o, &g, sizeof g);
            return 2;
        }
        // For an object the pointer itself is copied, not the object, and the return value is 0
        // even when the copy was made. The object still belongs to the variable.
        if (c.type == 'O') {
            if (size >= sizeof(void *)) std::memcpy(o, &c.data, sizeof(void *));
            return 0;
        }
        // The copy is cut to the buffer and gets no terminator: a value of 10 bytes with size 4
        // copies 4 bytes and returns 4. The host must use the returned length.
        uint32_t n = c.length < size ? c.length : size;
        std::memmove(o, c.data, n);
        return n;
    });
}

VDB_API char DBPARSERGETVARTYPE(VDBPARSERENV *env, int16_t index) {
    return on_env<char>(env, 0, [&](ParserEnv &pe) -> char {
        // A bad index gives type 0 and raises nothing, so a host can probe an index with this
        // call.
        if (index < 0 || static_cast<size_t>(index) >= pe.variables.size()) return 0;
        return pe.variables[static_cast<size_t>(index)].value.type;
    });
}

VDB_API void DBPARSERDUPVAR(VDBPARSERENV *env, char type, uint32_t length, const void *data,
                            int16_t /*reserved*/, void **data_out, VDBHANDLE *handle_out) {
    on_env_void(env, [&](ParserEnv &pe) {
        char *d = nullptr;
        VDBHANDLE h = 0;
        // Makes a separate value of the given data. DBPARSERFREEMEMORY takes the same type,
        // length, data and handle, so the host should keep all four together.
        pe.dup_value(type, length, data, &d, &h);
        if (data_out) *data_out = d;
        if (handle_out) *handle_out = h;
    });
}

VDB_API void DBPARSERFREEVARS(VDBPARSERENV *env) {
    on_env_void(env, [&](ParserEnv &pe) { pe.free_vars(); });
}

VDB_API void DBPARSERFREEMEMORY(VDBPARSERENV *env, char type, void *data, uint32_t length,
                                VDBHANDLE handle) {
    on_env_void(env, [&](ParserEnv &pe) { pe.free_value(type, data, length, handle); });
}

// ---- Temporaries and the stack ---------------------------------------------------

VDB_API void *DBPARSERADDTEMP(VDBPARSERENV *env, uint32_t bytes, int16_t *kind_out,
                              VDBHANDLE *handle_out) {
    return on_env<void *>(env, nullptr, [&](ParserEnv &pe) -> void * {
        // Both outputs are optional, but a host that drops them loses the kind and handle that
        // describe the memory behind the returned pointer.
        int16_t kind = 0;
        VDBHANDLE h = 0;
        char *p = pe.add_temp(bytes, &kind, &h);
        if (kind_out) *kind_out = kind;
        if (handle_out) *handle_out = h;
        return p;
    });
}

VDB_API void DBPARSERFREETEMP(VDBPARSERENV *env, VDBSTACKITEM *item) {
    if (!item) return;
    // Releases what an item holds, such as one taken over through DBPARSERPOP or DBPARSERPOPTYPE.
    // The same item must not be released twice.
    on_env_void(env, [&](ParserEnv &pe) { pe.release(*item); });
}

VDB_API void DBPARSERPUSHITEM(VDBPARSERENV *env, char type, void *data, uint32_t length,
                              int16_t decimals, int16_t source, uint16_t index, VDBHANDLE handle,
                              VDBHANDLE container) {
    on_env_void(env, [&](ParserEnv &pe) {
        // The item refers to the caller's data as it is, so that memory has to stay valid while
        // the item is on the stack. DBPARSERPUSHTEMP is the one to use for data that may go away.
        pe.push(make_item(type, data, length, decimals, source, index, handle, container));
    });
}

VDB_API void DBPARSERPUSHTEMP(VDBPARSERENV *env, char type, const void *data, uint32_t length,
                              int16_t decimals) {
    on_env_void(env, [&](ParserEnv &pe) {
        // An object cannot be copied as plain bytes, so it is cloned and the item is built by
        // hand; other types go through push_temp.
        if (type == 'O') {
            Item it{};
            it.source = vdb::expr::kSourceBlock;
            it.type = 'O';
            it.data = static_cast<char *>(
                data ? vdb::expr::clone_ole_object(const_cast<void *>(data)) : nullptr);
            // A null source or a failed clone gives an item with length 0, so the length never
            // promises data that is not there.
            it.length = it.data ? length : 0;
            it.decimals = static_cast<int8_t>(decimals);
            try {
                pe.push(it);
            } catch (...) {
                // Until push succeeds the clone belongs to no one else. Without this release it
                // would leak when the push raises, and the error still has to travel on.
                pe.release(it);
                throw;
            }
            return;
        }
        pe.push_temp(type, data, data ? length : 0, decimals);
    });
}

VDB_API void DBPARSERPUSHNUMBER(VDBPARSERENV *env, double value, int16_t decimals) {
    on_env_void(env, [&](ParserEnv &pe) { pe.push_number(value, decimals); });
}

VDB_API void DBPARSERPUSHLOGICAL(VDBPARSERENV *env, int16_t flag) {
    on_env_void(env, [&](ParserEnv &pe) { pe.push_logical(flag != 0); });
}

VDB_API void DBPARSERPOP(VDBPARSERENV *env, VDBSTACKITEM *item_out) {
    on_env_void(env, [&](ParserEnv &pe) {
        Item it = pe.pop();
        // With item_out the caller takes over the item and has to release it, for example with
        // DBPARSERFREETEMP. Without it, the item is released here, since no one else could do so.
        if (item_out) *item_out = it;
        else pe.release(it);
    });
}

VDB_API void DBPARSERPOPITEM(VDBPARSERENV *env, int16_t n, VDBSTACKITEM *item_out) {
    on_env_void(env, [&](ParserEnv &pe) {
        // Reads through peek, where 1 is the top, so the item stays on the stack and the copy
        // shares its data. The caller must not release that copy.
        Item &it = pe.peek(n);
        if (item_out) *item_out = it;
    });
}

VDB_API void DBPARSERPOPTYPE(VDBPARSERENV *env, VDBSTACKITEM *item_out, char type) {
    on_env_void(env, [&](ParserEnv &pe) {
        // Follows the same ownership rule as DBPARSERPOP; the required type is checked by pop_type
        // before the item is handed out.
        Item it = pe.pop_type(type);
        if (item_out) *item_out = it;
        else pe.release(it);
    });
}

VDB_API int16_t DBPARSERDECSTACK(VDBPARSERENV *env, int16_t n) {
    return on_env<int16_t>(env, 0, [&](ParserEnv &pe) {
        // If drop raises an error with no abort point active, the result is 0 instead of n.
        pe.drop(n);
        return n;
    });
}

VDB_API double DBPARSERGETNUMBER(VDBPARSERENV *env, const VDBSTACKITEM *item) {
    return on_env<double>(env, 0.0, [&](ParserEnv &pe) -> double {
        // raise does not return, which keeps the line below from using a null item. Called outside
        // a run, the error is reported and the result is 0.0.
        if (!item) pe.raise(VDB_ERR_TYPE_MISMATCH);
        return pe.number(*item);
    });
}

VDB_API int16_t DBPARSERGETLOGICAL(VDBPARSERENV *env, const VDBSTACKITEM *item) {
    return on_env<int16_t>(env, 0, [&](ParserEnv &pe) -> int16_t {
        if (!item) pe.raise(VDB_ERR_TYPE_MISMATCH);
        return pe.logical(*item) ? 1 : 0;
    });
}

VDB_API uint32_t DBPARSERGETSTRING(VDBPARSERENV *env, const VDBSTACKITEM *item, char *buffer,
                                   uint32_t size) {
    return on_env<uint32_t>(env, 0, [&](ParserEnv &pe) -> uint32_t {
        // Only character items are accepted, and this is tested before the buffer, so a wrong type
        // raises an error even when no buffer is given.
        if (!item || item->type != 'C') pe.raise(VDB_ERR_TYPE_MISMATCH);
        if (!buffer || size == 0) return 0;
        uint32_t n = 0;
        // Keeps one byte for the terminator: length 10 with size 4 copies 3 bytes, writes 0 to
        // buffer[3] and returns 3. A length that is negative when read as signed counts as empty.
        if (item->data && static_cast<int32_t>(item->length) > 0)
            n = item->length < size - 1 ? item->length : size - 1;
        if (n) std::memmove(buffer, item->data, n);
        buffer[n] = 0;
        return n;
    });
}

VDB_API void DBPARSERGETMEMO(VDBPARSERENV *env, VDBSTACKITEM *item) {
    if (!item) return;
    // Works on the caller's item in place, so what the load changes is seen in that same
    // structure.
    on_env_void(env, [&](ParserEnv &pe) { pe.load_memo(*item); });
}

// ---- Callbacks ----------------------------------------------------------------------

VDB_API VDBPARSERUSERREF DBPARSERSETUSERREF(VDBHANDLE handle, VDBPARSERUSERREF callback) {
    // Takes the handle, not the locked pointer. The callback returned is the one replaced, so a
    // host can put it back; null can mean either a bad handle or that none was set.
    ParserEnv *pe = vdb::expr::parser_env_of(handle);
    if (!pe) return nullptr;
    VDBPARSERUSERREF previous = pe->user_reference;
    pe->user_reference = callback;
    return previous;
}

VDB_API VDBPARSERUSERREF DBPARSERGETUSERREF(VDBHANDLE handle) {
    ParserEnv *pe = vdb::expr::parser_env_of(handle);
    return pe ? pe->user_reference : nullptr;
}

VDB_API VDBPARSERUSERASSIGN DBPARSERSETUSERASSIGN(VDBHANDLE handle, VDBPARSERUSERASSIGN callback) {
    // Works like DBPARSERSETUSERREF but on a field of its own, so the two callbacks can be set and
    // cleared independently.
    ParserEnv *pe = vdb::expr::parser_env_of(handle);
    if (!pe) return nullptr;
    VDBPARSERUSERASSIGN previous = pe->user_assign;
    pe->user_assign = callback;
    return previous;
}

VDB_API VDBPARSERUSERASSIGN DBPARSERGETUSERASSIGN(VDBHANDLE handle) {
    ParserEnv *pe = vdb::expr::parser_env_of(handle);
    return pe ? pe->user_assign : nullptr;
}

VDB_API uint32_t DBPARSERSETUSERVAR(VDBPARSERENV *env, uint32_t reference) {
    return on_env<uint32_t>(env, 0, [&](ParserEnv &pe) {
        // Marks the item on top of the stack, so the value has to be pushed first. Setting the
        // flag as well as the reference lets a reference of 0 be told apart from an item that has
        // none.
        Item &top = pe.peek(1);
        top.user_flag = 1;
        top.user_reference = reference;
        return reference;
    });
}

}  // extern "C"
