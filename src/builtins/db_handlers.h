// The handlers of the database built-ins: opening tables, moving, seeking,
// changing records, filters, ranges, relations and the questions about work
// areas. Each converts its arguments (areas and orders are 1-based in the
// language), does the work of the export of the same purpose through the
// engine's own functions (reporting as that export reports, under its
// function number) and pushes one result: the empty string for actions, a
// number or a logical for questions.
//
// Choices made on this platform:
// - File names (USE, INDEX, USEINDEX, CREATEDBF) are not upper-cased: the
//   file layer already finds the last component of a name without regard to
//   case, and upper-casing the directories of a path would miss files on a
//   case-sensitive file system. Aliases are upper-cased.
// - An area argument outside the environment's areas is reported as the
//   selection reports it (68) and the row then does nothing (its neutral
//   result), instead of acting on whatever area happens to be current.
// - PACK and ZAP raise 104 until pack and zap are part of the engine. TOP(s)/QUERY(s) on a table area report what the SQL query
//   setter reports there (545) and do not move.
#pragma once

#include "expr/builtin_table.h"

namespace vdb::builtins::handlers {

using vdb::expr::Machine;

void movecorr(Machine &m, int nargs);
void commitfile(Machine &m, int nargs);
void select_current(Machine &m, int nargs);
void select_area(Machine &m, int nargs);
void use(Machine &m, int nargs);
void index(Machine &m, int nargs);
void useindex(Machine &m, int nargs);
void pack(Machine &m, int nargs);
void zap(Machine &m, int nargs);
void packmemo(Machine &m, int nargs);
void reindex(Machine &m, int nargs);
void top(Machine &m, int nargs);
void top_query(Machine &m, int nargs);
void skip(Machine &m, int nargs);
void bottom(Machine &m, int nargs);
void bof(Machine &m, int nargs);
void eof(Machine &m, int nargs);
void go_to(Machine &m, int nargs);
void seek(Machine &m, int nargs);
void gteseek(Machine &m, int nargs);
void lteseek(Machine &m, int nargs);
void setrelation(Machine &m, int nargs);
void setrange(Machine &m, int nargs);
void recno(Machine &m, int nargs);
void reccount(Machine &m, int nargs);
void recsize(Machine &m, int nargs);
void fieldcount(Machine &m, int nargs);
void count(Machine &m, int nargs);
void sum(Machine &m, int nargs);
void sumfields(Machine &m, int nargs);
void insertrecord(Machine &m, int nargs);
void updaterecord(Machine &m, int nargs);
void deleterecord(Machine &m, int nargs);
void recallrecord(Machine &m, int nargs);
void blankrecord(Machine &m, int nargs);
void searchkey(Machine &m, int nargs);
void lock(Machine &m, int nargs);
void unlock(Machine &m, int nargs);
void exclusive(Machine &m, int nargs);
void odometer(Machine &m, int nargs);
void skipdeleted(Machine &m, int nargs);
void deleted(Machine &m, int nargs);
void dbf(Machine &m, int nargs);
void errortrap(Machine &m, int nargs);
void getorder(Machine &m, int nargs);
void setorder(Machine &m, int nargs);
void setpassword(Machine &m, int nargs);
void getpassword(Machine &m, int nargs);
void getcurpassword(Machine &m, int nargs);
void getfilter(Machine &m, int nargs);
void setfilter(Machine &m, int nargs);
void indexcount(Machine &m, int nargs);
void indexname(Machine &m, int nargs);
void indexexpr(Machine &m, int nargs);
void indexkeysize(Machine &m, int nargs);
void createdbf(Machine &m, int nargs);

}  // namespace vdb::builtins::handlers
