// Assertions on the engine's own states, in the manner of SQLite's asserts
// on its pager states: a condition that must hold whatever the files and
// the callers do. They run in debug builds and in builds configured with
// VDB_ASSERTIONS (the fuzz targets); release builds compile them out, so
// the checks cost nothing there.
//
// A failed assertion calls the hook (a test or a host may set one, for
// instance to count failures or to turn them into its own reports); without
// a hook it prints the file, line and condition to standard error and
// aborts.
#pragma once

#if defined(VDB_ASSERTIONS) || !defined(NDEBUG)
#define VDB_ASSERTIONS_ON 1
#else
#define VDB_ASSERTIONS_ON 0
#endif

namespace vdb {

using AssertHook = void (*)(const char *file, int line, const char *condition);

// Installs hook (null: the default, print and abort); returns the old one.
AssertHook set_assert_hook(AssertHook hook);

// Called by VDB_ASSERT when its condition is false.
void assertion_failed(const char *file, int line, const char *condition);

// True when this build runs its assertions.
constexpr bool assertions_on() { return VDB_ASSERTIONS_ON != 0; }

}  // namespace vdb

#if VDB_ASSERTIONS_ON
#define VDB_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::vdb::assertion_failed(__FILE__, __LINE__, #condition))
#else
#define VDB_ASSERT(condition) static_cast<void>(0)
#endif
