// The parts of a work area and of an environment that belong to one
// subsystem each. The engine only holds them; the owning subsystem creates,
// reads and changes its part. Where the table code must call a subsystem
// above it (index order, key updates, filters, relations) the part is an
// interface that the owner implements, so the call goes through the part
// and never upward by name.
#pragma once

#include <cstdint>

namespace vdb {

struct Environment;
struct WorkArea;

// Visitor of file use stamps (the file clock renumbering).
using StampVisitor = void (*)(uint16_t &stamp, void *context);

// A part with no interface of its own (memo state, SQL texts, ...).
struct AreaPart {
    virtual ~AreaPart() = default;
};

// The index list of an area and what the table code needs from it.
// Implemented by index::AreaIndexState (src/index/area_state.h), installed
// on the area by the index subsystem when it first needs it. Null means no
// index: the table code then works in natural order.
class AreaIndexes {
public:
    virtual ~AreaIndexes() = default;
    // The index list is in use / an index governs the order.
    virtual bool in_use() const = 0;
    virtual bool governs_order() const = 0;
    // The key update of a write back, right after the record was written
    // (whether or not that succeeded), only when in_use(). Old keys from the
    // previous record, new keys from buffer A; with record_appended the keys
    // are inserted. Clears record_appended.
    virtual int16_t update_keys(Environment &env, WorkArea &a) = 0;
    // Shared mode, before the record of a write back (or of an append's
    // reservation) is written, only when in_use(): takes the locks that the
    // key update will need when it changes or inserts a key, so that the
    // record write and the key update happen under them together; a reader
    // in index order that takes the index lock then sees the old record with
    // its old key or the new record with its new key, never a key pointing
    // at a record already changed. update_keys() runs inside (its own locks
    // nest) and unlock_after_update() ends it, after the key update or when
    // the record write failed. 0, or the lock's error (999) with nothing
    // held: the record is then not written and stays pending. The default
    // takes nothing (the key update locks for itself).
    virtual int16_t lock_for_update(Environment &, WorkArea &) { return 0; }
    // Gives up what lock_for_update() took (each index writes its header's
    // changing part first when the update changed it): 0 or the first
    // failed write.
    virtual int16_t unlock_after_update(Environment &, WorkArea &) { return 0; }
    // Closes every index file; with free_list the list itself is freed too
    // (close); without, it stays for reopen (DBPUSHDLL).
    virtual int16_t close(Environment &env, WorkArea &a, bool free_list) = 0;
    virtual int16_t reopen(Environment &env, WorkArea &a) = 0;
    // DBRESETDLL: writes every index's changed pages and header and commits
    // its file.
    virtual int16_t commit(Environment &env, WorkArea &a) = 0;
    // Index-order moves, only when governs_order(). The record was written
    // back and both end flags cleared; the move sets them as it ends.
    virtual int16_t top(Environment &env, WorkArea &a) = 0;
    virtual int16_t bottom(Environment &env, WorkArea &a) = 0;
    virtual int16_t skip(Environment &env, WorkArea &a, int16_t count) = 0;
    // Puts the controlling index on the current record (after a goto or a
    // lock read it): 80 when the record's key is not found.
    virtual int16_t locate_current(Environment &env, WorkArea &a) = 0;
    // The use stamp of every open index file of the area.
    virtual void visit_file_stamps(StampVisitor visit, void *context) = 0;
};

// The filter and the relations of an area. Implemented by the filter and
// relation subsystem (src/index/), installed when a filter or a relation
// is set. Null means every record is visible and no area is related.
class AreaRelations {
public:
    virtual ~AreaRelations() = default;
    // The filter part of the visibility test, after the deletion test.
    virtual bool accepts(Environment &env, WorkArea &a) = 0;
    // The area has child areas to position.
    virtual bool relates() const = 0;
    // Positions the child areas after a record (or the end position)
    // became current. The first failure of a child's move, or 0 (the moves
    // of the table layer go on whatever it is: a child's trouble is its own).
    virtual int16_t position_children(Environment &env, WorkArea &a) = 0;
    // Close and push, before the write back: clears the area's own
    // relations (DBCLEARRELATIONDLL's work).
    virtual int16_t clear_relations(Environment &env, WorkArea &a) = 0;
    // After the write back: removes the parent's relation to this area.
    virtual int16_t detach_from_parent(Environment &env, WorkArea &a) = 0;
    // Close: frees the filter expression and its code.
    virtual void free_filter(Environment &env, WorkArea &a) = 0;
};

// A part of the environment that belongs to one subsystem (the index
// subsystem's page cache and build state).
struct EnvPart {
    virtual ~EnvPart() = default;
};

}  // namespace vdb
