// The handlers of the string, number, date, array and general built-ins.
// Each pops its arguments (last first) and pushes exactly one result.
//
// Choices made on this platform:
// - SPACE, LEFT and RIGHT with a count below zero give the empty string, as
//   REPLICATE does.
// - FILE opens the name as written (read access, deny none) and is true only
//   for a regular file. The name is not upper-cased: the file layer already
//   finds the last component without regard to case, and upper-casing the
//   directories of a path would miss files on a case-sensitive file system.
// - GETTEMPFILENAME creates "<dir>/<prefix>XXXXXX.TMP" exclusively, where dir
//   is $TMPDIR or /tmp and XXXXXX is unique; "/" and "\\" in the prefix
//   become "_", so the prefix can never place the file elsewhere. The result
//   is the absolute name; the empty string when no file could be made.
// - CFIELD reads the name from the field table of the reference's area.
#pragma once

#include "expr/builtin_table.h"

namespace vdb::builtins::handlers {

using vdb::expr::Machine;

// Strings
void len(Machine &m, int nargs);
void dtos(Machine &m, int nargs);
void dtoc(Machine &m, int nargs);
void dtoc_raw(Machine &m, int nargs);
void ntos(Machine &m, int nargs);
void ntoc(Machine &m, int nargs);
void str(Machine &m, int nargs);
void cton(Machine &m, int nargs);
void hexa(Machine &m, int nargs);
void substr(Machine &m, int nargs);
void descend(Machine &m, int nargs);
void chr(Machine &m, int nargs);
void trim(Machine &m, int nargs);
void val(Machine &m, int nargs);
void space(Machine &m, int nargs);
void ltrim(Machine &m, int nargs);
void left(Machine &m, int nargs);
void right(Machine &m, int nargs);
void lower(Machine &m, int nargs);
void upper(Machine &m, int nargs);
void at(Machine &m, int nargs);
void replicate(Machine &m, int nargs);
void firstup(Machine &m, int nargs);
void isnumeric(Machine &m, int nargs);
void stripforeign(Machine &m, int nargs);
void asc(Machine &m, int nargs);

// Numbers
void abs(Machine &m, int nargs);
void int_part(Machine &m, int nargs);
void mod(Machine &m, int nargs);
void log(Machine &m, int nargs);
void sqrt(Machine &m, int nargs);
void min(Machine &m, int nargs);
void max(Machine &m, int nargs);

// Dates and times
void ctod(Machine &m, int nargs);
void stod(Machine &m, int nargs);
void month(Machine &m, int nargs);
void year(Machine &m, int nargs);
void day(Machine &m, int nargs);
void cmonth(Machine &m, int nargs);
void date(Machine &m, int nargs);
void time(Machine &m, int nargs);
void isdate(Machine &m, int nargs);

// Arrays, choice, variables, files and the rest
void cfield(Machine &m, int nargs);
void iif(Machine &m, int nargs);
void array(Machine &m, int nargs);
void cells(Machine &m, int nargs);
void file(Machine &m, int nargs);
void createvar(Machine &m, int nargs);
void deletevar(Machine &m, int nargs);
void group(Machine &m, int nargs);
void appendarray(Machine &m, int nargs);
void rtf(Machine &m, int nargs);
void gettempfilename(Machine &m, int nargs);
void pick(Machine &m, int nargs);

// Rows whose provider is not linked: pops and releases the arguments (for a
// variable count, the count and then that many), then raises 104.
void not_available(Machine &m, int nargs);

}  // namespace vdb::builtins::handlers
