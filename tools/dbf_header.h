// The DBF header as stored, read by the tool itself, and where it disagrees
// with the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdbtool {

struct DbfField {
    std::string name;
    char type = 0;
    int length = 0;
    int decimals = 0;
};
struct DbfHeader {
    std::string path;         // the file found for the name typed
    bool readable = false;    // 32 bytes could be read
    uint8_t version = 0;
    int year = 0, month = 0, day = 0;  // last update as stored (year since 1900)
    uint32_t records = 0;
    uint16_t header_length = 0;
    uint16_t record_length = 0;
    uint8_t language_driver = 0;
    std::vector<DbfField> fields;
    bool terminator = false;  // 0x0D after the descriptors
    uint64_t file_size = 0;
    std::string tail;         // the bytes after the last whole record (at most 16)
};
DbfHeader read_dbf_header(const std::string &path);
// Where the header disagrees with the file (record count against the file
// size, record length against the fields ...), one text each.
std::vector<std::string> header_warnings(const DbfHeader &h);
// What is unusual but sound: an end-of-file mark followed by a line end
// after the last record, as some programs write it.
std::vector<std::string> header_notes(const DbfHeader &h);

}  // namespace vdbtool
