// Tables of other DBF forms (dBase II, dBase IV, dBase 7, FoxPro 2 /
// FoxBASE, Visual FoxPro), opened when the environment's other_forms
// setting is on (VDB_SET_OTHER_FORMS).
//
// Such a table is shown to the engine as a table of our own form: its
// table file gets a view (engine/file_layer.h, OpenFile::view) whose header
// and records are those of our form (forms_layout.h tells how each stored
// type is shown), while the bytes on disk keep their form. Reads and the
// writes that the view turns back into the stored form go through it, so
// navigation, fields, indexes, filters and relations need nothing of their
// own. Its memo file (FPT or dBase IV/7 DBT) is read by memo/fpt.h.
//
// Writing is refused (error 37, %D naming the table and the reason) while
// the table is read only for this engine: its memo file is missing, it has
// a production index (CDX/MDX) that would fall behind, it is an in-memory
// file, or its form is one the view does not write (dBase II, dBase 7).
// Shared writes are refused with 204: the other programs' lock schemes
// are not taken.
#pragma once

#include <cstdint>
#include <string>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "table/forms_layout.h"
#include "table/table_struct.h"

namespace vdb::table::forms {

// Before the structure is read: installs the view when the file is of
// another form and the setting is on. Without the setting such a file
// gets the detail "version byte 0xNN (form)" and 0, so that the structure
// read refuses it with 62 as before. 60 for a damaged header of a form.
int16_t attach(Environment &env, WorkArea &a);

// After the structure is read from the view: stored letters, full names,
// the memo form.
void finish_open(Environment &env, WorkArea &a);

// After the memo file could not be opened: the table opens read only,
// memo cells empty, with one warning naming the file (standard error
// output, and warning_of). Returns 0.
int16_t memo_missing(Environment &env, WorkArea &a);

// 0 when the area's table may be changed; else the refusal (37 or 204,
// %D = the table and why). Tables of our own form always give 0.
int16_t writable(Environment &env, const WorkArea &a);

// 0 when pack, zap, pack memo and the structure change may run; they
// rewrite the table in our own form, so tables of other forms refuse them
// (37, %D = the table and why).
int16_t rewritable(Environment &env, const WorkArea &a);

// Creates an empty table in a form (Form::ours: our dBase III form, as
// DBCREATEDLL): dBase IV, FoxPro 2 or Visual FoxPro, with its empty memo
// file (.dbt, or .fpt with 64-byte blocks) when a field is a memo. The
// field list is that of DBCREATEDLL ("NAME C 10 AMT N 8 2 ...") with the
// form's letters: F len [dec] everywhere, G and P in FoxPro and VFP, and
// in VFP I, Y, T, B [dec], V len, Q len, W, and NULL after a field for a
// nullable one. 50 for a letter the form has not, 52 for a bad size, 54
// when the file cannot be written.
int16_t create_table(Environment &env, const char *name, const char *field_list, vdb::forms::Form form);
// The form of the environment's create_form setting (VDB_SET_CREATE_FORM:
// 1 dBase IV, 2 FoxPro, 3 Visual FoxPro; anything else an unknown form,
// which create_table refuses with 54).
vdb::forms::Form create_form_of(const Environment &env);

// 0 when pack (zap: true) may run: tables of other forms keep their form
// through it; a zap of one with memos is refused (37), since the new empty
// memo file would be a DBT.
int16_t packable(Environment &env, const WorkArea &a, bool zap);

// Pack and zap of a table of another form (rewritable allowed them): the
// new table `name` in the table's own form, from its stored bytes.
int16_t write_packed(Environment &env, WorkArea &a, RewriteServices &services, const std::string &name,
                     uint32_t *kept);
int16_t write_empty(Environment &env, WorkArea &a, const std::string &name);
// The layout of a table of another form (null for our own tables).
const vdb::forms::Layout *layout_of(const WorkArea &a);

// The area's form (Form::ours for our own tables) and the warning of its
// open ("" when none).
vdb::forms::Form form_of(const WorkArea &a);
const char *warning_of(const WorkArea &a);

}  // namespace vdb::table::forms
