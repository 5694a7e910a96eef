// veldadb index, reindex and check.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace vdbtool {
namespace {

constexpr int16_t kSettingSkipDeleted = 4;
// How many records with an equal key check follows to find one record's
// own entry; beyond that the stored key of such a record is not verified.
constexpr long kMaxDuplicateScan = 100000;

std::string printable_key(const std::string &key) {
    std::string out;
    for (unsigned char c : key) {
        if (c >= 32 && c != 127) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// The controlling index's key for the record in buffer A.
std::string current_key(VDBHANDLE env, int key_size) {
    std::vector<char> buf(static_cast<size_t>(key_size) + 1, 0);
    const char *record = static_cast<const char *>(DBBUFFERADLL(env));
    if (!record) return std::string();
    int16_t n = DBBUILDKEYDLL(env, record, 0, buf.data());
    if (n <= 0) return std::string();
    if (n > key_size) n = static_cast<int16_t>(key_size);
    return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

int cmd_index(const std::vector<std::string> &args, const Options &) {
    if (args.size() != 3) throw UsageError{"index: a table, an index file and a key expression are needed"};
    Session s;
    s.use(args[0]);
    std::string expr = from_terminal(args[2], "key expression");
    s.check(DBINDEXDLL(s.env(), args[1].c_str(), expr.c_str()), "cannot build index " + args[1]);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_reindex(const std::vector<std::string> &args, const Options &) {
    if (args.size() < 2) throw UsageError{"reindex: a table and at least one index file are needed"};
    Session s;
    s.use(args[0]);
    s.use_indexes(std::vector<std::string>(args.begin() + 1, args.end()));
    s.check(DBREINDEXDLL(s.env()), "cannot rebuild the indexes of " + args[0]);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_check(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 2) throw UsageError{"check: a table and one index file are needed"};
    Session s;
    VDBHANDLE env = s.env();
    DBSETDLL(env, kSettingSkipDeleted, 0);
    s.use(args[0]);
    s.use_indexes({args[1]});
    const long count = static_cast<long>(DBRECCOUNTDLL(env));
    const int key_size = DBKEYSIZEDLL(env, 0);
    if (key_size <= 0 || key_size > VDB_MAX_KEY_SIZE) {
        std::printf("%s: damaged: key size %d\n", args[1].c_str(), key_size);
        return kExitEngine;
    }
    auto damaged = [&](const std::string &what) {
        std::printf("%s: damaged: %s\n", args[1].c_str(), to_terminal(what, opt).c_str());
        return kExitEngine;
    };

    // Pass 1: the index order visits every record once, keys never falling.
    std::vector<char> seen(static_cast<size_t>(count) + 1, 0);
    std::string previous;
    long previous_recno = 0;
    bool first = true;
    long visited = 0;
    if (DBTOPDLL(env) != 0) return damaged("cannot go to the first key");
    while (!DBEOFDLL(env)) {
        long recno = static_cast<long>(DBRECNODLL(env));
        if (++visited > count) return damaged("more keys than the table's " + std::to_string(count) + " records");
        if (recno < 1 || recno > count) return damaged("a key points at record " + std::to_string(recno) + ", outside the table");
        if (seen[static_cast<size_t>(recno)]) return damaged("record " + std::to_string(recno) + " appears twice");
        seen[static_cast<size_t>(recno)] = 1;
        std::string key = current_key(env, key_size);
        if (!first && key < previous)
            return damaged("keys out of order at record " + std::to_string(recno) + " (\"" +
                           printable_key(key) + "\" after \"" + printable_key(previous) + "\")");
        // Equal keys follow in record-number order.
        if (!first && key == previous && recno < previous_recno)
            return damaged("record " + std::to_string(recno) + " follows record " +
                           std::to_string(previous_recno) + " under the same key");
        previous = key;
        previous_recno = recno;
        first = false;
        if (DBSKIPDLL(env, 1) != 0) return damaged("cannot move to the key after record " + std::to_string(recno));
    }
    for (long r = 1; r <= count; ++r)
        if (!seen[static_cast<size_t>(r)]) return damaged("record " + std::to_string(r) + " is missing");

    // Pass 2: each record is found under the key its fields give now.
    for (long r = 1; r <= count; ++r) {
        DBSETORDERSTOPDLL(env, -1);
        if (DBGOTODLL(env, static_cast<int32_t>(r)) != 0) return damaged("cannot read record " + std::to_string(r));
        DBSETORDERSTOPDLL(env, 0);
        std::string key = current_key(env, key_size);
        if (DBMEMSEEKDLL(env, key.data(), static_cast<int16_t>(key.size())) != 0)
            return damaged("seek failed for record " + std::to_string(r));
        bool found = false;
        for (long scanned = 0; !DBEOFDLL(env) && scanned < kMaxDuplicateScan; ++scanned) {
            if (static_cast<long>(DBRECNODLL(env)) == r) {
                found = true;
                break;
            }
            if (current_key(env, key_size) != key) break;
            if (DBSKIPDLL(env, 1) != 0) break;
        }
        if (!found && !DBEOFDLL(env) && current_key(env, key_size) == key) continue;  // too many duplicates to tell
        if (!found)
            return damaged("record " + std::to_string(r) + " is not stored under its key \"" +
                           printable_key(key) + "\"");
    }
    std::printf("%s: ok, %ld keys in order\n", args[1].c_str(), count);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

}  // namespace vdbtool
