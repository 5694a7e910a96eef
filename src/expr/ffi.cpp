// Foreign calls (opcode 41) of functions declared by #DECLARE. Until the
// calls into libraries are built a declared function is never called: its
// arguments are dropped and the result is 0, and no library is loaded.
#include "expr/declare_table.h"
#include "expr/machine.h"
#include "expr/penv.h"
#include "expr/value.h"

namespace vdb::expr {

void foreign_call(Machine &m, int row) {
    const auto &declares = m.penv().compile.declares;
    int count = (row >= 0 && static_cast<size_t>(row) < declares.size())
                    ? declares[static_cast<size_t>(row)].param_count
                    : 0;
    for (int i = 0; i < count; ++i) {
        Item it = m.pop();
        m.release(it);
    }
    m.push_number(0, 0);
}

void release_declared_library(VDBDECLARE &entry) { entry.library_handle = 0; }

}  // namespace vdb::expr
