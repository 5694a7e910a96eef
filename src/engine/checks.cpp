#include "engine/checks.h"

namespace vdb {

bool area_state_ok(const WorkArea &a) {
    if (a.record_length == 0) return true;  // not open (or being opened)
    if (!a.record_buffer || !a.previous_record) return false;
    const bool sql = a.is_sql();
    for (const FieldDesc &f : a.fields) {
        if (f.field_offset == 0 && !sql) return false;  // byte 0 is the deletion flag
        if (uint64_t{f.field_offset} + f.width > a.record_length) return false;
    }
    if (uint64_t{a.read_ahead_count} * a.record_length > a.read_ahead.size()) return false;
    return true;
}

}  // namespace vdb
