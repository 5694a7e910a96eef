// Filters and relations of a work area. The host filter callback is tested
// here; filter expressions and relations to child areas come with their
// exports.
#include "index/relations.h"

#include "platform/memory.h"

namespace vdb::index {

bool AreaRelationState::accepts(Environment &, WorkArea &) {
    if (filter_function) {
        auto fn = reinterpret_cast<int16_t (*)()>(filter_function);
        if (fn() == 0) return false;
    }
    return true;
}

void AreaRelationState::position_children(Environment &, WorkArea &) {}

int16_t AreaRelationState::clear_relations(Environment &, WorkArea &) { return 0; }

int16_t AreaRelationState::detach_from_parent(Environment &, WorkArea &) { return 0; }

void AreaRelationState::free_filter(Environment &, WorkArea &) {
    if (filter_expression_handle) mem::release(filter_expression_handle, 0);
    if (filter_code_handle) mem::release(filter_code_handle, 0);
    filter_expression_handle = 0;
    filter_code_handle = 0;
    filter_function = nullptr;
}

void set_filter_function(WorkArea &a, void *function) { relation_state(a).filter_function = function; }

}  // namespace vdb::index
