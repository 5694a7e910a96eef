// Packing the memo file (DBPACKMEMODLL): a new memo file that holds only
// the memos the records point to, one after another from block 1, and the
// records' memo fields renumbered to match.
//
// A failure at any step leaves the table and the memo file as they were,
// and a crash at any moment leaves, once the table is next opened, either
// the old pair or the new one. The order:
//
//   1. The journal "NAME.$mj" beside the memo file is created and held
//      open with exclusive sharing for the whole operation (it marks a pack
//      in progress; nothing else is written before it exists).
//   2. The new memo file "NAME.$$$" is written beside the old one: every
//      memo copied block for block; the table is not touched. Its header
//      gets the next free block and it is flushed.
//   3. The journal receives every memo field that changes (its offset in
//      the table file, the new bytes and the old bytes, as stored) and a
//      checksum, and is flushed: from here on the new pair is decided.
//   4. The new field bytes are written into the table file, which is
//      flushed.
//   5. The new memo file is renamed over the old one (one step).
//   6. The journal is closed and deleted.
//
// A failure in steps 1-3 deletes the new file and the journal; in step 4
// or 5 the old field bytes are written back first. When the table is next
// opened (memo::recover_pack, run before its memo file is opened), a
// complete journal with the new memo file beside it is carried forward
// (steps 4-6 again; writing the same bytes twice is harmless), a complete
// journal without it means step 5 was done and only the journal is
// deleted, and an incomplete journal is discarded with the new memo file.
// A journal another program holds open is a pack still running and is
// left alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::memo {

// Packs the memo file of a (whose pending record the caller has written
// back, whose table file is open and, in shared mode, recounted). 0, or
// 204 (the memo file cannot be had exclusively), 206 (the new file cannot
// be created), 39 (a write failed), 541 (the new file cannot be renamed),
// 47, or 56 (the memo file cannot be opened again afterwards); %D set.
// Buffer A and the previous record receive the current record's new
// numbers. Enciphered records are deciphered to read their memo numbers
// and the new numbers enciphered; the progress window follows the records.
int16_t pack(Environment &env, WorkArea &a);

// Completes or discards an interrupted pack of the memo file memo_name
// beside the table open in a (see above). Called before the memo file is
// opened. 0, or 39 / 541 when carrying it forward fails (the journal then
// stays for the next open).
// Records read ahead must be forgotten by the caller when it returns.
int16_t recover_pack(Environment &env, WorkArea &a, const char *memo_name);

// The names of the new memo file and of the journal beside memo_name.
bool pack_temp_name(const char *memo_name, char *out, size_t size);
bool pack_journal_name(const char *memo_name, char *out, size_t size);

}  // namespace vdb::memo
