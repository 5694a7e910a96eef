// The memo side of the tool: packmemo, the memo file's figures for info
// and the walk over every memo pointer for check.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "errors.h"
#include "fields.h"
#include "files.h"
#include "little_endian.h"
#include "memo_file.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_helpers.h"

namespace vdbtool {

int cmd_packmemo(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 1) throw UsageError{"packmemo: exactly one table is needed"};
    Session s;
    s.use(args[0], opt);
    std::vector<FieldInfo> fields = current_fields(s.env());
    if (std::none_of(fields.begin(), fields.end(), in_memo_file))
        throw DataError{args[0] + ": the table has no memo fields"};
    std::string dbt = memo_path(s.header().path);
    long long before = file_size(dbt);
    s.check(DBPACKMEMODLL(s.env()), args[0] + ": cannot pack the memo file");
    long long after = file_size(dbt);
    std::printf("%s: %lld bytes before, %lld after\n", dbt.c_str(), before, after);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

MemoFileInfo memo_file_info(const std::string &dbt) {
    MemoFileInfo info;
    std::ifstream in(dbt, std::ios::binary | std::ios::ate);
    if (!in) return info;
    info.present = true;
    info.size = static_cast<uint64_t>(in.tellg());
    info.blocks = (info.size + 511) / 512;
    unsigned char h[4] = {};
    in.seekg(0);
    if (in.read(reinterpret_cast<char *>(h), 4))
        info.next_free = le32(h);
    return info;
}

namespace {

// The bytes of a text memo from the stream's position up to and including
// its 0x1A, or 0 when no 0x1A follows in the file.
uint64_t text_span(std::ifstream &in, std::vector<char> &piece) {
    uint64_t span = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        if (const void *end = std::memchr(piece.data(), 0x1A, static_cast<size_t>(n)))
            return span + static_cast<uint64_t>(static_cast<const char *>(end) - piece.data()) + 1;
        span += static_cast<uint64_t>(n);
    }
    return 0;
}

// What is wrong with one memo pointer (the digits a field of type M, P or
// O stores), or ""; `block` and `span` receive where the memo lies (block 0
// for no memo).
std::string pointer_problem(std::ifstream &in, std::vector<char> &piece, const MemoFileInfo &info, char type,
                            const std::string &digits, uint64_t &block, uint64_t &span) {
    block = 0;
    span = 0;
    const std::string number = trim(digits, std::string_view(" \0", 2));
    if (number.empty()) return "";  // no memo
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 10)
        return "memo pointer \"" + digits + "\" is not a block number";
    block = std::stoull(number);
    if (block == 0) return "";
    uint64_t at = block * 512;
    if (at >= info.size) return "memo block " + number + " lies beyond the end of the memo file";
    if (block >= info.next_free)
        return "memo block " + number + " lies at or after the next free block " + std::to_string(info.next_free);
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    // A text must end with 0x1A inside the file.
    if (type == 'M') {
        span = text_span(in, piece);
        return span ? "" : "memo at block " + number + " has no end (0x1A) before the end of the file";
    }
    size_t head = type == 'P' ? 48 : 41;
    unsigned char h[48] = {};
    in.read(reinterpret_cast<char *>(h), static_cast<std::streamsize>(head));
    if (static_cast<size_t>(in.gcount()) < head)
        return "memo header at block " + number + " is cut short by the end of the file";
    if (type == 'P') {
        auto picture = static_cast<int32_t>(le32(h + 1));
        auto stored = h[7] ? static_cast<int32_t>(le32(h + 8)) : picture;
        span = picture <= 0 || stored <= 48 ? 48 : static_cast<uint64_t>(stored);
    } else {
        span = 41 + uint64_t{le32(h)};
    }
    if (at + span > info.size)
        return "memo at block " + number + " needs " + std::to_string(span) + " bytes, more than the memo file holds";
    return "";
}

// Where one record's memo lies, for the search for memos that overlap.
struct MemoUse {
    uint64_t first = 0, last = 0;  // blocks
    long record = 0;
    std::string field;
};

// Two memos whose blocks overlap: one memo write has landed on the other's
// blocks (or two records were given the same memo). "" when none do.
std::string overlap_problem(std::vector<MemoUse> &uses) {
    std::sort(uses.begin(), uses.end(), [](const MemoUse &a, const MemoUse &b) {
        return a.first != b.first ? a.first < b.first : a.record < b.record;
    });
    long pairs = 0;
    std::string first;
    size_t reach = 0;  // the use that reaches furthest so far
    for (size_t i = 1; i < uses.size(); ++i) {
        const MemoUse &a = uses[reach], &b = uses[i];
        if (b.first <= a.last) {
            if (pairs++ == 0)
                first = "records " + std::to_string(a.record) + " (field " + a.field + ", blocks " +
                        std::to_string(a.first) + "-" + std::to_string(a.last) + ") and " + std::to_string(b.record) +
                        " (field " + b.field + ", block " + std::to_string(b.first) +
                        ") point into the same memo blocks";
        }
        if (b.last > uses[reach].last) reach = i;
    }
    if (pairs > 1) first += " (" + std::to_string(pairs - 1) + " more overlaps)";
    return first;
}

}  // namespace

std::string check_memo_pointers(VDBHANDLE env, const std::string &dbt, uint8_t version) {
    if ((version & 0x0F) != 3) return "";
    MemoFileInfo info = memo_file_info(dbt);
    std::vector<FieldInfo> fields = current_fields(env);
    std::vector<int> memo_fields;
    for (size_t f = 0; f < fields.size(); ++f)
        if (in_memo_file(fields[f])) memo_fields.push_back(static_cast<int>(f));
    if (memo_fields.empty()) return "";
    if (!info.present) return dbt + ": the memo file is missing";
    if (info.size < 512) return dbt + ": shorter than its header block (" + std::to_string(info.size) + " bytes)";
    if (info.next_free == 0) return dbt + ": next free block 0 (a memo written now would land in the header)";
    if (info.next_free > info.blocks)
        return dbt + ": next free block " + std::to_string(info.next_free) + " lies beyond the file's " +
               std::to_string(info.blocks) + " blocks";
    std::ifstream in(dbt, std::ios::binary);
    std::vector<char> piece(64 * 1024);
    std::vector<MemoUse> uses;
    for (DBTOPDLL(env); !DBEOFDLL(env); DBSKIPDLL(env, 1)) {
        const long recno = static_cast<long>(DBRECNODLL(env));
        for (int f : memo_fields) {
            const FieldInfo &fi = fields[static_cast<size_t>(f)];
            const char *p = DBADLL(env, static_cast<int16_t>(f));
            if (!p) continue;
            const std::string digits(p, static_cast<size_t>(fi.length));
            uint64_t block = 0, span = 0;
            const std::string problem = pointer_problem(in, piece, info, fi.type, digits, block, span);
            if (!problem.empty()) return "record " + std::to_string(recno) + " field " + fi.name + ": " + problem;
            // A picture or OLE record is followed by its 0x1A; a text's span has it.
            if (fi.type != 'M') ++span;
            if (block) uses.push_back({block, block + (std::max<uint64_t>(span, 1) - 1) / 512, recno, fi.name});
        }
    }
    return overlap_problem(uses);
}

}  // namespace vdbtool
