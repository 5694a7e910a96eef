// Host access to the platform layer: the user interface table, the profile
// file, read-only mode and the activation hook of OLE objects.
#include "platform/ole.h"
#include "platform/posix_file.h"
#include "engine/assert.h"
#include "exports/frame.h"
#include "platform/profile.h"
#include "platform/ui.h"

extern "C" {

VDB_API void VDBSETUI(const VDBUI *ui) {
    vdb::exports::guarded<int>(0, [&] {
        vdb::ui::install(ui);
        return 0;
    });
}

VDB_API void VDBSETPROFILE(const char *path) {
    vdb::exports::guarded<int>(0, [&] {
        vdb::platform::set_profile_path(path);
        return 0;
    });
}

VDB_API VDBASSERTHOOK VDBSETASSERTHOOK(VDBASSERTHOOK hook) { return vdb::set_assert_hook(hook); }

VDB_API int16_t VDBSETREADONLY(int16_t on) {
    bool previous = vdb::os::read_only();
    vdb::os::set_read_only(on != 0);
    return previous ? 1 : 0;
}

VDB_API void VDBSETOLEACTIVATE(VDBOLEACTIVATE hook) {
    vdb::ole::set_activate_hook(hook);
}

}
