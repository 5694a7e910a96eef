/*
 * Runs the memo compression switch and the OLE object calls for the expression machine. A handler
 * pops its arguments last first, calls the OLE layer or the clipboard, and pushes one result. Both
 * creation handlers pass their object to push_created, which pushes a clone and destroys the
 * original. The handlers that use an existing object get it from pop_object; it belongs to the
 * popped item, which must stay alive while the object is in use.
 */
#include <cstring>

#include "builtins/common.h"
#include "builtins/ole_handlers.h"
#include "engine/environment.h"
#include "memo/pictures.h"
#include "platform/clipboard.h"
#include "platform/memory.h"
#include "platform/ole.h"

namespace vdb::builtins::handlers {

namespace {

constexpr size_t kFileNameChars = 63;

Environment &env_of(Machine &m) {
    Environment *env = m.environment();
    if (!env) m.raise(VDB_ERR_NO_TABLE);
    return *env;
}

ole::Client *client_of(Environment &env) { return static_cast<ole::Client *>(env.ole_client); }

// Pushes a clone of a created object as an OLE value and deletes the
// created one; the empty string when there is none or it cannot be cloned.
void push_created(Machine &m, ole::Object *created) {
    // The clone is taken while the original still exists. The original is destroyed whether or not
    // cloning worked, so the caller must not use created again.
    void *copy = created ? memo::clone_ole_object(created) : nullptr;
    if (created) ole::destroy(created);
    uint32_t size = 0;
    if (!copy || ole::query_size(static_cast<ole::Object *>(copy), &size) > ole::kWaitForRelease) {
        memo::release_ole_object(copy);
        m.push_empty();
        return;
    }
    Item it{};
    it.source = expr::kSourceBlock;
    it.type = 'O';
    it.data = static_cast<char *>(copy);
    it.length = size + memo::kOleValueHeader;
    try {
        m.push(it);
    } catch (...) {
        // Until the push succeeds the clone belongs to this function, so a throwing push has to
        // release it here.
        memo::release_ole_object(copy);
        throw;
    }
}

// Pops an argument; an OLE field reference is loaded. Null object for any
// other type.
ole::Object *pop_object(Machine &m, Held &held) {
    if (held->type != 'O') return nullptr;
    if (held->source >= 0) m.load_memo(*held);
    return reinterpret_cast<ole::Object *>(held->data);
}

}  // namespace

void compress(Machine &m, int nargs) {
    bool value = nargs > 0 ? m.pop_logical() : false;
    Environment &env = env_of(m);
    // Read before the assignment, because the result is the setting as it was. With no argument
    // the call only reports.
    bool previous = env.compress_memos != 0;
    if (nargs > 0) env.compress_memos = value ? 1 : 0;
    m.push_logical(previous);
}

void ole_create_from_clip(Machine &m, int nargs) {
    uint16_t format = 0;
    if (nargs > 0) format = static_cast<uint16_t>(pop_small(m));
    Environment &env = env_of(m);
    if (!clipboard::open(env.owner_window)) {
        m.push_empty();
        return;
    }
    char name[9];
    memo::new_object_name(name);
    // A given format is requested with kRenderFormat; without one, format stays 0 and the object
    // is created with kRenderDraw.
    const int16_t rendering = nargs > 0 ? ole::kRenderFormat : ole::kRenderDraw;
    ole::Object *created = nullptr;
    int16_t st = ole::kError;
    for (const char *protocol : {ole::kStdFileEditing, ole::kStatic}) {
        st = ole::create_from_clipboard(protocol, client_of(env), env.ole_document, name, &created, rendering,
                                        format);
        if (st <= ole::kWaitForRelease && created) break;
        // A failed attempt may still have left an object; it is destroyed before the next protocol
        // reuses the pointer.
        if (created) ole::destroy(created);
        created = nullptr;
    }
    // Closed before push_created, which can throw and would otherwise leave the clipboard open.
    clipboard::close();
    push_created(m, created);
}

void ole_create_from_file(Machine &m, int) {
    Held arg = pop_held(m);
    char file_name[kFileNameChars + 1] = {};
    // An argument of another type leaves the name empty, and the creation is still tried with it.
    if (arg->type == 'C' || arg->type == 'M') {
        if (arg->type == 'M' && arg->source >= 0) m.load_memo(*arg);
        copy_text(*arg, file_name, sizeof file_name);
    }
    Environment &env = env_of(m);
    char name[9];
    memo::new_object_name(name);
    ole::Client *client = client_of(env);
    ole::Object *created = nullptr;
    for (const char *protocol : {ole::kStdFileEditing, ole::kStatic}) {
        int16_t st = ole::create_from_file(protocol, client, nullptr, file_name, env.ole_document, name, &created,
                                           ole::kRenderDraw, 0);
        if (st == ole::kWaitForRelease && client) {
            // The layer finishes such a creation before it answers; the
            // object counts once it reports its release.
            client->release_status = -1;
            st = created ? ole::kOk : ole::kError;
        }
        if (st == ole::kOk && created) break;
        if (created) ole::destroy(created);
        created = nullptr;
    }
    push_created(m, created);
}

void ole_copy_to_clipboard(Machine &m, int) {
    Held arg = pop_held(m);
    ole::Object *object = pop_object(m, arg);
    Environment &env = env_of(m);
    bool ok = false;
    if (object && clipboard::open(env.owner_window)) {
        // The copy is tried only on an emptied clipboard; a copy still waiting for release counts
        // as done.
        ok = clipboard::empty() && ole::copy_to_clipboard(object) <= ole::kWaitForRelease;
        clipboard::close();
    }
    m.push_logical(ok);
}

void ole_activate(Machine &m, int nargs) {
    uint16_t verb = 0;
    // The verb is the last argument, so it comes off the stack first; without it verb 0 is used.
    if (nargs > 1) verb = static_cast<uint16_t>(pop_small(m));
    Held arg = pop_held(m);
    ole::Object *object = pop_object(m, arg);
    Environment &env = env_of(m);
    bool ok = object && ole::activate(object, verb, 1, 1, env.owner_window, nullptr) <= ole::kWaitForRelease;
    m.push_logical(ok);
}

void ole_get_data(Machine &m, int) {
    uint16_t format = static_cast<uint16_t>(pop_small(m));
    Held arg = pop_held(m);
    ole::Object *object = pop_object(m, arg);
    if (!object) {
        m.push_number(0, 0);
        return;
    }
    VDBHANDLE block = 0;
    int16_t st = ole::get_data(object, format, &block);
    const bool text = format == clipboard::kText || format == clipboard::kOemText ||
                      format == clipboard::rich_text_format();
    if (!text) {
        // The block is not freed on this path: its handle is the result and has to stay valid for
        // whoever receives the number.
        m.push_number(static_cast<double>(block), 0);
        return;
    }
    struct Freed {
        VDBHANDLE h;
        bool free;
        ~Freed() {
            if (free && h) mem::free(h);
        }
    } freed{block, (st & 1000) != 0};
    const char *p = static_cast<const char *>(mem::address(block));
    // The block's size bounds the search, so text without a closing zero ends with the block; a
    // null address gives length 0.
    size_t n = p ? strnlen(p, mem::size(block)) : 0;
    m.push_temp('C', p, static_cast<uint32_t>(n), 0);
}

}  // namespace vdb::builtins::handlers
