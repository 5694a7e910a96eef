// Filters of a work area: the host's filter callback and the filter
// expression, tested by the visibility test after the deletion test.
#include <cstring>

#include "engine/area_selection.h"
#include "engine/error.h"
#include "expr/penv.h"
#include "expr/run_api.h"
#include "index/relations.h"
#include "platform/memory.h"
#include "veldadb/errors.h"

namespace vdb::index {

int area_slot(const Environment &env, const WorkArea &a) {
    for (size_t i = 0; i < env.area_handles.size(); ++i)
        if (env.area_handles[i] && work_area_of(env.area_handles[i]) == &a) return static_cast<int>(i);
    return -1;
}

namespace {

// The slot of a, remembered in its part so that the visibility test of a
// long walk does not search the slots for every record. The slot is checked
// through the parser environment's remembered area (no handle lookup while
// the slot keeps the same area).
int cached_slot(const Environment &env, const WorkArea &a, AreaRelationState &st, const expr::ParserEnv &pe) {
    const int hint = st.slot_hint;
    if (pe.remembered_area(env, hint) == &a) return hint;
    if (hint >= 0 && pe.area_in(env, hint) == &a) return hint;
    const int slot = area_slot(env, a);
    st.slot_hint = static_cast<int16_t>(slot);
    return slot;
}

int cached_slot(const Environment &env, const WorkArea &a, AreaRelationState &st) {
    const int hint = st.slot_hint;
    if (hint >= 0 && static_cast<size_t>(hint) < env.area_handles.size() &&
        env.area_handles[static_cast<size_t>(hint)] &&
        work_area_of(env.area_handles[static_cast<size_t>(hint)]) == &a)
        return hint;
    const int slot = area_slot(env, a);
    st.slot_hint = static_cast<int16_t>(slot);
    return slot;
}

}  // namespace

bool AreaRelationState::accepts(Environment &env, WorkArea &a) {
    if (!filter_function && !filter_code_handle) return true;
    // Both tests see the tested area as the current one: the callback asks
    // the exports about "the current record", and the expression's fields
    // were bound to that area when it was compiled.
    expr::ParserEnv *pe = nullptr;
    int slot;
    if (filter_function) {
        slot = cached_slot(env, a, *this);
    } else {
        pe = expr::parser_env_of(env.parser_environment);
        if (!pe) pe = expr::engine_parser_env(env);
        slot = pe ? cached_slot(env, a, *this, *pe) : cached_slot(env, a, *this);
    }
    AreaSelection selected(&env, slot);
    if (filter_function) {
        auto fn = reinterpret_cast<FilterFunction>(filter_function);
        if (fn() == 0) return false;
        if (!filter_code_handle) return true;
        pe = expr::engine_parser_env(env);
    }
    // The code block lives as long as this part holds its handle.
    const uint8_t *code = pe ? pe->held_code(filter_code_handle) : nullptr;
    if (!code || !pe) return false;
    // Only a logical true shows the record.
    bool accepted = false;
    if (expr::run_filter(*pe, code, a.record_buffer, &accepted, &env)) return false;
    return accepted;
}

void AreaRelationState::free_filter(Environment &, WorkArea &) {
    if (filter_expression_handle) mem::release(filter_expression_handle, 0);
    if (filter_code_handle) mem::release(filter_code_handle, 0);
    filter_expression_handle = 0;
    filter_code_handle = 0;
    filter_function = nullptr;
}

void *set_filter_function(WorkArea &a, void *function) {
    AreaRelationState *st = relation_state_if(a);
    if (!st && !function) return nullptr;
    st = &relation_state(a);
    void *previous = st->filter_function;
    st->filter_function = function;
    return previous;
}

void *filter_function(const WorkArea &a) {
    const AreaRelationState *st = relation_state_if(a);
    return st ? st->filter_function : nullptr;
}

int16_t set_filter_expression(Environment &env, WorkArea &a, const char *text) {
    AreaRelationState &st = relation_state(a);
    if (!text || !*text) {
        if (st.filter_expression_handle) mem::release(st.filter_expression_handle, 0);
        if (st.filter_code_handle) mem::release(st.filter_code_handle, 0);
        st.filter_expression_handle = st.filter_code_handle = 0;
        return 0;
    }
    const size_t n = std::strlen(text);
    VDBHANDLE text_block = mem::alloc(n + 1);
    VDBHANDLE code_block = text_block ? mem::alloc(kFilterCodeSize) : 0;
    if (!text_block || !code_block) {
        if (text_block) mem::release(text_block, 0);
        return VDB_ERR_NO_MEMORY;
    }
    std::memcpy(mem::address(text_block), text, n + 1);
    expr::ParserEnv *pe = expr::engine_parser_env(env);
    int16_t rc = VDB_ERR_NO_MEMORY;
    if (pe) {
        // The fields of the expression belong to the area it filters.
        AreaSelection selected(&env, area_slot(env, a));
        rc = expr::compile_expression(*pe, static_cast<const char *>(mem::address(text_block)),
                                      static_cast<uint8_t *>(mem::address(code_block)),
                                      static_cast<uint16_t>(kFilterCodeSize), nullptr);
    }
    if (rc) {
        // The old filter stays in force.
        mem::release(text_block, 0);
        mem::release(code_block, 0);
        return rc;
    }
    if (st.filter_expression_handle) mem::release(st.filter_expression_handle, 0);
    if (st.filter_code_handle) mem::release(st.filter_code_handle, 0);
    st.filter_expression_handle = text_block;
    st.filter_code_handle = code_block;
    return 0;
}

VDBHANDLE filter_expression_handle(const WorkArea &a) {
    const AreaRelationState *st = relation_state_if(a);
    return st ? st->filter_expression_handle : 0;
}

const char *filter_text(const WorkArea &a) {
    VDBHANDLE h = filter_expression_handle(a);
    return h ? static_cast<const char *>(mem::address(h)) : nullptr;
}

}  // namespace vdb::index
