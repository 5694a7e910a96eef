// The user's profile: a WIN.INI-style file of "[section]" headers and
// "key=value" lines, read with the semantics of GetProfileString and
// GetProfileInt. Section and key names compare without regard to case.
//
// The file is the one set with set_profile_path (VDBSETPROFILE) or, when none
// is set, the one named by the environment variable VELDADB_PROFILE. No file,
// no section or no key gives the caller's default.
#pragma once

#include <cstddef>

namespace vdb::platform {

// A null or empty path clears the setting (VELDADB_PROFILE applies again).
void set_profile_path(const char *path);

// Copies the value of key (or fallback when absent) into buffer, at most
// size - 1 characters and a NUL; returns the number of characters copied.
// Values are trimmed of surrounding blanks, and one pair of enclosing quotes
// is removed.
size_t get_profile_string(const char *section, const char *key, const char *fallback,
                          char *buffer, size_t size);

// The leading integer of the value (optional sign, decimal digits; 0 when the
// value does not start with one), or fallback when the key is absent.
int get_profile_int(const char *section, const char *key, int fallback);

}  // namespace vdb::platform
