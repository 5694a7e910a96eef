// The built-in function table: one row per built-in with its name, its
// argument count and its handler, in bytecode order. Compiled code calls a
// built-in by its row number (opcode 17), so the order of the rows is part
// of the bytecode format and must never change.
//
// A subsystem adds a built-in by putting its handler into the row; rows
// whose work is not built yet run not_available, which pops and releases
// the arguments and raises 104 ("Invalid or not supported expression").
#include "builtins/rows.h"

#include "builtins/common.h"
#include "builtins/db_handlers.h"
#include "builtins/handlers.h"
#include "builtins/ole_handlers.h"
#include "builtins/sql_handlers.h"

namespace vdb::builtins {

namespace {

namespace h = handlers;

// A handler bound to its row's argument count: the row's own count is what
// the handler sees, whatever the caller passes.
template <BuiltinHandler H, int N>
void with_count(Machine &m, int) {
    H(m, N);
}

}  // namespace

#define VDB_ROW(name, args, handler) BuiltinRow{name, args, &with_count<handler, args>}

const BuiltinRow kBuiltinRows[kBuiltinCount] = {
    VDB_ROW("LEN", 1, h::len),  // 0
    VDB_ROW("DTOS", 1, h::dtos),
    VDB_ROW("DTOC", 1, h::dtoc),
    VDB_ROW("DTOC", 2, h::dtoc_raw),
    VDB_ROW("NTOS", 1, h::ntos),
    VDB_ROW("NTOS", 2, h::ntos),
    VDB_ROW("NTOS", 3, h::ntos),
    VDB_ROW("NTOC", 1, h::ntoc),
    VDB_ROW("NTOC", 2, h::ntoc),
    VDB_ROW("NTOC", 3, h::ntoc),
    VDB_ROW("CTON", 1, h::cton),  // 10
    VDB_ROW("STR", 1, h::str),
    VDB_ROW("STR", 2, h::str),
    VDB_ROW("STR", 3, h::str),
    VDB_ROW("HEXA", 1, h::hexa),
    VDB_ROW("SUBSTR", 2, h::substr),
    VDB_ROW("SUBSTR", 3, h::substr),
    VDB_ROW("DESCEND", 1, h::descend),
    VDB_ROW("CHR", 1, h::chr),
    VDB_ROW("CTOD", 1, h::ctod),
    VDB_ROW("STOD", 1, h::stod),  // 20
    VDB_ROW("TRIM", 1, h::trim),
    VDB_ROW("VAL", 1, h::val),
    VDB_ROW("SPACE", 1, h::space),
    VDB_ROW("LTRIM", 1, h::ltrim),
    VDB_ROW("RTRIM", 1, h::trim),
    VDB_ROW("MONTH", 1, h::month),
    VDB_ROW("YEAR", 1, h::year),
    VDB_ROW("DAY", 1, h::day),
    VDB_ROW("CMONTH", 1, h::cmonth),
    VDB_ROW("CFIELD", 1, h::cfield),  // 30
    VDB_ROW("ABS", 1, h::abs),
    VDB_ROW("INT", 1, h::int_part),
    VDB_ROW("ASC", 1, h::asc),
    VDB_ROW("MOD", 2, h::mod),
    VDB_ROW("DATE", 0, h::date),
    VDB_ROW("TIME", 0, h::time),
    VDB_ROW("TIME", 1, h::time),
    VDB_ROW("LEFT", 2, h::left),
    VDB_ROW("RIGHT", 2, h::right),
    VDB_ROW("LOWER", 1, h::lower),  // 40
    VDB_ROW("UPPER", 1, h::upper),
    VDB_ROW("AT", 2, h::at),
    VDB_ROW("LOG", 1, h::log),
    VDB_ROW("SQRT", 1, h::sqrt),
    VDB_ROW("MIN", 2, h::min),
    VDB_ROW("MAX", 2, h::max),
    VDB_ROW("REPLICATE", 2, h::replicate),
    VDB_ROW("ARRAY", kAnyCount, h::array),
    VDB_ROW("CELLS", 1, h::cells),
    VDB_ROW("IIF", 3, h::iif),  // 50
    VDB_ROW("FILE", 1, h::file),
    VDB_ROW("CREATEVAR", 1, h::createvar),
    VDB_ROW("DELETEVAR", 1, h::deletevar),
    VDB_ROW("GROUP", 2, h::group),
    VDB_ROW("FIRSTUP", 1, h::firstup),
    VDB_ROW("ISDATE", 1, h::isdate),
    VDB_ROW("ISNUMERIC", 1, h::isnumeric),
    VDB_ROW("APPENDARRAY", 2, h::appendarray),
    VDB_ROW("STRIPFOREIGN", 1, h::stripforeign),
    VDB_ROW("RTF", 0, h::rtf),  // 60
    VDB_ROW("MOVECORR", 2, h::movecorr),
    VDB_ROW("COMMITFILE", 0, h::commitfile),
    VDB_ROW("SELECT", 0, h::select_current),
    VDB_ROW("SELECT", 1, h::select_area),
    VDB_ROW("USE", 0, h::use),
    VDB_ROW("USE", 1, h::use),
    VDB_ROW("USE", 2, h::use),
    VDB_ROW("USE", 3, h::use),
    VDB_ROW("INDEX", 2, h::index),
    VDB_ROW("USEINDEX", 0, h::useindex),  // 70
    VDB_ROW("USEINDEX", 1, h::useindex),
    VDB_ROW("PACK", 0, h::pack),
    VDB_ROW("PACKMEMO", 0, h::packmemo),
    VDB_ROW("ZAP", 0, h::zap),
    VDB_ROW("REINDEX", 0, h::reindex),
    VDB_ROW("TOP", 0, h::top),
    VDB_ROW("TOP", 1, h::top_query),
    VDB_ROW("QUERY", 1, h::top_query),
    VDB_ROW("SKIP", 1, h::skip),
    VDB_ROW("BOTTOM", 0, h::bottom),  // 80
    VDB_ROW("BOF", 0, h::bof),
    VDB_ROW("EOF", 0, h::eof),
    VDB_ROW("EOF", 1, h::eof),
    VDB_ROW("GOTO", 1, h::go_to),
    VDB_ROW("SEEK", 1, h::seek),
    VDB_ROW("SEEK", 2, h::seek),
    VDB_ROW("GTESEEK", 1, h::gteseek),
    VDB_ROW("GTESEEK", 2, h::gteseek),
    VDB_ROW("LTESEEK", 1, h::lteseek),
    VDB_ROW("LTESEEK", 2, h::lteseek),  // 90
    VDB_ROW("SETRELATION", 2, h::setrelation),
    VDB_ROW("RELATION", 2, h::setrelation),
    VDB_ROW("SETRANGE", 2, h::setrange),
    VDB_ROW("RANGE", 2, h::setrange),
    VDB_ROW("SETRANGE", 3, h::setrange),
    VDB_ROW("RANGE", 3, h::setrange),
    VDB_ROW("RECNO", 0, h::recno),
    VDB_ROW("RECCOUNT", 0, h::reccount),
    VDB_ROW("RECSIZE", 0, h::recsize),
    VDB_ROW("LASTREC", 0, h::reccount),  // 100
    VDB_ROW("FIELDCOUNT", 0, h::fieldcount),
    VDB_ROW("LASTFIELD", 0, h::fieldcount),
    VDB_ROW("COUNT", 1, h::count),
    VDB_ROW("COUNT", 2, h::count),
    VDB_ROW("SUM", 1, h::sum),
    VDB_ROW("SUM", 2, h::sum),
    VDB_ROW("SUMFIELDS", 2, h::sumfields),
    VDB_ROW("INSERTRECORD", 0, h::insertrecord),
    VDB_ROW("UPDATERECORD", 0, h::updaterecord),
    VDB_ROW("DELETERECORD", 0, h::deleterecord),  // 110
    VDB_ROW("RECALLRECORD", 0, h::recallrecord),
    VDB_ROW("BLANKRECORD", 0, h::blankrecord),
    VDB_ROW("SEARCHKEY", 2, h::searchkey),
    VDB_ROW("SEARCHKEY", 3, h::searchkey),
    VDB_ROW("LOCK", 0, h::lock),
    VDB_ROW("UNLOCK", 0, h::unlock),
    VDB_ROW("EXCLUSIVE", 1, h::exclusive),
    VDB_ROW("ODOMETER", 1, h::odometer),
    VDB_ROW("SKIPDELETED", 1, h::skipdeleted),
    VDB_ROW("DELETED", 0, h::deleted),  // 120
    VDB_ROW("DBF", 1, h::dbf),
    VDB_ROW("ERRORTRAP", 1, h::errortrap),
    VDB_ROW("ORDER", 0, h::getorder),
    VDB_ROW("ORDER", 1, h::setorder),
    VDB_ROW("ORDER", 2, h::setorder),
    VDB_ROW("GETORDER", 0, h::getorder),
    VDB_ROW("SETORDER", 1, h::setorder),
    VDB_ROW("SETORDER", 2, h::setorder),
    VDB_ROW("SETPASSWORD", 1, h::setpassword),
    VDB_ROW("GETPASSWORD", 0, h::getpassword),  // 130
    VDB_ROW("GETCURPASSWORD", 0, h::getcurpassword),
    VDB_ROW("GETFILTER", 0, h::getfilter),
    VDB_ROW("FILTER", 0, h::getfilter),
    VDB_ROW("SETFILTER", 1, h::setfilter),
    VDB_ROW("FILTER", 1, h::setfilter),
    VDB_ROW("COMPRESS", 0, h::compress),
    VDB_ROW("COMPRESS", 1, h::compress),
    VDB_ROW("GETTEMPFILENAME", 1, h::gettempfilename),
    VDB_ROW("PICK", kAnyCount, h::pick),
    VDB_ROW("INDEXCOUNT", 0, h::indexcount),  // 140
    VDB_ROW("INDEXNAME", 1, h::indexname),
    VDB_ROW("INDEXEXPR", 1, h::indexexpr),
    VDB_ROW("INDEXKEYSIZE", 1, h::indexkeysize),
    VDB_ROW("SQLSERVER", 0, h::sqlserver),
    VDB_ROW("SQLSERVER", 1, h::sqlserver),
    VDB_ROW("SQLTYPE", 0, h::sqltype),
    VDB_ROW("SQLTYPE", 1, h::sqltype),
    VDB_ROW("SQLUSER", 0, h::sqluser),
    VDB_ROW("SQLUSER", 1, h::sqluser),
    VDB_ROW("SQLPASSWORD", 0, h::sqlpassword),  // 150
    VDB_ROW("SQLPASSWORD", 1, h::sqlpassword),
    VDB_ROW("SQLDATABASE", 0, h::sqldatabase),
    VDB_ROW("SQLDATABASE", 1, h::sqldatabase),
    VDB_ROW("SQLUNIQUEKEY", 0, h::sqluniquekey),
    VDB_ROW("SQLUNIQUEKEY", 1, h::sqluniquekey),
    VDB_ROW("SQLTABLE", 0, h::sqltable),
    VDB_ROW("SQLTABLE", 1, h::sqltable),
    VDB_ROW("USESQL", 2, h::usesql),
    VDB_ROW("SQLNULL", 2, h::sqlnull),
    VDB_ROW("SQLREADONLY", 2, h::sqlreadonly),  // 160
    VDB_ROW("CREATEDBF", 2, h::createdbf),
    VDB_ROW("OLECREATEFROMCLIP", 0, h::ole_create_from_clip),
    VDB_ROW("OLECREATEFROMCLIP", 1, h::ole_create_from_clip),
    VDB_ROW("OLECREATEFROMFILE", 1, h::ole_create_from_file),
    VDB_ROW("OLECOPYTOCLIPBOARD", 1, h::ole_copy_to_clipboard),
    VDB_ROW("OLEACTIVATE", 1, h::ole_activate),
    VDB_ROW("OLEACTIVATE", 2, h::ole_activate),
    VDB_ROW("OLEGETDATA", 2, h::ole_get_data),
};

#undef VDB_ROW

BuiltinHandler handler_for_row(int row) {
    if (row < 0 || row >= kBuiltinCount) return nullptr;
    return kBuiltinRows[row].handler;
}

void install() { expr::install_builtins(kBuiltinRows, kBuiltinCount); }

}  // namespace vdb::builtins
