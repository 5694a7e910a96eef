// Host access to the platform layer: the user interface table, the profile
// file and the activation hook of OLE objects.
#include "platform/ole.h"
#include "platform/profile.h"
#include "platform/ui.h"

extern "C" {

VDB_API void VDBSETUI(const VDBUI *ui) {
    try { vdb::ui::install(ui); } catch (...) {}
}

VDB_API void VDBSETPROFILE(const char *path) {
    try { vdb::platform::set_profile_path(path); } catch (...) {}
}

VDB_API void VDBSETOLEACTIVATE(VDBOLEACTIVATE hook) {
    vdb::ole::set_activate_hook(hook);
}

}
