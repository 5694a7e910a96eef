// Records from text into the current table: CSV files with a header line
// (append, import --csv) and fixed-position text (import), and the guard
// every bulk append of the tool runs under.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "fields.h"
#include "session.h"

namespace vdbtool {

// The stored form of a CSV value for a field: numbers right-aligned with
// the field's decimals, R values the 8 bytes of the exact double of the
// text, dates YYYYMMDD (YYYY-MM-DD is accepted), logicals T/F; a text must
// fit its field. "" leaves the field blank. Throws DataError naming the
// line and the field.
std::string stored_value(const FieldInfo &f, const std::string &v, long line);

// Stores a value made by stored_value (or an R field's 8 bytes) into field
// `field` of the current record; R bytes go into buffer A as they are and
// `r_changed` is set, so that the caller marks the record changed once.
int16_t store_value(VDBHANDLE env, int field, const FieldInfo &f, const std::string &v, bool &r_changed);

// A bulk append of the tool (append, import): the indexes open on the
// table are kept up to date record by record. The guard brackets the whole
// operation, so that an index that is being changed can be marked as such
// by the engine and the mark taken off only at the end (a killed append
// then leaves indexes that the next open rebuilds or refuses rather than
// indexes out of step with the table).
class BulkAppend {
public:
    BulkAppend(VDBHANDLE env, std::string table);
    ~BulkAppend();
    BulkAppend(const BulkAppend &) = delete;
    BulkAppend &operator=(const BulkAppend &) = delete;
    // Writes what is pending and ends the operation; the code of the write.
    int16_t finish();

private:
    VDBHANDLE env_;
    std::string table_;
    bool open_ = true;
};

// The CSV input: the file, or standard input kept in memory (the input is
// read twice: checked in full, then added).
std::unique_ptr<std::istream> open_csv_input(const std::string &name);

// Appends the records of a CSV input whose first line names fields of the
// current table. The whole input is checked first, so that a bad value
// adds nothing. Returns the number of records added.
long append_csv(Session &s, const std::string &table, const std::string &source, std::istream &in);

// Appends one record per line of a fixed-position text file (the layout
// export writes: the non-memo fields one after the other, CR LF, a final
// 0x1A). A CR, LF or 0x1A ends a line, except inside the 8 bytes of an R
// field, which are kept as they are. A file whose first line is the
// table's field names joined by commas is CSV and refused with a hint.
// Returns the number of records added.
long append_fixed_text(Session &s, const std::string &table, const std::string &file);

}  // namespace vdbtool
