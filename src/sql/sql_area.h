// The area driver of a work area bound to an SQL table. It keeps its
// channels, query texts and row cache in its own object; navigation moves
// through the row cache, and replace, insert and delete become driver
// operations on a command block.
//
// Until the SQL areas are built, every operation that needs the driver
// answers 543 after the pending row was written, as the areas that make no
// sense for SQL do.
#pragma once

#include "engine/area_driver.h"

namespace vdb::sql {

class SqlAreaDriver : public AreaDriver {
public:
    AreaKind kind() const override { return AreaKind::sql; }
    int16_t top(Environment &env, WorkArea &a) override;
    int16_t bottom(Environment &env, WorkArea &a) override;
    int16_t skip(Environment &env, WorkArea &a, int16_t count) override;
    int16_t go_to(Environment &env, WorkArea &a, uint32_t recno) override;
    int16_t refresh(Environment &env, WorkArea &a) override;
    int16_t write_back(Environment &env, WorkArea &a, bool release_header_lock) override;
    int16_t insert(Environment &env, WorkArea &a, bool from_work_buffer) override;
    int16_t mark_deleted(Environment &env, WorkArea &a, int16_t count, bool deleted) override;
    bool writes_at_once() const override { return true; }
    void mark_updated(Environment &env, WorkArea &a, int field) override;
    void blank(Environment &env, WorkArea &a, bool work_buffer) override;
    int16_t ensure_open(Environment &, WorkArea &) override { return 0; }
    void recount(Environment &, WorkArea &) override {}
    int16_t reset(Environment &, WorkArea &) override { return 0; }
    int16_t close(Environment &env, WorkArea &a, bool free_all) override;

protected:
    // The driver operations behind the moves and changes (543 until built).
    virtual int16_t rows_top(Environment &env, WorkArea &a);
    virtual int16_t rows_bottom(Environment &env, WorkArea &a);
    virtual int16_t rows_skip(Environment &env, WorkArea &a, int16_t count);
    virtual int16_t rows_go_to(Environment &env, WorkArea &a, uint32_t recno);
    virtual int16_t row_update(Environment &env, WorkArea &a);
    virtual int16_t row_insert(Environment &env, WorkArea &a);
    virtual int16_t row_delete(Environment &env, WorkArea &a);
};

}  // namespace vdb::sql
