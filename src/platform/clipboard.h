// The library-wide, in-process clipboard: one data block per numbered
// format (1 text, 7 OEM text, registered formats from 0xC000 up).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb::clipboard {

inline constexpr uint16_t kText = 1;
inline constexpr uint16_t kBitmap = 2;
inline constexpr uint16_t kMetafilePict = 3;
inline constexpr uint16_t kOemText = 7;
inline constexpr uint16_t kFirstRegistered = 0xC000;

// The number of a named format, registering it on first use (names compare
// ignoring case). "Rich Text Format" is always the first registered one.
// 0 for a null or empty name or when the table is full.
uint16_t register_format(const char *name);
uint16_t rich_text_format();

// Opening is exclusive: a second open before close fails.
bool open(uint16_t owner);
bool close();
bool is_open();
// Empties the clipboard (it must be open).
bool empty();
// Stores a copy of size bytes under format (the clipboard must be open);
// replaces what the format held.
bool set_data(uint16_t format, const void *data, size_t size);
// The bytes held under format, or null (size 0) when there are none.
const void *get_data(uint16_t format, size_t *size);

}  // namespace vdb::clipboard

namespace vdb {
uint16_t rich_text_clipboard_format();
}  // namespace vdb
