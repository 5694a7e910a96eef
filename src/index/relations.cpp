// Relations between work areas: a parent positions its child areas whenever
// its current record changes, either on the record whose number the
// relation expression yields or on the keys equal to its value (a range on
// the child's controlling index).
#include <algorithm>
#include <cstring>
#include <new>

#include "convert/convert.h"
#include "engine/area_selection.h"
#include "engine/error.h"
#include "expr/run_api.h"
#include "index/keys.h"
#include "index/ntx_format.h"
#include "index/relations.h"
#include "table/table_api.h"
#include "veldadb/errors.h"

namespace vdb::index {

namespace {

inline constexpr size_t kScratchSize = 4096;

// True when `target` can be reached from area `from` by following the
// relations (from's children, their children, ...).
bool reaches(const Environment &env, const WorkArea &from, int target, std::vector<uint8_t> &seen) {
    const AreaRelationState *st = relation_state_if(from);
    if (!st) return false;
    for (const RelationNode &node : st->relation_list) {
        if (node.child_area == target) return true;
        const size_t c = static_cast<size_t>(node.child_area);
        if (c >= seen.size() || seen[c]) continue;
        seen[c] = 1;
        if (const WorkArea *child = env.area(node.child_area))
            if (reaches(env, *child, target, seen)) return true;
    }
    return false;
}

// Removes the relation of `parent` (in slot parent_slot) to `child`: the
// child's range and its mark go when this parent drives it, then the node.
void remove_relation(Environment &env, WorkArea &parent, int parent_slot, int child) {
    if (WorkArea *c = env.area(child)) {
        AreaRelationState *cs = relation_state_if(*c);
        if (cs && cs->is_child && cs->parent_area == parent_slot) {
            clear_range(env, *c);
            cs->is_child = 0;
        }
    }
    if (AreaRelationState *ps = relation_state_if(parent)) {
        auto &list = ps->relation_list;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const RelationNode &n) { return n.child_area == child; }),
                   list.end());
    }
}

// The child goes to the record whose number the value gives; outside the
// table it takes the end position with both flags set.
int16_t position_by_number(Environment &env, WorkArea &c, const char *value,
                           const expr::RunResult &r) {
    if (c.is_sql()) {
        // An SQL child has no record numbers: it goes to its first row.
        return table::go_top(env, c);
    }
    int64_t n = 0;
    if (r.type == 'R') {
        double d = 0;
        if (r.length >= sizeof d) std::memcpy(&d, value, sizeof d);
        if (d > 4294967295.0) d = 4294967296.0;
        if (d < -1.0) d = -1.0;
        n = static_cast<int64_t>(d);
    } else {
        n = convert::str_to_long(value, static_cast<int>(std::min<uint32_t>(r.length, kScratchSize)));
    }
    const uint32_t count = table::record_count(env, c);
    if (n <= 0 || n > static_cast<int64_t>(count)) {
        if (int16_t rc = table::write_back(env, c)) return rc;
        c.at_end = c.at_beginning = 1;
        table::set_end(env, c);
        return 0;
    }
    return table::go_to(env, c, static_cast<uint32_t>(n));
}

// The child is limited to the keys equal to the value and goes to the first
// visible record among them (or to its end position).
int16_t position_by_key(Environment &env, WorkArea &c, const char *value, const expr::RunResult &r) {
    uint8_t key[kMaxKeySize + 1] = {};
    size_t length;
    if (r.type == 'R') {
        double d = 0;
        if (r.length >= sizeof d) std::memcpy(&d, value, sizeof d);
        const int decimals = std::clamp<int>(r.decimals, 0, 200);
        const int width = decimals ? 11 + decimals : 10;
        number_to_sorted(d, reinterpret_cast<char *>(key), static_cast<uint16_t>(width),
                         static_cast<uint16_t>(decimals));
        length = static_cast<size_t>(width);
    } else {
        length = std::min<size_t>({r.length, kMaxKeySize, kScratchSize});
        std::memcpy(key, value, length);
        if (r.type == 'N') {
            // The same transform as the child's index keys: the text in the
            // file's form, every character kept in its place.
            if (env.decimal_comma)
                table::field_to_point_form(reinterpret_cast<char *>(key), static_cast<uint32_t>(length));
            numeric_text_to_sorted(reinterpret_cast<char *>(key), static_cast<uint16_t>(length));
        }
    }
    if (int16_t rc = set_range(env, c, key, length, key, length, static_cast<uint16_t>(length))) return rc;
    return table::go_top(env, c);
}

}  // namespace

int16_t AreaRelationState::position_children(Environment &env, WorkArea &a) {
    if (relation_list.empty()) return 0;
    int slot = slot_hint;
    if (slot < 0 || static_cast<size_t>(slot) >= env.area_handles.size() ||
        work_area_of(env.area_handles[static_cast<size_t>(slot)]) != &a) {
        slot = area_slot(env, a);
        slot_hint = static_cast<int16_t>(slot);
    }
    if (slot < 0) return 0;
    expr::ParserEnv *pe = expr::engine_parser_env(env);
    if (!pe) return 0;
    AreaSelection restore(env);
    int16_t first_error = 0;
    // The list is read by position: a child's move runs expressions that
    // could, in principle, change relations.
    for (size_t i = 0; i < relation_list.size(); ++i) {
        const RelationNode node = relation_list[i];
        select_slot(env, slot);
        char *value = scratch_text();
        expr::RunResult r;
        int16_t rc = expr::run_into_buffer(*pe, node.code, a.record_buffer, value, kScratchSize, &r);
        if (rc) {
            if (!first_error) first_error = rc;
            continue;
        }
        WorkArea *c = env.area(node.child_area);
        if (!c) continue;
        select_slot(env, node.child_area);
        rc = node.by_record_number ? position_by_number(env, *c, value, r) : position_by_key(env, *c, value, r);
        if (!first_error) first_error = rc;
    }
    return first_error;
}

int16_t AreaRelationState::clear_relations(Environment &env, WorkArea &) {
    clear_children(env);
    closing = true;
    return 0;
}

void AreaRelationState::clear_children(Environment &env) {
    for (const RelationNode &node : relation_list) {
        WorkArea *c = env.area(node.child_area);
        if (!c) continue;
        clear_range(env, *c);
        if (AreaRelationState *cs = relation_state_if(*c)) cs->is_child = 0;
    }
    relation_list.clear();
}

int16_t AreaRelationState::detach_from_parent(Environment &env, WorkArea &a) {
    const bool table_goes = closing;
    closing = false;
    if (!is_child) return 0;
    if (!table_goes && !(a.indexes && a.indexes->in_use())) return 0;
    const int slot = area_slot(env, a);
    WorkArea *parent = env.area(parent_area);
    if (parent && slot >= 0) {
        AreaSelection selected(&env, parent_area);
        remove_relation(env, *parent, parent_area, slot);
    }
    is_child = 0;
    return 0;
}

int16_t set_relation(Environment &env, WorkArea &parent, const char *expression, int16_t child) {
    if (expression && !*expression) expression = nullptr;
    const int parent_slot = area_slot(env, parent);
    if (parent_slot < 0) return VDB_ERR_NO_TABLE;
    if (child < 0 || child >= env.area_count ||
        static_cast<size_t>(child) >= env.area_handles.size()) {
        set_error_number(child);
        return VDB_ERR_AREA_RANGE;
    }
    if (child == parent_slot) {
        set_error_file(parent.table_file_name);
        return VDB_ERR_SELF_RELATION;
    }
    WorkArea *c = env.area(child);
    if (!c) {
        set_error_count(static_cast<uint16_t>(child));
        return VDB_ERR_NO_TABLE;
    }
    AreaSelection restore(&env, parent_slot);
    if (!expression) {
        remove_relation(env, parent, parent_slot, child);
        return 0;
    }
    std::vector<uint8_t> seen(env.area_handles.size(), 0);
    if (reaches(env, *c, parent_slot, seen)) {
        set_error_file(parent.table_file_name);
        return VDB_ERR_CYCLIC_RELATION;
    }
    // Compiled before anything changes, so that an expression that does not
    // compile leaves the relations as they were. Its fields are the
    // parent's.
    uint8_t code[kRelationCodeSize] = {};
    expr::ParserEnv *pe = expr::engine_parser_env(env);
    if (!pe) return VDB_ERR_NO_MEMORY;
    if (int16_t rc = expr::compile_expression(*pe, expression, code, kRelationCodeSize, nullptr))
        return rc;

    // A child has one parent: another parent's relation to it goes first.
    if (AreaRelationState *cs = relation_state_if(*c); cs && cs->is_child && cs->parent_area != parent_slot) {
        if (WorkArea *other = env.area(cs->parent_area)) {
            AreaSelection other_current(&env, cs->parent_area);
            remove_relation(env, *other, cs->parent_area, child);
        }
        cs->is_child = 0;
    }
    AreaRelationState &ps = relation_state(parent);
    auto it = std::find_if(ps.relation_list.begin(), ps.relation_list.end(),
                           [&](const RelationNode &n) { return n.child_area == child; });
    if (it == ps.relation_list.end()) {
        try {
            RelationNode node;
            node.child_area = child;
            node.by_record_number = c->index_order() ? 0 : 1;
            ps.relation_list.push_back(node);
        } catch (const std::bad_alloc &) {
            return VDB_ERR_NO_MEMORY;
        }
        it = ps.relation_list.end() - 1;
    }
    // An existing node keeps its by-record-number flag.
    std::memcpy(it->code, code, sizeof code);
    AreaRelationState &cs = relation_state(*c);
    cs.is_child = 1;
    cs.parent_area = static_cast<int16_t>(parent_slot);
    return ps.position_children(env, parent);
}

int16_t update_relations(Environment &env, WorkArea &a) {
    if (AreaRelationState *st = relation_state_if(a)) return st->position_children(env, a);
    return 0;
}

int16_t clear_all_relations(Environment &env, WorkArea &a) {
    if (AreaRelationState *st = relation_state_if(a)) st->clear_children(env);
    return 0;
}

}  // namespace vdb::index
