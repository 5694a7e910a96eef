// The DBF header as stored, read by the tool itself.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "dbf_header.h"
#include "little_endian.h"
#include "text_helpers.h"

namespace vdbtool {
// Reads the fixed 32-byte header, the field descriptors and any short tail straight from the file,
// then judges the result without touching the file again. read_dbf_header never reports failure by
// itself: it returns what it got so far, and `readable` stays false when the first 32 bytes could
// not be read. header_notes and header_warnings both work on that struct and share one test for
// the end-of-file mark with a line end, so that such a tail is a note and not also a warning.
DbfHeader read_dbf_header(const std::string &path) {
    DbfHeader h;
    h.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return h;
    in.seekg(0, std::ios::end);
    h.file_size = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    unsigned char b[32];
    if (!in.read(reinterpret_cast<char *>(b), 32)) return h;
    h.readable = true;
    h.version = b[0];
    h.year = b[1];
    h.month = b[2];
    h.day = b[3];
    h.records = le32(b + 4);
    h.header_length = le16(b + 8);
    h.record_length = le16(b + 10);
    h.language_driver = b[29];
    // Descriptors up to the 0x0D or the header length, whichever comes first.
    size_t room = h.header_length > 33 ? (h.header_length - 33u) / 32u : 0;
    // `room` leaves out the 32 header bytes and one end mark: a header length of 97 gives (97 -
    // 33) / 32 = 2 descriptors.
    for (size_t i = 0; i < room; ++i) {
        unsigned char d[32];
        // The first byte is read alone because the end mark may be the last byte before the
        // records, or of the file; only a real descriptor has 31 more.
        if (!in.read(reinterpret_cast<char *>(d), 1)) break;
        if (d[0] == 0x0D) {
            h.terminator = true;
            break;
        }
        if (!in.read(reinterpret_cast<char *>(d) + 1, 31)) break;
        DbfField f;
        size_t n = 0;
        while (n < 11 && d[n]) ++n;
        f.name.assign(reinterpret_cast<char *>(d), n);
        f.type = static_cast<char>(d[11]);
        f.length = d[16];
        f.decimals = d[17];
        h.fields.push_back(f);
    }
    // When the descriptors fill all of `room`, the loop ends before it reaches the end mark, which
    // is then the next byte.
    if (!h.terminator) {
        char c = 0;
        if (in.read(&c, 1) && c == 0x0D) h.terminator = true;
    }
    if (h.record_length > 0 && h.file_size >= h.header_length) {
        const uint64_t data = h.file_size - h.header_length;
        const uint64_t rest = data % h.record_length;
        // With a header length of 97, a record length of 20 and a file of 159 bytes, 62 bytes
        // follow the header, so the tail is the last 2. A longer remainder leaves `tail` empty.
        if (rest > 0 && rest <= 16) {
            // An earlier read may have failed at the end of the file, and seekg does nothing while
            // the fail bit is set.
            in.clear();
            in.seekg(static_cast<std::streamoff>(h.file_size - rest));
            h.tail.resize(rest);
            if (!in.read(h.tail.data(), static_cast<std::streamsize>(rest))) h.tail.clear();
        }
    }
    return h;
}

namespace {

// The end-of-file mark followed by LF or CR LF after the last record.
bool eof_and_line_end(const DbfHeader &h) { return h.tail == "\x1A\n" || h.tail == "\x1A\r\n"; }

}  // namespace

std::vector<std::string> header_notes(const DbfHeader &h) {
    if (!eof_and_line_end(h)) return {};
    return {std::string("a line end (") + (h.tail.size() == 3 ? "CR LF" : "LF") +
            ") follows the end-of-file mark after the last record"};
}

// Where the header disagrees with the file: record count against the file
// size, record length against the fields, the descriptors' end mark.
std::vector<std::string> header_warnings(const DbfHeader &h) {
    std::vector<std::string> w;
    if (!h.readable) return {"the header cannot be read"};
    // The sum starts at 1 for the deletion flag that precedes the fields in each record: fields of
    // 10 and 5 bytes need a record length of 16.
    size_t sum = 1;
    for (const auto &f : h.fields) sum += static_cast<size_t>(f.length);
    if (sum != h.record_length)
        w.push_back("the record length " + std::to_string(h.record_length) + " does not match the fields (" +
                    std::to_string(sum) + ")");
    if (!h.terminator) w.push_back("no end mark (0x0D) after the field descriptors");
    // Guards the division by zero and the unsigned subtraction, which would wrap for a file
    // shorter than its header.
    if (h.record_length > 0 && h.file_size >= h.header_length) {
        uint64_t data = h.file_size - h.header_length;
        uint64_t whole = data / h.record_length, rest = data % h.record_length;
        // One byte after the records is the end-of-file mark; a line end
        // after it is a note (header_notes).
        if (rest == 1 || eof_and_line_end(h)) rest = 0;
        // With 5 records counted and 7 whole ones in the file, the text names records 6 to 7; with
        // 6 in the file, just record 6.
        if (whole > h.records)
            w.push_back("the header counts " + count_text(static_cast<long>(h.records), "record") +
                        ", the file holds " + std::to_string(whole) + ": " +
                        count_text(static_cast<long>(whole - h.records), "record") + " past the count (record" +
                        (whole - h.records > 1 ? "s " : " ") +
                        std::to_string(h.records + 1) +
                        (whole - h.records > 1 ? " to " + std::to_string(whole) : std::string()) +
                        "): a program may be appending them now, or one stopped before it counted them");
        else if (whole < h.records)
            w.push_back("the header counts " + count_text(static_cast<long>(h.records), "record") +
                        ", the file holds " + std::to_string(whole));
        if (rest != 0)
            w.push_back(count_text(static_cast<long>(rest), "byte") + " after the last whole record");
    } else if (h.file_size < h.header_length) {
        w.push_back("the file is shorter than its header length " + std::to_string(h.header_length));
    }
    return w;
}

}  // namespace vdbtool
