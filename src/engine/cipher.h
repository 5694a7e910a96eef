// The record cipher of enciphered tables: a fixed byte substitution
// followed by adding the password's bytes, the key position starting afresh
// with every record. Used by the table layer for records and by the memo
// layer when it rewrites the memo pointers of enciphered records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb::cipher {

// Encipher/decipher length bytes in place with key (a NUL-terminated text;
// empty = no change), key position starting at start.
void encipher(const char *key, uint8_t *buffer, size_t length, uint32_t start = 0);
void decipher(const char *key, uint8_t *buffer, size_t length, uint32_t start = 0);

}  // namespace vdb::cipher
