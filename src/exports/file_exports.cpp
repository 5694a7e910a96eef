// The file layer's exports: open with sharing modes, rename and delete.
#include <climits>
#include <cstring>

#include "engine/environment.h"
#include "engine/file_layer.h"
#include "exports/frame.h"

using namespace vdb;

extern "C" {

VDB_API int16_t DBSHAREOPENDLL(VDBHANDLE h, char *name, uint16_t mode, void *, int16_t kind, int16_t expand) {
    return exports::guarded<int16_t>(-1, [&]() -> int16_t {
        if (!name) return -1;
        // The caller's buffer holds a name of VDB_NAME_BUFFER bytes; a longer
        // name is its own bound for the rewrite of the expansion.
        size_t length = strnlen(name, PATH_MAX + 1);
        if (length > PATH_MAX) return -1;
        size_t room = length + 1 > VDB_NAME_BUFFER ? length + 1 : VDB_NAME_BUFFER;
        int fd = file::dbshareopen(environment_of(h), name, mode, kind, expand, room);
        if (fd > INT16_MAX) {
            file::close(fd, nullptr);
            return -1;
        }
        return static_cast<int16_t>(fd);
    });
}

VDB_API int16_t _LRENAME(const char *old_name, const char *new_name) {
    return exports::guarded<int16_t>(-1, [&]() -> int16_t {
        return static_cast<int16_t>(file::rename(old_name, new_name));
    });
}

VDB_API int16_t _LDELETE(const char *name) {
    return exports::guarded<int16_t>(-1, [&]() -> int16_t { return static_cast<int16_t>(file::remove(name)); });
}

}  // extern "C"
