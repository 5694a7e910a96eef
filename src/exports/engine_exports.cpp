// Environment, work-area selection, aliases, paths, results, caption,
// password, parser environment and settings exports.
#include <cstring>
#include <new>

#include "exports/assembly.h"
#include "veldadb/errors.h"
#include "index/env_state.h"
#include "table/table_api.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/lifecycle.h"
#include "engine/work_area.h"
#include "exports/frame.h"
#include "platform/charset.h"
#include "platform/lock_wait.h"
#include "platform/memory.h"

using namespace vdb;
using exports::current_table;
using exports::with_env;

namespace {

// Function numbers of the reports.

void put_empty(char *out) {
    // The getters call this before they look at the handle, so the host's buffer holds an empty
    // string even when the handle is bad or no table is selected.
    if (out) out[0] = 0;
}

// A number has to lie inside both area_count and the handle vector before it is used as an index;
// anything outside simply counts as an area without a table.
bool holds_table(const Environment &env, int n) {
    return n >= 0 && n < env.area_count && static_cast<size_t>(n) < env.area_handles.size() &&
           env.area_handles[static_cast<size_t>(n)] != 0;
}

// Settings 5, 16 and 17: the current-table step first, reported under fn.
int16_t table_setting(Environment &env, int16_t setting, bool set, int16_t value, int fn) {
    // These settings belong to a table, so without a current one there is nothing to read or
    // change: the error is reported and 0 returned.
    WorkArea *a = current_table(env);
    if (!a) {
        report_error(&env, fn);
        return 0;
    }
    return table::table_setting(env, *a, setting, set, value);
}

int16_t set_shared(Environment &env, int16_t value) {
    // Example: from 0 to 0 nothing is written or freed; from 1 to 1 pending data is written but
    // the cache stays; from 0 to 1 data is written, exclusive is cleared and the cache is freed.
    int16_t old = env.shared;
    // Pending records and index pages are written before the page cache
    // goes away, also when shared mode is switched on: freeing the cache
    // with unwritten pages would lose them.
    if (old != 0 || value != old) {
        int16_t code = table::reset_all(env);
        if (code) fail(env, code, VDB_FN_DBSET);
    }
    env.shared = value;
    env.shared_setting = value;
    // Shared and exclusive exclude each other here, so switching shared on clears exclusive;
    // switching it off does not bring exclusive back.
    if (value) env.exclusive = 0;
    if (value != old) index::free_page_cache(env);
    return old;
}

// Stores value and returns the previous one, which is how the settings let a host restore them
// later. Fields of another type, such as owner_window, are narrowed to 16 bits on the way out.
template <class T>
int16_t swap(T &field, int16_t value) {
    int16_t old = static_cast<int16_t>(field);
    field = static_cast<T>(value);
    return old;
}

// The lock wait limit as the setting shows it: milliseconds as unsigned 16
// bits, a longer limit (set through the C++ interface) as 65535.
int16_t lock_wait_setting(uint32_t ms) {
    return static_cast<int16_t>(static_cast<uint16_t>(ms > 0xFFFF ? 0xFFFF : ms));
}

}  // namespace

extern "C" {

// ---- Creation and destruction ----------------------------------------------

VDB_API int16_t DBINITDLL(int16_t areas, int16_t skip_deleted, int16_t decimal_comma, int16_t exclusive,
                          int16_t page_cache_size, int16_t shared, int16_t show_errors, VDBHANDLE *out_handle) {
    return exports::guarded<int16_t>(VDB_ERR_NO_MEMORY, [&]() -> int16_t {
        // Cleared first, so the host never reads a stale handle after a failure in the steps
        // below.
        if (out_handle) *out_handle = 0;
        VDBHANDLE h = 0;
        // Must run before the environment is created, since the built-ins have to be in place
        // before any expression is compiled for it.
        exports::assemble();
        if (out_handle)
            h = create_environment(
                {areas, skip_deleted, decimal_comma, exclusive, page_cache_size, shared, show_errors},
                exports::environment_services());
        // A null out_handle also ends here, because h is then still 0; the store below therefore
        // never sees a null pointer. There is no environment yet, so the report gets nullptr.
        if (!h) return report_error(nullptr, VDB_FN_DBINIT, VDB_ERR_NO_MEMORY);
        *out_handle = h;
        return 0;
    });
}

VDB_API int16_t DBTHEENDDLL(VDBHANDLE *handle) {
    if (!handle || !*handle) return 0;
    VDBHANDLE h = *handle;
    // A handle that no longer names an environment is left alone, and so is the host's variable.
    if (!environment_of(h)) return 0;
    int16_t result = with_env<int16_t>(h, 0, [](Environment &env) {
        return shut_environment(env, exports::environment_services());
    });
    // Freed only after with_env has returned, since the Environment reference is in use until
    // then. Clearing the host's variable below makes a second call return 0 at the first test.
    mem::free(h);
    *handle = 0;
    return result;
}

// ---- Work-area selection -----------------------------------------------------

VDB_API int16_t DBSELECTDLL(VDBHANDLE h, int16_t n) {
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        int16_t previous = env.current_area;
        if (n < 0 || n >= env.area_count || static_cast<size_t>(n) >= env.area_handles.size()) {
            set_error_number(n);
            fail(env, VDB_ERR_AREA_RANGE, VDB_FN_DBSELECT);
            return previous;
        }
        env.current_area = n;
        env.current_area_handle = env.area_handles[static_cast<size_t>(n)];
        store_result(env, 0);
        return previous;
    });
}

VDB_API int16_t DBAREADLL(VDBHANDLE h) {
    return with_env<int16_t>(h, 0, [](Environment &env) { return env.current_area; });
}

// A number out of range gives 0 and sets no error, unlike DBSELECTDLL.
VDB_API int16_t DBAREAACTIVEDLL(VDBHANDLE h, int16_t n) {
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t { return holds_table(env, n) ? 1 : 0; });
}

VDB_API int16_t DBFILESOPENEDDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, 0, [](Environment &env) -> int16_t {
        int16_t count = 0;
        for (int i = 0; i < env.area_count; ++i)
            if (holds_table(env, i)) ++count;
        return count;
    });
}

// Looks strictly after n, so a host walks the open tables by passing back each result, starting
// with -1. With tables in areas 0 and 3 the calls give 0, then 3, then -1.
VDB_API int16_t DBNEXTAREADLL(VDBHANDLE h, int16_t n) {
    return with_env<int16_t>(h, -1, [&](Environment &env) -> int16_t {
        for (int i = n < 0 ? 0 : n + 1; i < env.area_count; ++i)
            if (holds_table(env, i)) return static_cast<int16_t>(i);
        return -1;
    });
}

VDB_API int16_t DBFREEDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, -1, [](Environment &env) -> int16_t {
        for (int i = 0; i < env.area_count; ++i)
            if (!holds_table(env, i)) {
                store_result(env, 0);
                return static_cast<int16_t>(i);
            }
        fail(env, VDB_ERR_NO_FREE_AREA, VDB_FN_DBFREE);
        return -1;
    });
}

// ---- Aliases -------------------------------------------------------------------

VDB_API int16_t DBGETALIASDLL(VDBHANDLE h, char *out) {
    put_empty(out);
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        // With no table selected the buffer stays empty and no error is set.
        if (WorkArea *a = env.current()) text::copy_cut(out, VDB_ALIAS_BUFFER, a->alias);
        return 0;
    });
}

// Areas are searched upwards and case is ignored, so the lowest area wins when two tables share an
// alias. A null alias, a bad handle and an unknown alias all give -1.
VDB_API int16_t DBSEARCHALIASDLL(VDBHANDLE h, const char *alias) {
    if (!alias) return -1;
    return with_env<int16_t>(h, -1, [&](Environment &env) -> int16_t {
        for (int i = 0; i < env.area_count; ++i) {
            WorkArea *a = env.area(i);
            if (a && text::equal_ignoring_case(a->alias, alias)) return static_cast<int16_t>(i);
        }
        return -1;
    });
}

// ---- Work buffer save and restore ----------------------------------------------

VDB_API VDBHANDLE DBSAVEWRKDLL(VDBHANDLE h) {
    return exports::table_value<VDBHANDLE>(h, VDB_FN_DBSAVEWRK, 0, [](Environment &env, WorkArea &a) -> VDBHANDLE {
        size_t size = static_cast<size_t>(a.record_length) + 1;
        VDBHANDLE saved = mem::alloc(size);
        if (!saved) {
            store_result(env, VDB_ERR_NO_MEMORY);
            return 0;
        }
        if (a.work_buffer) std::memcpy(mem::address(saved), a.work_buffer, size);
        return saved;
    });
}

VDB_API int16_t DBRESTOREWRKDLL(VDBHANDLE h, VDBHANDLE saved) {
    if (!saved) return 0;
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        // Returning here does not free the saved block, so the host can select a table and call
        // again.
        if (!a) return report_error(&env, VDB_FN_DBRESTOREWRK);
        // The handle comes from the host, so it must name a live block of bytes before it is read
        // or freed; otherwise it is left untouched.
        if (mem::kind(saved) != mem::Kind::Bytes || !mem::valid(saved)) return 0;
        size_t size = static_cast<size_t>(a->record_length) + 1;
        size_t held = mem::size(saved);
        // Another table may be selected than at the time of saving, so the smaller size limits the
        // copy. A block of 101 bytes restored into a buffer of 51 copies 51; the other way round
        // also copies 51 and leaves the rest of the buffer.
        if (a->work_buffer) std::memcpy(a->work_buffer, mem::address(saved), held < size ? held : size);
        // The block is used up by the restore, so each saved handle can be restored once.
        mem::free(saved);
        return 0;
    });
}

// ---- Paths -------------------------------------------------------------------------

VDB_API int16_t DBSETPATHDLL(VDBHANDLE h, const char *name, const char *replacement) {
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        try {
            // New entries go to the front and DBGETPATHDLL searches from there, so a later entry
            // for the same name hides the earlier one, which stays in the list until
            // DBCLEARPATHDLL.
            env.path_list.emplace(env.path_list.begin());
        } catch (const std::bad_alloc &) {
            return fail(env, VDB_ERR_NO_MEMORY, VDB_FN_DBSETPATH);
        }
        PathNode &node = env.path_list.front();
        text::copy_cut(node.name, sizeof node.name, name);
        text::copy_cut(node.replacement, sizeof node.replacement, replacement);
        return 0;
    });
}

// name is both the key and the output buffer, so it must have room for VDB_NAME_BUFFER bytes
// however short the key is. When no entry matches, it is left unchanged and 0 is returned.
VDB_API int16_t DBGETPATHDLL(VDBHANDLE h, char *name) {
    if (!name) return 0;
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        for (const PathNode &node : env.path_list) {
            if (!text::equal_ignoring_case(node.name, name)) continue;
            // The result is the length of the text the buffer now holds, so
            // a host may use it as that text's length: a replacement longer
            // than the buffer is cut and its delivered length returned.
            text::copy_cut(name, VDB_NAME_BUFFER, node.replacement);
            return static_cast<int16_t>(std::strlen(name));
        }
        return 0;
    });
}

VDB_API int16_t DBCLEARPATHDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, 0, [](Environment &env) -> int16_t {
        env.path_list.clear();
        return 0;
    });
}

// ---- Result, catch buffer, caption, password, parser environment ---------------

VDB_API int16_t DBGETRESULTDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [](Environment &env) { return last_result(env); });
}

VDB_API int32_t DBGETERRORTEXTDLL(VDBHANDLE h, char *out, int32_t size) {
    const size_t room = out && size > 0 ? static_cast<size_t>(size) : 0;
    if (room) out[0] = 0;
    return with_env<int32_t>(h, -1, [&](Environment &env) {
        const size_t n = error_text(last_result(env), room ? out : nullptr, room);
        return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
    });
}

VDB_API int16_t DBSETRESULTDLL(VDBHANDLE h, int16_t code) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) {
        const int16_t previous = last_result(env);
        store_result(env, code);
        return previous;
    });
}

VDB_API int16_t DBOK(void) { return 1; }

// Only the handle is exchanged; the old one is returned, not freed, so a host can nest catch
// buffers and put the outer one back.
VDB_API VDBHANDLE DBSETCATCHDLL(VDBHANDLE h, VDBHANDLE catch_buffer) {
    return with_env<VDBHANDLE>(h, 0, [&](Environment &env) {
        VDBHANDLE old = env.catch_buffer;
        env.catch_buffer = catch_buffer;
        return old;
    });
}

VDB_API VDBHANDLE DBGETCATCHDLL(VDBHANDLE h) {
    return with_env<VDBHANDLE>(h, 0, [](Environment &env) { return env.catch_buffer; });
}

VDB_API int16_t DBSETCAPTIONDLL(VDBHANDLE h, const char *caption) {
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        text::copy_cut(env.caption, sizeof env.caption, caption);
        return 0;
    });
}

VDB_API int16_t DBGETCAPTIONDLL(VDBHANDLE h, char *out) {
    put_empty(out);
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        text::copy_cut(out, VDB_CAPTION_BUFFER, env.caption);
        return 0;
    });
}

VDB_API void DBSETPASSWORDDLL(VDBHANDLE h, const char *password) {
    with_env<int>(h, 0, [&](Environment &env) {
        text::copy_cut(env.password, sizeof env.password, password);
        return 0;
    });
}

VDB_API void DBGETPASSWORDDLL(VDBHANDLE h, char *out) {
    put_empty(out);
    with_env<int>(h, 0, [&](Environment &env) {
        text::copy_cut(out, VDB_PASSWORD_BUFFER, env.password);
        return 0;
    });
}

// Copies the password kept with the selected table, while DBGETPASSWORDDLL copies the one kept in
// the environment.
VDB_API void DBGETCURPASSWORDDLL(VDBHANDLE h, char *out) {
    put_empty(out);
    with_env<int>(h, 0, [&](Environment &env) {
        if (WorkArea *a = env.current()) text::copy_cut(out, VDB_PASSWORD_BUFFER, a->table_password);
        return 0;
    });
}

VDB_API VDBHANDLE DBGETPARSERENVDLL(VDBHANDLE h) {
    return with_env<VDBHANDLE>(h, 0, [](Environment &env) { return env.parser_environment; });
}

// The replaced parser environment is not freed here; it goes back to the caller, who has to keep
// or free it.
VDB_API VDBHANDLE DBSETPARSERENVDLL(VDBHANDLE h, VDBHANDLE parser_env) {
    return with_env<VDBHANDLE>(h, 0, [&](Environment &env) {
        VDBHANDLE old = env.parser_environment;
        env.parser_environment = parser_env;
        return old;
    });
}

// ---- Settings ------------------------------------------------------------------------

VDB_API int16_t DBSETDLL(VDBHANDLE h, int16_t setting, int16_t value) {
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        switch (setting) {
        case VDB_SET_EXCLUSIVE: return swap(env.exclusive, value);
        case VDB_SET_SHOW_ERRORS: return swap(env.show_errors, value);
        case VDB_SET_DECIMAL_COMMA: return swap(env.decimal_comma, value);
        case VDB_SET_SKIP_DELETED: return swap(env.skip_deleted, value);
        case VDB_SET_COMMIT_AFTER_WRITE:
        case VDB_SET_AT_BEGINNING:
        case VDB_SET_AT_END: return table_setting(env, setting, true, value, VDB_FN_DBSET);
        case VDB_SET_SHARED: return set_shared(env, value);
        case VDB_SET_TRIM_SEARCH_KEYS: return swap(env.trim_search_keys, value);
        case VDB_SET_COMMIT_DEFAULT: return swap(env.commit_after_write_default, value);
        case VDB_SET_PROGRESS_STEP: return swap(env.progress_step, value);
        case VDB_SET_OWNER_WINDOW: return swap(env.owner_window, value);
        case VDB_SET_COMPRESS_MEMOS: return swap(env.compress_memos, value);
        case VDB_SET_MEMORY_FILE_GROWTH: return swap(env.memory_file_growth, value);
        case VDB_SET_LOCK_WAIT: return lock_wait_setting(os::set_lock_wait_limit_ms(static_cast<uint16_t>(value)));
        case VDB_SET_FOREIGN_CALLS: return swap(env.foreign_calls, value);
        case VDB_SET_OTHER_FORMS: return swap(env.other_forms, value);
        case VDB_SET_CREATE_FORM: return swap(env.create_form, value);
        default: return 0;
        }
    });
}

VDB_API int16_t DBGETDLL(VDBHANDLE h, int16_t setting) {
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        switch (setting) {
        case VDB_SET_EXCLUSIVE: return env.exclusive;
        case VDB_SET_SHOW_ERRORS: return env.show_errors;
        case VDB_SET_DECIMAL_COMMA: return env.decimal_comma;
        case VDB_SET_SKIP_DELETED: return env.skip_deleted;
        case VDB_SET_COMMIT_AFTER_WRITE: return table_setting(env, setting, false, 0, VDB_FN_DBGET);
        case VDB_SET_SHARED: return env.shared;
        case VDB_SET_TRIM_SEARCH_KEYS: return env.trim_search_keys;
        case VDB_SET_COMMIT_DEFAULT: return env.commit_after_write_default;
        case VDB_SET_PROGRESS_STEP: return env.progress_step;
        case VDB_SET_OWNER_WINDOW: return static_cast<int16_t>(env.owner_window);
        case VDB_SET_COMPRESS_MEMOS: return env.compress_memos;
        case VDB_SET_MEMORY_FILE_GROWTH: return env.memory_file_growth;
        case VDB_SET_LOCK_WAIT: return lock_wait_setting(os::lock_wait_limit_ms());
        case VDB_SET_FOREIGN_CALLS: return env.foreign_calls;
        case VDB_SET_OTHER_FORMS: return env.other_forms;
        case VDB_SET_CREATE_FORM: return env.create_form;
        default: return 0;
        }
    });
}

// ---- Error reporting ------------------------------------------------------------------

VDB_API int16_t DISPLAYCOMPILEERROR(uint16_t window, uint16_t message, uint16_t wparam, int32_t lparam) {
    // Has no environment handle among its arguments, so it goes straight to the dialog procedure
    // without with_env.
    return compile_dialog_procedure(window, message, wparam, lparam);
}

}  // extern "C"
