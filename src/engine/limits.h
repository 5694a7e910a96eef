// Sizes of the engine's fixed text fields.
#pragma once

#include <climits>
#include <cstddef>

namespace vdb {

// Fields that hold a file name hold a full path of this platform's length.
inline constexpr size_t kPathSize = PATH_MAX + 1;
inline constexpr size_t kAliasSize = 33;       // text 32
inline constexpr size_t kCaptionSize = 64;     // text 63
inline constexpr size_t kPasswordSize = 65;    // text 64
inline constexpr size_t kSqlTextSize = 32;     // text 31
inline constexpr size_t kHostNameSize = 64;    // names copied to host buffers: 63 + NUL
inline constexpr size_t kScratchSize = 4096;   // the shared scratch text

}  // namespace vdb
