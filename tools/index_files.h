// Index files as stored, read by the tool itself: the key expression in the
// header, the number of keys in the tree, and the index files of a
// directory whose keys are made of a table's fields. Also the temporary
// files that interrupted operations leave in a directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "fields.h"
#include "session.h"

namespace vdbtool {

// The key expression stored in an index file's header, or "" when the
// header cannot be read or holds no expression.
std::string stored_expression(const std::string &path);

// The number of keys in the index's tree (every page reached from the
// root), or -1 when the file cannot be read that far.
long index_key_count(const std::string &path);

// Up to `n` of the index's entries with the smallest record numbers: the
// record number and the key as stored. Empty when the tree cannot be read.
struct IndexEntry {
    uint32_t record = 0;
    std::string key;
};
std::vector<IndexEntry> index_sample(const std::string &path, size_t n);

struct IndexFile {
    std::string path;
    std::string expression;
    long keys = -1;
};
// The index files (.ntx, case ignored) in the directory of `table_file`
// whose key expression names only fields of the table (at least one),
// sorted by name, leaving out those in `except` (the same file by path).
std::vector<IndexFile> indexes_over(const std::string &table_file, const std::vector<FieldInfo> &fields,
                                    const std::vector<std::string> &except = {});

// The index files beside the table of the session, with keys over its
// fields, not among `given`, that hold one key for each of its records now:
// those that an operation changing the records leaves out of date unless
// they are open. (An index of another table with the same field names
// looks the same; its key count tells most of them apart.)
std::vector<IndexFile> indexes_in_step(const Session &s, const std::vector<std::string> &given);
// Says (one line on standard output) that the operation has left these
// index files out of date ("not rebuilt", "not updated").
void say_stale_indexes(const std::string &table, const std::vector<IndexFile> &stale, const char *done,
                       const Options &opt);

// Temporary files left in the directory of `table_file` by interrupted
// builds, packs, structure changes and exports ("$T" and six characters,
// with or without an extension; names ending ".$$$"; the tool's own
// ".repair" files), with their sizes, sorted by name.
struct LeftoverFile {
    std::string name;
    long long size = 0;
};
std::vector<LeftoverFile> leftover_temporaries(const std::string &table_file);

}  // namespace vdbtool
