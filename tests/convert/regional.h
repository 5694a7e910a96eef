// Test support: a profile file in a temporary directory that drives the
// regional settings, and output buffers with guard bytes behind them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "veldadb.h"
#include "platform/profile.h"
#include "support/scratch_dir.h"

namespace vdbtest {

// Writes `contents` as the profile file and rereads the settings.
// The directory and its file are removed when the test program ends.
inline void use_profile(const std::string &contents) {
    static const vdb::test::ScratchDir made_dir("vdb_convert");
    ASSERT_TRUE(made_dir.ok());
    const std::string path = made_dir / "win.ini";
    vdb::test::write_file(path, contents);
    vdb::platform::set_profile_path(path.c_str());
    DBLOADPROFILEVALUES();
}

// "." decimal with "," grouping, month-day-year, two-digit years, 24 hours.
inline void use_point_locale(const std::string &extra = "") {
    use_profile("[intl]\nsDecimal=.\nsThousand=,\n" + extra);
}

// "," decimal with "." grouping.
inline void use_comma_locale(const std::string &extra = "") {
    use_profile("[intl]\nsDecimal=,\nsThousand=.\n" + extra);
}

enum class Locale { Point, Comma };
inline void use_locale(Locale l) {
    if (l == Locale::Point) use_point_locale();
    else use_comma_locale();
}
inline const char *locale_name(Locale l) { return l == Locale::Point ? "point" : "comma"; }

// An output buffer of N usable bytes followed by guard bytes; intact() checks
// that nothing was written past N.
template <size_t N>
struct Guarded {
    static constexpr size_t kGuard = 16;
    char bytes[N + kGuard];
    Guarded() { std::memset(bytes, '#', sizeof bytes); }
    char *data() { return bytes; }
    std::string text(size_t n) const { return std::string(bytes, n); }
    std::string c_str() const { return std::string(bytes, strnlen(bytes, N)); }
    bool intact() const {
        for (size_t i = N; i < sizeof bytes; ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
};

}  // namespace vdbtest
