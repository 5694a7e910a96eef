/*
 * Routes a failed assertion to one process-wide hook or, while that hook is null, prints it and
 * aborts; when a hook returns, execution continues past the failed check.
 */
#include "engine/assert.h"

#include <cstdio>
#include <cstdlib>

namespace vdb {
namespace {

AssertHook &hook() {
    static AssertHook h = nullptr;
    return h;
}

}  // namespace

AssertHook set_assert_hook(AssertHook h) {
    AssertHook old = hook();
    hook() = h;
    return old;
}

void assertion_failed(const char *file, int line, const char *condition) {
    if (AssertHook h = hook()) {
        h(file, line, condition);
        return;
    }
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace vdb
