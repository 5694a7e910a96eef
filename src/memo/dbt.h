// The record layer of the DBT file: block arithmetic, the header's next
// free block, the memo header lock, reading a record's bytes and storing a
// record by the allocation rule. The field-level read and write (memo.h)
// and the packing of the file are built on it.
//
// Blocks are 512 bytes; block 0 is the header, whose first four bytes hold
// the next free block (little-endian). A record starts at the beginning of
// a block, is followed by one 0x1A byte and occupies ceil((n + 1) / 512)
// consecutive blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/error.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "memo/area_state.h"
#include "memo/dbt_file.h"
#include "veldadb/errors.h"

namespace vdb::memo {

inline constexpr uint8_t kTerminator = 0x1A;
// Sizes of the fixed parts of picture and OLE records.
inline constexpr uint32_t kPictureHeaderBytes = 48;
inline constexpr uint32_t kOleHeaderBytes = 41;
// The largest length the memo read reports (the largest buffer size - 1).
inline constexpr uint32_t kLargestLength = 0x7FFFFFFEu;

// Blocks a record of n bytes (terminator not counted) occupies.
inline uint64_t blocks_for(uint64_t n) { return (n + 1 + kBlockSize - 1) / kBlockSize; }

// True when the area's memo file is open (on disk or in memory).
bool is_open(const AreaMemoState &m);

// True when the area's files are opened with exclusive sharing: no other
// open of the memo file exists, in this process or another, while it is
// open. Its header is then kept in memory (see write_header) and text
// reads go through the area's window.
bool held_exclusively(const WorkArea &a);

// Writes the header's next free block of an exclusively held file when it
// lags behind the memos written (commit, close, pack). 0, or 37 (%D = the
// memo file name) when the write fails; the header then stays due.
int16_t write_header(WorkArea &a);

// A memo failure reported with the table's name as %D: returns code.
inline int16_t table_failure(const WorkArea &a, int16_t code) { return failure_in(a.table_file_name, code); }

// The memo header lock (shared mode only; in-memory files are never
// locked): 0, or 998 (%D = table file name) after the endless-lock message.
int16_t lock_header(Environment &env, WorkArea &a);
void unlock_header(Environment &env, WorkArea &a);

// The length the memo read reports without an output buffer, by field
// type: text bytes before the first 0x1A (or to the end of the file);
// a picture's stored size when compressed, else its picture size; an OLE
// object's size. A picture or OLE header that comes short is 40 (%D = the
// table file name) with *length 0. With keep, the text bytes read are
// appended to it (text only).
int16_t memo_length(Environment &env, WorkArea &a, uint32_t block, char type, uint64_t *length,
                    std::vector<uint8_t> *keep = nullptr);

// Reads a text memo into out: at most size - 1 bytes and a zero byte;
// returns the bytes stored. size must be at least 1.
uint32_t read_text(WorkArea &a, uint32_t block, char *out, uint32_t size);

// Stores a record (bytes without the terminator) by the allocation rule,
// under the header lock in shared mode. write_length is the length the
// rule counts blocks by (at least size is reserved whatever it says).
// *new_block receives the first block. On an error (39, 998; %D = table
// file name) *new_block is old_block, the header is not updated and the
// old record is as it was. A first block above largest_block (the field
// could not hold its digits) is refused with 39. A shared file has its
// header read and written under the lock for every record; a file held
// exclusively has it checked at the first record and written by
// write_header (commit, close, pack).
int16_t store_record(Environment &env, WorkArea &a, char type, const uint8_t *bytes, uint32_t size,
                     uint64_t write_length, uint32_t old_block, uint32_t *new_block,
                     uint32_t largest_block = UINT32_MAX);

// The raw bytes of the record at block (without the terminator): text up
// to its first 0x1A or the end of the file; a picture's header and as many
// bytes as its stored size names; an OLE object's header and object. A
// picture or OLE record cut short by the end of the file gives what there
// is. 0, or 40 when even the header is missing.
int16_t read_record(Environment &env, WorkArea &a, uint32_t block, char type,
                    std::vector<uint8_t> *out);

// The header's next free block as the file says, made safe for writing:
// a value beyond the end of the file becomes the first block after the
// file's last byte. So do 0 (the header) and a block before the file's
// last data (other than a trailing terminator and padding), which would
// put the next memo over memos in use; *damaged (when given) is then set.
// *size receives the file size. Never block 0.
uint32_t next_free_block(WorkArea &a, uint64_t *size, bool *damaged = nullptr);

// Tells the user once per open memo file (a message box naming the file)
// that its header's next free block (header_next) lay inside the memos in
// use and that new memos go to the end of the file (block `used`).
void report_header_damage(Environment &env, WorkArea &a, uint32_t header_next, uint32_t used);

// The byte of the memo file that other xBase engines lock while they
// allocate memo blocks; the memo header lock takes it after kLockBase.
inline constexpr int64_t kForeignLockByte = 0;

}  // namespace vdb::memo
