// The fields of the current area and their values in the current record,
// as the commands show them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "veldadb.h"

namespace vdbtool {

// Field description of the current area.
struct FieldInfo {
    std::string name;
    char type = 'C';         // the type the tool handles the value as (C N D L M R P O)
    char stored_type = 'C';  // the letter the table stores (I Y T B V ... in other DBF forms)
    int length = 0;
    int decimals = 0;
};
std::vector<FieldInfo> current_fields(VDBHANDLE env);
// The number of the field of that name (compared without regard to case),
// or -1.
int field_index(const std::vector<FieldInfo> &fields, const std::string &name);
// True for the fields whose values live in the memo file: memos (M),
// pictures (P) and OLE objects (O).
bool in_memo_file(const FieldInfo &f);

// What is wrong with a field list for create and modify, in words that
// name the field and what it was given ("field NOTE: a memo field (M)
// takes no length, it is always 10 bytes: write NOTE M"); "" when the tool
// finds nothing (the engine's own message then stands).
std::string field_list_problem(const std::string &list);

// The key of the controlling index for the record in buffer A, at most
// key_size bytes ("" when none can be built).
std::string index_key(VDBHANDLE env, int key_size);

// The bytes of a field of the current record (memo fields: the memo).
std::string field_bytes(VDBHANDLE env, int field, const FieldInfo &info);

// A field value as the tool shows it.
struct Cell {
    enum Kind { kText, kNumber, kLogical, kEmpty, kOther } kind = kText;
    std::string bytes;   // text in the table's code page (kText, kOther) or ASCII
    bool bad_date = false;  // a date field that holds no possible date
};
Cell field_cell(VDBHANDLE env, int field, const FieldInfo &info);
// A logical field's stored byte as a cell: T for T/t/Y/y, F for F/f/N/n,
// empty for ?, blank and NUL, else the bytes as they are.
void logical_cell(std::string_view v, Cell &c);

// A short description of the picture (P) or OLE object (O) in a field of the
// current record: kind, size, compressed or not, the object's class; "" when
// the field is empty.
std::string describe_object(VDBHANDLE env, int field, char type);

}  // namespace vdbtool
