// Progress window exports.
#include "exports/frame.h"
#include "engine/progress.h"

using namespace vdb;
namespace pg = vdb::progress;

extern "C" {

// The host keeps the returned pointer and hands it back unchanged to the other calls, which turn
// it into the progress object again with from_pointer. A creation that fails inside the guard
// gives null.
VDB_API VDBPROGRESS *CREATERUNNINGDLL(VDBHANDLE env, uint16_t owner, int32_t total, int16_t step,
                                      const char *caption, const char *first, const char *second,
                                      const char *message, int16_t interactive) {
    return exports::guarded<VDBPROGRESS *>(nullptr, [&] {
        return reinterpret_cast<VDBPROGRESS *>(
            pg::create(env, owner, total, step, caption, first, second, message, interactive));
    });
}

VDB_API int16_t GORUNNING(VDBPROGRESS *progress) {
    return exports::guarded<int16_t>(1, [&] { return pg::go(pg::from_pointer(progress)); });
}

VDB_API int16_t ENDRUNNING(VDBPROGRESS *progress) {
    return exports::guarded<int16_t>(0, [&] { return pg::end(pg::from_pointer(progress)); });
}

VDB_API int16_t RESETRUNNING(VDBPROGRESS *progress, int32_t total, const char *message) {
    return exports::guarded<int16_t>(
        0, [&] { return pg::reset(pg::from_pointer(progress), total, message); });
}

VDB_API int16_t ISRUNNINGABORTED(VDBPROGRESS *progress) {
    // The fallback here is 1, the same answer as for an aborted run, so a host that polls this in
    // a loop stops when the question itself fails instead of working on.
    return exports::guarded<int16_t>(1, [&] { return pg::aborted(pg::from_pointer(progress)); });
}

VDB_API void DESTROYRUNNING(VDBPROGRESS *progress) {
    // The guard needs a result type, so the body returns a 0 that is dropped; the host gets no
    // sign of a failed destroy.
    exports::guarded<int>(0, [&] {
        pg::destroy(pg::from_pointer(progress));
        return 0;
    });
}

// This and DBSTATICSUBCLASS are entered with window messages, so the guard matters doubly: an
// exception must not travel out through the window system's own frames. A guarded failure answers
// 0.
VDB_API int16_t INDEXDIALOGFUNC(uint32_t dialog, uint16_t message, uint16_t wparam, int32_t lparam) {
    return exports::guarded<int16_t>(0, [&] { return pg::dialog_proc(dialog, message, wparam, lparam); });
}

VDB_API int32_t DBSTATICSUBCLASS(uint32_t window, uint16_t message, uint16_t wparam, int32_t lparam) {
    return exports::guarded<int32_t>(0, [&] { return pg::bar_proc(window, message, wparam, lparam); });
}

}  // extern "C"
