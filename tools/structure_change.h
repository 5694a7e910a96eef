// What a structure change does to the values of a table, worked out before
// the change: the values each field would lose or have cut, and the values
// the tool writes itself after the engine's change (R values as the exact
// double of their text, R values shown as the shortest text, texts carried
// between C and memo fields).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fields.h"

namespace vdbtool {

struct FieldLoss {
    std::string field;      // the field's name (old name when removed)
    std::string what;       // "texts cut to 3 characters", ...
    long count = 0;
    std::vector<long> first_records;  // the first few records
};

struct StructurePlan {
    std::vector<FieldLoss> losses;
    // Values to store after the change: record -> (new field -> stored bytes).
    struct Fix {
        long record;
        int field;
        std::string bytes;
    };
    std::vector<Fix> fixes;
};

// Reads every record of the current table (natural order, deleted ones
// too) and works out the plan for the change to `wanted`. A text that is
// not a number for a field that becomes R throws DataError naming the
// record and the field.
StructurePlan plan_structure_change(VDBHANDLE env, const std::vector<FieldInfo> &wanted);

// The losses as lines ("  NAME: 2 texts cut to 3 characters (records 1, 3)").
std::string losses_text(const std::vector<FieldLoss> &losses);

// Stores the plan's values in the changed table; the number written.
long apply_structure_fixes(VDBHANDLE env, const StructurePlan &plan, const std::string &table);

}  // namespace vdbtool
