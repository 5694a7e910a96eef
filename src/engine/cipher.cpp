// The record cipher: a fixed byte substitution followed by adding the key.
//
// The substitution table is part of the file format of enciphered tables:
// it is the sequence of a full-period linear congruential generator modulo
// 256 (x' = (141 x + 59) mod 256, starting from x = 0x5A), whose 256
// successive values are a permutation of 0..255. It is computed at compile
// time, so it is the same in every process and never changes.
#include <array>
#include <cstring>

#include "engine/cipher.h"

namespace vdb::cipher {
namespace {

struct Tables {
    std::array<uint8_t, 256> forward{};
    std::array<uint8_t, 256> inverse{};
};

constexpr Tables make_tables() {
    Tables t;
    unsigned x = 0x5A;
    for (int i = 0; i < 256; ++i) {
        x = (141u * x + 59u) & 0xFFu;
        t.forward[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
    }
    for (int i = 0; i < 256; ++i) t.inverse[t.forward[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
    return t;
}

constexpr Tables kTables = make_tables();

constexpr bool is_permutation(const Tables &t) {
    std::array<bool, 256> seen{};
    for (uint8_t v : t.forward) {
        if (seen[v]) return false;
        seen[v] = true;
    }
    return true;
}
static_assert(is_permutation(kTables), "the substitution must be a permutation");

}  // namespace

namespace {

// The key position starts at start within the key and wraps; each byte goes
// through step(byte, key byte).
template <class Step>
void with_key(const char *key, uint8_t *buffer, size_t length, uint32_t start, Step step) {
    if (!key || !buffer) return;
    size_t key_length = std::strlen(key);
    if (key_length == 0) return;
    const auto *k = reinterpret_cast<const uint8_t *>(key);
    size_t pos = start % key_length;
    for (size_t i = 0; i < length; ++i) {
        buffer[i] = step(buffer[i], k[pos]);
        if (++pos == key_length) pos = 0;
    }
}

}  // namespace

void encipher(const char *key, uint8_t *buffer, size_t length, uint32_t start) {
    with_key(key, buffer, length, start,
             [](uint8_t b, uint8_t k) { return static_cast<uint8_t>(kTables.forward[b] + k); });
}

void decipher(const char *key, uint8_t *buffer, size_t length, uint32_t start) {
    with_key(key, buffer, length, start,
             [](uint8_t b, uint8_t k) { return kTables.inverse[static_cast<uint8_t>(b - k)]; });
}

}  // namespace vdb::cipher
