// Compile-side state of a parser environment (defines, declares, function
// chain, source start, options). Embedded in the parser environment record.
#pragma once

namespace vdb::expr {

struct CompileState {
    // Filled in by the compiler.
};

}  // namespace vdb::expr
