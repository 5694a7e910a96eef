/*
 * Keeps one clipboard for the whole process in a static Board, created on first use. Opening sets
 * a flag that storing, emptying and closing require, while reading and format registration work
 * without it. Format numbers come from a name's position in the list, so names are only ever
 * appended. No locking is done here.
 */
#include "platform/clipboard.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/charset.h"

namespace vdb::clipboard {
namespace {

struct Entry {
    uint16_t format;
    std::vector<uint8_t> bytes;
};

// The clipboard (library-wide data, like the platform's own clipboard).
struct Board {
    std::vector<std::string> names;   // registered formats, from 0xC000
    std::vector<Entry> entries;
    bool opened = false;
};

Board &board() {
    static Board b;
    // Registered before any caller's name can be, which fixes its number at 0xC000.
    if (b.names.empty()) b.names.emplace_back("Rich Text Format");
    return b;
}

}  // namespace

uint16_t register_format(const char *name) {
    if (!name || !*name) return 0;
    Board &b = board();
    for (size_t i = 0; i < b.names.size(); ++i)
        if (text::equal_ignoring_case(b.names[i].c_str(), name)) return static_cast<uint16_t>(kFirstRegistered + i);
    // The last name accepted has index 0x3FFE and number 0xFFFE, so the sum still fits 16 bits.
    if (b.names.size() >= 0x3FFF) return 0;
    b.names.emplace_back(name);
    return static_cast<uint16_t>(kFirstRegistered + b.names.size() - 1);
}

uint16_t rich_text_format() { return register_format("Rich Text Format"); }

bool open(uint16_t) {
    Board &b = board();
    if (b.opened) return false;
    b.opened = true;
    return true;
}

bool close() {
    Board &b = board();
    if (!b.opened) return false;
    // Closing leaves the entries in place for later readers.
    b.opened = false;
    return true;
}

bool is_open() { return board().opened; }

bool empty() {
    Board &b = board();
    if (!b.opened) return false;
    b.entries.clear();
    return true;
}

bool set_data(uint16_t format, const void *data, size_t size) {
    Board &b = board();
    if (!b.opened || format == 0 || (size && !data)) return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (Entry &e : b.entries) {
        if (e.format == format) {
            // One entry per format is kept by overwriting the old bytes; pointers that get_data
            // gave out for this format are invalid afterwards.
            e.bytes.assign(p, p + size);
            return true;
        }
    }
    b.entries.push_back(Entry{format, std::vector<uint8_t>(p, p + size)});
    return true;
}

const void *get_data(uint16_t format, size_t *size) {
    if (size) *size = 0;
    for (const Entry &e : board().entries) {
        if (e.format != format) continue;
        if (size) *size = e.bytes.size();
        // Points into the clipboard's own storage: copy the bytes before the format is replaced or
        // the clipboard emptied.
        return e.bytes.data();
    }
    return nullptr;
}

}  // namespace vdb::clipboard

namespace vdb {

// The number of the registered "Rich Text Format" clipboard format, as the
// built-ins ask for it.
uint16_t rich_text_clipboard_format() { return clipboard::rich_text_format(); }

}  // namespace vdb
