// Access to the library's compiled-in string table: error templates keyed by
// their code, function names under 1000 + function number, the fixed message
// pieces 2000-2004, the month names 7000-7012 and the format 10001.
#pragma once

#include <cstddef>

namespace vdb {

// The text of string id, or null when the table has no such entry.
const char *load_string(int id);

// Copies string id into out (at most size - 1 characters, always terminated
// when size > 0) like LoadString; returns the characters copied, 0 when the
// entry is absent.
size_t load_string(int id, char *out, size_t size);

// String ids of the fixed pieces.
inline constexpr int kStrLockHeading = 2000;    // "Infinity lock on file\n"
inline constexpr int kStrErrorHeading = 2001;   // "Error in function\n"
inline constexpr int kStrErrorNumber = 2002;    // "\nError #"
inline constexpr int kStrContinue = 2003;       // "\nContinue running the program"
inline constexpr int kStrDefaultCaption = 2004; // "Velda DB"
inline constexpr int kStrFunctionBase = 1000;   // + function number
inline constexpr int kStrMonthBase = 7000;      // + month 1..12; 7000 "Invalid"
inline constexpr int kStrErrorFormat = 10001;   // "Error # %d"

}  // namespace vdb
