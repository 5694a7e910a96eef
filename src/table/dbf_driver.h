// The area driver of a DBF table with its indexes and memo file: the
// storage every area opened by DBUSEDLL gets. Index order, key updates,
// filters and relations reach the index subsystem through the area's parts
// (engine/area_parts.h).
#pragma once

#include "engine/area_driver.h"

namespace vdb::table {

class DbfDriver final : public AreaDriver {
public:
    AreaKind kind() const override { return AreaKind::dbf; }
    // table_navigate.cpp
    int16_t top(Environment &env, WorkArea &a) override;
    int16_t bottom(Environment &env, WorkArea &a) override;
    int16_t skip(Environment &env, WorkArea &a, int16_t count) override;
    int16_t go_to(Environment &env, WorkArea &a, uint32_t recno) override;
    int16_t refresh(Environment &env, WorkArea &a) override;
    // table_record.cpp
    int16_t write_back(Environment &env, WorkArea &a, bool release_header_lock) override;
    int16_t ensure_open(Environment &env, WorkArea &a) override;
    void recount(Environment &env, WorkArea &a) override;
    int16_t reset(Environment &env, WorkArea &a) override;
    // table_edit.cpp
    int16_t insert(Environment &env, WorkArea &a, bool from_work_buffer) override;
    int16_t mark_deleted(Environment &env, WorkArea &a, int16_t count, bool deleted) override;
    bool writes_at_once() const override { return false; }
    void mark_updated(Environment &, WorkArea &, int) override {}
    void blank(Environment &env, WorkArea &a, bool work_buffer) override;
    // table_open.cpp
    int16_t close(Environment &env, WorkArea &a, bool free_all) override;
    int16_t lock_record(Environment &env, WorkArea &a) override;
    int16_t unlock_record(Environment &env, WorkArea &a) override;
    int16_t reattach(Environment &env, WorkArea &a) override;
};

}  // namespace vdb::table
