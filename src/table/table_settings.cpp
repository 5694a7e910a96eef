// The settings of DBSETDLL/DBGETDLL that belong to the current table.
#include "engine/error.h"
#include "table/hooks.h"
#include "table/internal.h"

namespace vdb::table {

namespace {
constexpr int kCommitAfterWrite = 5;
constexpr int kAtBeginning = 16;
constexpr int kAtEnd = 17;
constexpr int kSetFunction = 75;
constexpr int kGetFunction = 90;
}  // namespace

bool is_table_setting(int setting) {
    return setting == kCommitAfterWrite || setting == kAtBeginning || setting == kAtEnd;
}

int16_t table_setting(Environment &env, int setting, int16_t value, bool set) {
    if (!is_table_setting(setting)) return 0;
    if (!set && setting != kCommitAfterWrite) return 0;
    WorkArea *a = env.current();
    if (!a) {
        set_error_count(static_cast<uint16_t>(env.current_area));
        env.error_code = 64;
        report_error(&env, set ? kSetFunction : kGetFunction);
        return 0;
    }
    env.error_code = 0;
    int16_t previous = 0;
    switch (setting) {
    case kCommitAfterWrite:
        previous = a->commit_after_write;
        if (set) a->commit_after_write = value;
        break;
    case kAtBeginning:
        previous = a->at_beginning;
        a->at_beginning = static_cast<uint8_t>(value);
        break;
    default:
        previous = a->at_end;
        a->at_end = static_cast<uint8_t>(value);
        break;
    }
    return previous;
}

}  // namespace vdb::table
