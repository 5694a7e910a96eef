// Feeds arbitrary bytes to explode with several output capacities (a damaged
// picture memo must give an error, never a write past the block), then runs
// the input through implode and explode and checks that it comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "memo/implode.h"

using vdb::memo::ImplodeStatus;
using vdb::memo::LiteralMode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Capacities are exact heap allocations so that the address sanitizer
    // catches any write past them.
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{64}, size_t{4096}, size * 4 + 16}) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
        size_t produced = 0;
        ImplodeStatus st = vdb::memo::explode(data, size, capacity ? out.get() : nullptr, capacity, &produced);
        if (produced > capacity) std::abort();
        if (st == ImplodeStatus::invalid_argument) std::abort();
    }

    // The same bytes behind a valid header reach the decoder's body.
    if (size >= 2) {
        std::unique_ptr<uint8_t[]> stream(new uint8_t[size]);
        std::memcpy(stream.get(), data, size);
        stream[0] = data[0] & 1;
        stream[1] = static_cast<uint8_t>(4 + data[1] % 3);
        size_t capacity = size_t{data[1]} * 64;
        std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
        size_t produced = 0;
        vdb::memo::explode(stream.get(), size, capacity ? out.get() : nullptr, capacity, &produced);
        if (produced > capacity) std::abort();
    }

    // Round trip; the first byte picks the dictionary and the literal mode.
    static const unsigned dictionaries[] = {1024, 2048, 4096};
    unsigned dict = dictionaries[size ? data[0] % 3 : 2];
    LiteralMode mode = (size && (data[0] & 4)) ? LiteralMode::ascii : LiteralMode::binary;
    size_t bound = vdb::memo::implode_bound(size, mode);
    std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
    size_t packed_size = 0;
    if (vdb::memo::implode(data, size, packed.get(), bound, &packed_size, dict, mode) != ImplodeStatus::ok)
        std::abort();
    std::unique_ptr<uint8_t[]> back(new uint8_t[size ? size : 1]);
    size_t back_size = 0;
    if (vdb::memo::explode(packed.get(), packed_size, size ? back.get() : nullptr, size, &back_size) !=
            ImplodeStatus::ok ||
        back_size != size || (size && std::memcmp(back.get(), data, size) != 0))
        std::abort();
    return 0;
}
