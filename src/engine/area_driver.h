// The storage of a work area, chosen when the area is opened: the DBF table
// with its indexes and memo file (table::DbfDriver), or a table reached
// through the host's SQL driver (sql::SqlAreaDriver). Navigation, write
// back, insert, delete and refresh call these and never ask which kind of
// area they work on.
//
// Common rules: operations return 0 or an error code, store it in the
// environment's `error code` and set the error context; they never report
// (the calling export does). The area holds an open table.
#pragma once

#include <cstdint>

namespace vdb {

struct Environment;
struct WorkArea;

enum class AreaKind : uint8_t { dbf, sql };

class AreaDriver {
public:
    virtual ~AreaDriver() = default;
    virtual AreaKind kind() const = 0;

    // Moves: the pending record is written back first; at the end the area
    // stands on a visible record or at the end position (buffer A blank).
    virtual int16_t top(Environment &env, WorkArea &a) = 0;
    virtual int16_t bottom(Environment &env, WorkArea &a) = 0;
    virtual int16_t skip(Environment &env, WorkArea &a, int16_t count) = 0;
    virtual int16_t go_to(Environment &env, WorkArea &a, uint32_t recno) = 0;
    // Reads the current record again (DBREFRESHDLL; the caller has checked
    // that the area stands on a record).
    virtual int16_t refresh(Environment &env, WorkArea &a) = 0;

    // Writes the changed record back (called only when record_changed);
    // with release_header_lock the header lock of a shared append is
    // released after the record was written.
    virtual int16_t write_back(Environment &env, WorkArea &a, bool release_header_lock) = 0;
    // DBINSERTDLL (from_work_buffer) and DBINSERTRECORDDLL (buffer A).
    virtual int16_t insert(Environment &env, WorkArea &a, bool from_work_buffer) = 0;
    // DBDELETEDLL / DBRECALLDLL on count records from the current one.
    virtual int16_t mark_deleted(Environment &env, WorkArea &a, int16_t count, bool deleted) = 0;
    // A change of this area must reach its storage at once.
    virtual bool writes_at_once() const = 0;
    // Marks field f as changed by DBREPLACEDLL or an assignment.
    virtual void mark_updated(Environment &env, WorkArea &a, int field) = 0;
    // Blanks buffer A (and takes the end position) or the work buffer.
    virtual void blank(Environment &env, WorkArea &a, bool work_buffer) = 0;

    // Makes the storage usable again after other opens took its file
    // handle (file clock); 0 or 56.
    virtual int16_t ensure_open(Environment &env, WorkArea &a) = 0;
    // The record count of a shared file as it is now (no-op when the
    // storage has no count to take).
    virtual void recount(Environment &env, WorkArea &a) = 0;
    // DBRESETDLL: write back and make everything durable.
    virtual int16_t reset(Environment &env, WorkArea &a) = 0;
    // Closes the storage (the pending record was written back); with
    // free_all everything the driver holds is released as well.
    virtual int16_t close(Environment &env, WorkArea &a, bool free_all) = 0;
    // DBLOCKDLL / DBUNLOCKDLL in shared mode: the current record locked
    // (and read again as other programs left it) or unlocked (after its
    // write back). Storage without record locks does nothing: 0.
    virtual int16_t lock_record(Environment &env, WorkArea &a) = 0;
    virtual int16_t unlock_record(Environment &env, WorkArea &a) = 0;
    // DBPOPDLL: opens again what a detached area closed (storage that kept
    // its connection open while detached has nothing to do: 0).
    virtual int16_t reattach(Environment &env, WorkArea &a) = 0;
};

}  // namespace vdb
