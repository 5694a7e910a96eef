// Per-work-area state of the filter and relation subsystem: the host filter
// callback, the filter expression and its code, the relations to child
// areas and the link to a parent. It is the area's `relations` part
// (engine/area_parts.h), created when a filter or a relation is set.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/area_parts.h"
#include "engine/work_area.h"
#include "veldadb.h"

namespace vdb::index {

struct AreaRelationState final : AreaRelations {
    void *filter_function = nullptr;         // host filter callback
    VDBHANDLE filter_expression_handle = 0;
    VDBHANDLE filter_code_handle = 0;
    VDBHANDLE relation_list = 0;
    int16_t parent_area = 0;
    int16_t is_child = 0;

    bool accepts(Environment &env, WorkArea &a) override;
    bool relates() const override { return relation_list != 0; }
    void position_children(Environment &env, WorkArea &a) override;
    int16_t clear_relations(Environment &env, WorkArea &a) override;
    int16_t detach_from_parent(Environment &env, WorkArea &a) override;
    void free_filter(Environment &env, WorkArea &a) override;
};

// The relation part of an area, created empty when the area has none yet.
inline AreaRelationState &relation_state(WorkArea &a) {
    if (!a.relations) a.relations = std::make_unique<AreaRelationState>();
    return static_cast<AreaRelationState &>(*a.relations);
}

// Sets (or with null clears) the host filter callback of an area: a
// function of no arguments whose 0 hides the current record.
void set_filter_function(WorkArea &a, void *function);

}  // namespace vdb::index
