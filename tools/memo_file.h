// The memo file of a table as stored: its figures for info and the walk over
// every memo pointer for check.
#pragma once

#include <cstdint>
#include <string>

#include "veldadb.h"

namespace vdbtool {

// A memo file's figures as stored: its size, blocks (the last one may be
// partial) and the header's next free block.
struct MemoFileInfo {
    bool present = false;
    uint64_t size = 0;
    uint64_t blocks = 0;
    uint32_t next_free = 0;
};
MemoFileInfo memo_file_info(const std::string &dbt);

// Walks every memo pointer of the current table (all records, natural
// order): the header's next free block, each pointer inside the file and
// below the next free block, each text terminated, each picture or OLE
// record inside the file, and no two memos on the same blocks. The first
// problem found, or "".
// Tables of other DBF forms (version bytes whose low four bits are not 3,
// FoxPro's memo files) are left to the engine, which checks each memo as it
// reads it: "" for them.
std::string check_memo_pointers(VDBHANDLE env, const std::string &dbt, uint8_t version = 0x03);

}  // namespace vdbtool
