// What the compile-error dialog shows: the text last compiled in a parser
// environment, and the library-wide line number and expression name of the
// compile in progress.
#pragma once

#include "veldadb.h"

namespace vdb::expr {

// The text last compiled in that parser environment ("" when none or when
// the handle is not a parser environment). Stays valid until its next compile.
const char *compile_source_text(VDBHANDLE parser_env);

// Line of the source position in the compile in progress (from 1).
int current_line();

// Name given to the compile in progress ("" when none).
const char *expression_name();

}  // namespace vdb::expr
