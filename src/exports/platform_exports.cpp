// Host access to the platform layer: the user interface table.
#include "platform/ui.h"

extern "C" {

VDB_API void VDBSETUI(const VDBUI *ui) {
    try { vdb::ui::install(ui); } catch (...) {}
}

}
