// The B-tree engine over NTX files (layout in ntx_format.h).
//
// Every operation takes the environment and the index record. Pages pass
// through the environment's page cache (env_state(env), see env_state.h), which is
// allocated on first use with env.page_cache_size slots (at least one).
//
// Error convention: operations returning int16_t return 0 or the error code;
// operations returning a record number (or a page) return 0 (null) when
// there is none. On any failure the code is also kept in the index record's
// `fault` (cleared when an operation begins; the one way a record number or
// page call says it failed) and the error context is set (%I or %D = the
// index file name, as listed below). Nothing here stores the environment's
// result or reports: that is the export frame's job.
//
// Codes: 2 (insert of a pair already present, %I), 4 (delete of a missing
// pair, %I), 12 (open failed, %I), 16 (create failed, %I), 24 (close failed,
// %I), 36 (short read, or a damaged file: page offsets outside the file, a
// page reached twice on one descent, a key count above maximum keys, a bad
// slot table, a tree deeper than the index path, or an insertion that
// would need a level beyond it; %D), 38 (short write, %I),
// 47 (no memory), 58 (file to create is in use, %I), 999 (index lock not
// obtained in shared mode, after the endless-lock message; %D).
//
// Shared mode (env.shared): each whole operation takes the one-byte lock at
// 1,000,000,000 of the index file (1 + 10001 attempts), rereads header bytes
// 2..11 before using any page (unless an enclosing key update holds the lock
// already), writes each changed page once and then header bytes 2..11 when
// the outermost level of the lock ends after a change (a key update's delete
// and insert are one change for every other program, which reads only under
// the lock), and unlocks. Cached pages whose update stamp (plus the index's stamp shift)
// differs from the header's update count are read again.
//
// Record numbers are 32-bit; pairs compare by key bytes (unsigned), then by
// record number as a signed 32-bit number.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "index/env_state.h"
#include "index/index_record.h"

namespace vdb::index::btree {

// ---- Files ---------------------------------------------------------------

// Creates the index file ix.index_file_name for the header already set in
// ix.header (init_header) with sharing bits ix.index_open_mode: refuses a
// file in use by another program (58), creates or truncates it (16), writes
// the header, takes a fresh root page and releases, leaving a 2048-byte file
// (header and an empty root). The file is closed again on return.
int16_t create_file(Environment &env, IndexRecord &ix);

// Opens ix.index_file_name read/write with ix.index_open_mode through the file
// layer ("@" names become in-memory files), reads and checks the header
// (36 when short or damaged) and sets the end offset to the file length.
// Failure to open: 12. On failure the file is closed again.
int16_t open_file(Environment &env, IndexRecord &ix);

// Release, then close the file (a failed close: 24). The record stays.
int16_t close_file(Environment &env, IndexRecord &ix);

// Reopens a closed (non in-memory) file by its stored name and mode and
// stamps it. Every whole operation calls it first.
int16_t ensure_open(Environment &env, IndexRecord &ix);

// ---- Whole operations ------------------------------------------------------

// Inserts (key, recno); key holds key size bytes.
int16_t insert_key(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno);
// Deletes (key, recno).
int16_t delete_key(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno);

// Finds the first pair not less than (key over length bytes, recno) and
// leaves the index path on it. Returns its record number (0 when every pair is
// less), copying its key size key bytes to key_out when not null. With recno
// 0 this is the first key whose first length bytes are not less than key.
// length is cut to the key size.
uint32_t search(Environment &env, IndexRecord &ix, const uint8_t *key, uint16_t length,
                uint32_t recno, uint8_t *key_out);
// search over the full key size.
uint32_t locate(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno);

// First / last pair of the index (0 when empty); the path stands on it.
uint32_t first(Environment &env, IndexRecord &ix, uint8_t *key_out);
uint32_t last(Environment &env, IndexRecord &ix, uint8_t *key_out);
// The pair after / before the path's current one (0 at the end / beginning,
// the path is then empty).
uint32_t next(Environment &env, IndexRecord &ix, uint8_t *key_out);
uint32_t previous(Environment &env, IndexRecord &ix, uint8_t *key_out);
// The record number of the pair `ahead` (1 or more) pairs after the path's
// current one, when it lies in the same leaf and that leaf is cached and
// current (in shared mode: under the index lock); 0 otherwise. Reads and
// changes nothing: a walk can have the table read the records it comes to
// next ahead of the moves.
uint32_t upcoming(Environment &env, IndexRecord &ix, int ahead);

// Writes the index's dirty pages and detaches them from the cache; writes the
// whole header when it changed. Used on close, commit and after creation.
int16_t release(Environment &env, IndexRecord &ix);

// The "being changed" mark. mark_changing sets it (written and flushed
// before it returns) and takes a liveness lock that says this program is
// alive; a no-op when held already or for "@" files. clear_changing, after
// the table's count and every page were written, lets the lock go and
// clears the mark unless another program still holds one. mark_abandoned
// tells whether a mark read at open was left by a program that is gone.
int16_t mark_changing(Environment &env, IndexRecord &ix);
int16_t clear_changing(Environment &env, IndexRecord &ix);
bool mark_abandoned(Environment &env, IndexRecord &ix);

// ---- Shared-mode lock and staleness -----------------------------------------

// Takes the index lock (shared mode only; otherwise succeeds at once) and
// rereads header bytes 2..11. 999 after 1 + 10001 failed attempts.
int16_t lock_index(Environment &env, IndexRecord &ix);
// Gives up one level of the index lock. The outermost level first writes
// the pages changed under the lock (each once, in the order they first
// changed; all are tried) and header bytes 2..11 when they changed, then
// unlocks in any case; the result is the first failed write's (0, or 38
// with the error set; a page not written stays dirty in the cache).
int16_t unlock_index(Environment &env, IndexRecord &ix);

// True when the index changed (here or, in shared mode, in another program:
// call lock_index or refresh first) since the index path was last set, so the
// path must be found again with locate.
bool path_stale(const IndexRecord &ix);

// True when the index path stands on the pair (key, recno) as this process
// last knew the index: the path is not stale here and its page, still
// cached, holds the pair at the path's position. Reads nothing (other
// programs' changes are seen by the next lock).
bool path_on(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno);

// Shared mode: rereads header bytes 2..11 under the index lock so that
// path_stale sees other programs' changes. Outside shared mode does nothing.
int16_t refresh(Environment &env, IndexRecord &ix);

// ---- Inner operations (page cache), also used by the index build ----------

// Makes sure the page cache exists and is usable (47 when it cannot be had).
int16_t ensure_cache(Environment &env);

// The cached copy of the page at offset (read on a miss), or null with the
// error set. The pointer is valid until the next cache call.
PageSlot *get_page(Environment &env, IndexRecord &ix, uint32_t offset);
// get_page for the walks along the index path. On a miss right after the
// page before it in the file (a walk over leaves laid out in key order, as
// the index build writes them; backward: right before the page after it),
// the pages that follow it (backward: that precede it) are read in the same
// read, kWalkAheadPages in all, and cached as well (those not cached yet,
// into clean slots), with a cache of at least 4 x kWalkAheadPages slots.
inline constexpr uint32_t kWalkAheadPages = 8;
PageSlot *walk_page(Environment &env, IndexRecord &ix, uint32_t offset, bool backward = false);
// A fresh empty page owned by the index (from the free list or appended),
// dirty; null with the error set. Valid until the next cache call.
// A page taken from the free list is checked first: it must not be the
// root or one of the `in_use` pages (the path of the operation), and its
// link to the next free page must be usable; otherwise the file is damaged
// (36) and nothing is taken.
PageSlot *new_page(Environment &env, IndexRecord &ix, const uint32_t *in_use = nullptr,
                   int in_use_count = 0);
// Puts the page of slot on the free list.
int16_t free_page(Environment &env, IndexRecord &ix, PageSlot *slot);
// Stamps the slot and marks it dirty; in shared mode writes it at once, or,
// under the index lock, when the lock's outermost level ends.
int16_t mark_dirty(Environment &env, IndexRecord &ix, PageSlot *slot);
// Writes the slot's page; dirty becomes 0.
int16_t write_slot(Environment &env, IndexRecord &ix, PageSlot *slot);

// Header I/O: whole page at offset 0, or bytes 2..11.
int16_t write_header(Environment &env, IndexRecord &ix);
int16_t write_volatile(Environment &env, IndexRecord &ix);
// Header bytes 2..11 changed (shared mode; otherwise does nothing): under
// the index lock they are written when its outermost level ends, without it
// at once. 0 or the write's error.
int16_t volatile_changed(Environment &env, IndexRecord &ix);
int16_t read_volatile(Environment &env, IndexRecord &ix);

}  // namespace vdb::index::btree
