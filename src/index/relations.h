// Per-work-area state of the filter and relation subsystem: the host filter
// callback, the filter expression and its code, the relations to child
// areas and the link to a parent. It is the area's `relations` part
// (engine/area_parts.h), created when a filter or a relation is set.
//
// The work of the filter and relation exports lives here too: each function
// works on the area it is given (the current one for the exports), returns
// its result and sets the error context, and never stores or reports it
// (the export does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/area_parts.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "veldadb.h"

namespace vdb::index {

// The host's filter function: no arguments, 0 hides the current record.
using FilterFunction = int16_t (*)();

inline constexpr size_t kFilterCodeSize = 512;    // compiled filter expression
inline constexpr size_t kRelationCodeSize = 256;  // compiled relation expression

// One relation of a parent to a child area, in the order they were set.
struct RelationNode {
    uint8_t code[kRelationCodeSize] = {};  // the relation expression, compiled
    int16_t child_area = 0;                // slot of the child (0-based)
    uint8_t by_record_number = 0;          // 1: the value is a record number; 0: a key
};

struct AreaRelationState final : AreaRelations {
    void *filter_function = nullptr;         // host filter callback
    VDBHANDLE filter_expression_handle = 0;  // the text and a NUL
    VDBHANDLE filter_code_handle = 0;        // kFilterCodeSize bytes of code
    std::vector<RelationNode> relation_list;
    int16_t parent_area = 0;
    int16_t is_child = 0;
    // The slot the area was last found in (checked before use).
    int16_t slot_hint = -1;
    // Set by clear_relations, which only the close and the push of the
    // table call: the detach that follows then removes the parent's
    // relation whatever the area's indexes.
    bool closing = false;

    bool accepts(Environment &env, WorkArea &a) override;
    bool relates() const override { return !relation_list.empty(); }
    int16_t position_children(Environment &env, WorkArea &a) override;
    // Close and push: the area's own relations go (clear_children) and the
    // parent's relation to it goes at the detach that follows.
    int16_t clear_relations(Environment &env, WorkArea &a) override;
    // Removes the parent's relation to this area: always when the table is
    // closed or pushed; when only the area's indexes are closed (a new
    // index list is opened), only when it had an index list: a child that
    // had none keeps its relation (it works by record number).
    int16_t detach_from_parent(Environment &env, WorkArea &a) override;
    // DBCLEARRELATIONDLL's work.
    void clear_children(Environment &env);
    void free_filter(Environment &env, WorkArea &a) override;
};

// The relation part of an area, created empty when the area has none yet.
inline AreaRelationState &relation_state(WorkArea &a) {
    if (!a.relations) a.relations = std::make_unique<AreaRelationState>();
    return static_cast<AreaRelationState &>(*a.relations);
}
// The relation part when the area has one, else null.
inline AreaRelationState *relation_state_if(const WorkArea &a) {
    return static_cast<AreaRelationState *>(a.relations.get());
}

// The slot (0-based area number) that holds a, or -1.
int area_slot(const Environment &env, const WorkArea &a);

// ---- Filters ------------------------------------------------------------------

// DBSETFILTERDLL: sets (or with null clears) the host filter callback;
// returns the previous one. The record pointer does not move.
void *set_filter_function(WorkArea &a, void *function);
void *filter_function(const WorkArea &a);

// DBSETFILTEREXPRDLL: null or empty text clears the filter expression;
// otherwise the text is compiled (the expression engine reports a compile
// error) and replaces the old filter only when it compiled. 0, 47 or the
// compile error. The record pointer does not move.
int16_t set_filter_expression(Environment &env, WorkArea &a, const char *text);
// DBGETFILTEREXPRDLL: the block holding the text, 0 when there is none.
VDBHANDLE filter_expression_handle(const WorkArea &a);
// The filter text, or null when there is none.
const char *filter_text(const WorkArea &a);

// ---- Ranges on the controlling index --------------------------------------------

// DBSETRANGEDLL: low/high of low_length/high_length bytes (null = open at
// that end) compared over length bytes (cut to the key size; 0 removes the
// range). Without a controlling index nothing happens. 0 or 47.
int16_t set_range(Environment &env, WorkArea &a, const uint8_t *low, size_t low_length,
                  const uint8_t *high, size_t high_length, uint16_t length);
// DBWRKSETRANGEDLL: the controlling index's key of the work buffer as both
// ends, over the key size or, with `trim search keys`, over the key without
// its trailing blanks (a blank key removes the range).
int16_t work_set_range(Environment &env, WorkArea &a);
// DBGETRANGEDLL: both outputs (out_size bytes each, 0 = unknown: key size +
// 1 is assumed) emptied, then with a range filled with the range key length
// bytes of its keys and a NUL; returns that length (0 = no range).
uint16_t get_range(WorkArea &a, char *low_out, char *high_out, size_t out_size = 0);
// Removes the range of the controlling index (length 0).
void clear_range(Environment &env, WorkArea &a);

// ---- Relations --------------------------------------------------------------------

// DBRELATIONDLL on the current area (the parent): null or empty expression
// removes the relation to child, else sets it (530 to itself, 64 for a free
// child, 68 outside the areas, 210 for a cycle, 47, compile errors) and
// positions the children. The parent is current again at the end.
int16_t set_relation(Environment &env, WorkArea &parent, const char *expression, int16_t child);
// DBUPDATERELATIONDLL: positions the children of a; the first failure, or 0.
int16_t update_relations(Environment &env, WorkArea &a);
// DBCLEARRELATIONDLL: removes every relation of a; 0.
int16_t clear_all_relations(Environment &env, WorkArea &a);

}  // namespace vdb::index
