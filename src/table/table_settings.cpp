// The settings of DBSETDLL/DBGETDLL that belong to the current table.
#include "table/table_api.h"

namespace vdb::table {

// Hands back the value held before the call, also when set is false, so a caller can put it back
// later. An unknown setting changes nothing and yields 0, the same as a cleared flag.
int16_t table_setting(Environment &, WorkArea &a, int16_t setting, bool set, int16_t value) {
    int16_t previous = 0;
    switch (setting) {
    case 5:
        previous = a.commit_after_write;
        if (set) a.commit_after_write = value;
        break;
    case 16:
        previous = a.at_beginning;
        if (set) a.at_beginning = static_cast<uint8_t>(value);
        break;
    case 17:
        previous = a.at_end;
        if (set) a.at_end = static_cast<uint8_t>(value);
        break;
    default:
        break;
    }
    return previous;
}

}  // namespace vdb::table
