// Lifecycle of parser environments: creation, locking with the pins of the
// areas' record buffers, reset after an abort, and release.
#include "expr/penv.h"

#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/declare_table.h"
#include "expr/define_table.h"
#include "platform/memory.h"
#include "table/table_api.h"

namespace vdb::expr {

namespace {

// Sets the lock count of a value block to the one pin its owner holds, and
// does the same for the blocks of an array's elements.
void strip_pins(char type, uint32_t length, VDBHANDLE h) {
    // Values that hold no block have handle 0 and end here, which lets the loop below pass every
    // cell on without looking at its type.
    if (!h || !mem::valid(h)) return;
    while (mem::lock_count(h) > 0) mem::unlock(h);
    // A count of 3 goes down to 0 and back to 1, so a later drop_block finds no other pin and
    // frees the block at once.
    mem::lock(h);
    if (type != 'V') return;
    ValueCell *cells = static_cast<ValueCell *>(mem::address(h));
    size_t n = mem::size(h) / sizeof(ValueCell);
    for (size_t i = 0; cells && i < n && i < length; ++i)
        strip_pins(cells[i].type, cells[i].length, cells[i].handle);
}

void release_stack(ParserEnv &pe) {
    while (pe.stack_count > 0) {
        // The count drops before the release, so the slot is no longer part of the stack while its
        // item is being freed.
        Item it = pe.stack[--pe.stack_count];
        pe.release(it);
    }
}

}  // namespace

ParserEnv::~ParserEnv() {
    // Stack items go first because they may pin blocks of the variables; free_orphans then takes
    // whatever was still waiting for a pin to go.
    release_stack(*this);
    free_vars();
    free_orphans();
    define_free_all(compile);
    declare_free_all(compile);
    magic = 0;
}

VDBHANDLE alloc_parser_env(VDBHANDLE engine, uint16_t variables, int16_t key_mode,
                           VDBPARSERRESOLVER resolver, VDBPARSERHANDLER handler) {
    ParserEnv *pe = nullptr;
    VDBHANDLE h = mem::make_object<ParserEnv>(mem::Kind::ParserEnv, &pe);
    if (!h) return 0;
    // Reserving the variable table can throw. The catch frees the record and reports 0, just as a
    // failed make_object does.
    try {
        pe->self_handle = h;
        pe->environment_handle = engine;
        pe->variable_capacity = variables > kMaxVariables ? kMaxVariables : variables;
        pe->variables.reserve(pe->variable_capacity);
        pe->key_expression_mode = key_mode;
        // The mode is held in both the record and its compile state, and the two must change
        // together, as they do in reset_parser_env.
        pe->compile.key_expression_mode = key_mode;
        pe->function_resolver = resolver;
        pe->function_handler = handler;
    } catch (...) {
        mem::free(h);
        return 0;
    }
    return h;
}

VDBHANDLE alloc_engine_parser_env(VDBHANDLE engine) {
    VDBHANDLE h = alloc_parser_env(engine, 0, 1, nullptr, nullptr);
    // After a failed allocation h is 0, the lookup gives null and 0 is returned.
    if (ParserEnv *pe = parser_env_of(h)) pe->compile.libraries.set_loading_allowed(false);
    return h;
}

void free_parser_env(VDBHANDLE h) {
    if (!parser_env_of(h)) return;
    while (mem::lock_count(h) > 0) mem::unlock(h);
    mem::free(h);
}

ParserEnv *lock_parser_env(VDBHANDLE h) {
    ParserEnv *pe = parser_env_of(h);
    if (!pe) return nullptr;
    std::vector<VDBHANDLE> pinned;
    if (Environment *env = pe->environment()) {
        pinned.reserve(env->area_handles.size());
        for (size_t i = 0; i < env->area_handles.size(); ++i) {
            WorkArea *a = env->area(static_cast<int>(i));
            if (!a) continue;
            table::pin(*a);
            // Handles are kept instead of pointers, so that unlocking looks each area up again and
            // skips any closed in the meantime.
            pinned.push_back(env->area_handles[i]);
        }
    }
    // A list is added even when it is empty, so every unlock removes the list of its own lock;
    // nested locks unwind newest first.
    pe->pinned_areas.push_back(std::move(pinned));
    mem::lock(h);
    ++pe->env_locks;
    return pe;
}

void unlock_parser_env(VDBHANDLE h) {
    ParserEnv *pe = parser_env_of(h);
    if (!pe) return;
    if (!pe->pinned_areas.empty()) {
        for (VDBHANDLE ah : pe->pinned_areas.back())
            if (WorkArea *a = work_area_of(ah)) table::unpin(*a);
        pe->pinned_areas.pop_back();
    }
    if (pe->env_locks > 0) --pe->env_locks;
    mem::unlock(h);
}

void reset_parser_env(VDBHANDLE h) {
    ParserEnv *pe = parser_env_of(h);
    if (!pe) return;
    // This comes before the scratch reset and the pin stripping, because items may point into
    // scratch or hold pins on variable blocks.
    release_stack(*pe);
    pe->scratch_fill = 0;
    pe->scratch_mark = 0;
    pe->key_expression_mode = 0;
    pe->compile.key_expression_mode = 0;
    for (Variable &v : pe->variables) strip_pins(v.value.type, v.value.length, v.value.handle);
    // With the stack empty no item refers to these blocks any more, so they can go whatever their
    // lock counts say.
    pe->free_orphans();
    while (mem::lock_count(h) > 0) mem::unlock(h);
}

}  // namespace vdb::expr
