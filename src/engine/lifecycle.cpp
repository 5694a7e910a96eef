/*
 * Builds an environment record from the caller's settings and later takes its contents down again.
 * create_environment() allocates and fills the record, reaches the upper layers through function
 * pointers and ends with the OLE registration, whose failure does not fail the environment.
 * shut_environment() closes the areas before it frees what they share, and leaves the record
 * itself to its caller.
 */
#include "engine/lifecycle.h"

#include <cstring>
#include <new>

#include "convert/convert.h"
#include "engine/error.h"
#include "platform/memory.h"
#include "platform/ole.h"
#include "platform/posix_file.h"
#include "platform/strings.h"

namespace vdb {
namespace {

constexpr const char *kOleClassName = "Corvane";

// Places named in the failure message of the block release.
constexpr int kPlaceOleClientTable = 1;
constexpr int kPlaceOleClient = 2;
constexpr int kPlaceOleStreamTable = 3;
constexpr int kPlaceOleStream = 4;

// No constructor runs, so T must be a plain record. The handle goes to the caller's field, through
// which the block is released later.
template <class T>
T *new_block(VDBHANDLE &handle) {
    handle = mem::alloc(sizeof(T));
    return handle ? static_cast<T *>(mem::lock(handle)) : nullptr;
}

// Registers the OLE client document and builds the client and stream
// records. A failed registration leaves every OLE field empty; a failed
// allocation leaves the blocks that follow it absent.
void register_ole(Environment &env, const EnvironmentServices &services) {
    char now[8];
    convert::current_time(now);
    // The time text fills all 8 bytes without a terminator, hence the ninth.
    char document_name[9];
    std::memcpy(document_name, now, 8);
    document_name[8] = 0;
    uint32_t document = 0;
    if (ole::register_document(kOleClassName, document_name, &document) != ole::kOk) return;
    // Stored before any block is allocated, because revoke_ole() releases blocks only when a
    // document is set.
    env.ole_document = document;

    auto *client_table = new_block<ole::ClientTable>(env.ole_client_table_handle);
    if (!client_table) return;
    client_table->callback = services.ole_callback;
    auto *client = new_block<ole::Client>(env.ole_client_handle);
    if (!client) return;
    client->table = client_table;
    env.ole_client = client;

    auto *stream_table = new_block<ole::StreamTable>(env.ole_stream_table_handle);
    if (!stream_table) return;
    stream_table->get = services.ole_client_get;
    stream_table->put = services.ole_client_put;
    auto *stream = new_block<ole::Stream>(env.ole_stream_handle);
    if (!stream) return;
    stream->table = stream_table;
    env.ole_stream = stream;
}

void revoke_ole(Environment &env) {
    // Without a document no block was allocated. This also makes a second call harmless.
    if (!env.ole_document) return;
    ole::revoke_document(env.ole_document);
    env.ole_document = 0;
    const struct {
        VDBHANDLE *handle;
        int place;
    } blocks[] = {{&env.ole_client_table_handle, kPlaceOleClientTable},
                  {&env.ole_client_handle, kPlaceOleClient},
                  {&env.ole_stream_table_handle, kPlaceOleStreamTable},
                  {&env.ole_stream_handle, kPlaceOleStream}};
    for (const auto &b : blocks) {
        // A handle is 0 when an allocation in register_ole() stopped the sequence early.
        if (*b.handle) release_block(*b.handle, b.place);
        *b.handle = 0;
    }
    // Both pointed into blocks just released.
    env.ole_client = nullptr;
    env.ole_stream = nullptr;
}

}  // namespace

const char *default_caption() {
    static char caption[32];
    static bool loaded = false;
    if (!loaded) {
        load_string(kStrDefaultCaption, caption, sizeof caption);
        loaded = true;
    }
    return caption;
}

VDBHANDLE create_environment(const EnvironmentArgs &args, const EnvironmentServices &services) {
    // A negative count would turn into a huge size in the cast below.
    if (args.areas < 0) return 0;
    Environment *env = nullptr;
    VDBHANDLE h = mem::make_object<Environment>(mem::Kind::Environment, &env);
    if (!h) return 0;
    try {
        env->area_handles.assign(static_cast<size_t>(args.areas), 0);
    } catch (const std::bad_alloc &) {
        // The exception ends here; the caller sees only a 0 handle.
        mem::free(h);
        return 0;
    }
    env->environment_handle = h;
    env->skip_deleted = args.skip_deleted;
    env->decimal_comma = args.decimal_comma;
    // An environment that is not shared is exclusive, whatever args.exclusive says.
    env->exclusive = args.shared == 0 ? 1 : args.exclusive;
    env->page_cache_size = args.page_cache_size;
    env->area_count = args.areas;
    env->shared = args.shared;
    env->shared_setting = args.shared;
    env->show_errors = args.show_errors;
    // Asks for two file handles per area: 10 areas give 20.
    os::set_handle_count(2 * args.areas);
    if (services.create_parser_env) env->parser_environment = services.create_parser_env(h);
    std::memcpy(env->caption, default_caption(), std::strlen(default_caption()) + 1);
    convert::load_profile_values();
    register_ole(*env, services);
    return h;
}

int16_t shut_environment(Environment &env, const EnvironmentServices &services) {
    // The result is kept while the teardown goes on, so a failed close does not leave the rest
    // allocated.
    int16_t result = services.close_all ? services.close_all(env) : 0;
    if (services.free_page_cache) services.free_page_cache(env);
    env.path_list.clear();
    if (env.parser_environment && services.free_parser_env)
        services.free_parser_env(env.parser_environment);
    env.parser_environment = 0;
    revoke_ole(env);
    return result;
}

}  // namespace vdb
