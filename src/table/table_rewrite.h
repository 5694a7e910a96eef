// The shared steps of the table rewrites (pack, zap, structure change):
// getting the table alone, the new files beside the originals, the index
// builds over the new table, and the switch journal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "table/table_struct.h"

namespace vdb::table::rewrite {

// Chunk size of the record copies: whole records of at most this many bytes.
inline constexpr uint32_t kChunkBytes = 60000;

// The name without a leading "@" (the disk file of an in-memory table).
std::string disk_name(const char *name);

// Write back, make sure the file is open, and hold it under exclusive
// sharing: an area not opened exclusive (or an in-memory one) has its file
// closed and reopened on disk with mode 0x12. 204 (%D = table file name)
// when another open holds it; the area then gets its file back.
int16_t take_alone(Environment &env, WorkArea &a);
// The start of every rewrite: takes the table alone, settles what an
// interrupted rewrite left behind (on failure the area gets its file back)
// and in shared mode recounts. *table receives the table's disk name.
int16_t begin(Environment &env, WorkArea &a, std::string *table);
// Closes the table file and reopens it with the area's open mode plus
// read/write access ("@" tables are loaded into memory again).
int16_t give_back(Environment &env, WorkArea &a);

// A file of the rewrite, created empty beside the table; fd is open for
// writing. 54 (%D = the name) when it cannot be created.
int16_t create_new_file(Environment &env, const std::string &name, int *fd);
// Flushes and closes fd: 37 (%D = name) when the flush fails.
int16_t flush_and_close(Environment &env, int fd, const std::string &name);
// Opens, flushes and closes a finished file (one another part wrote).
int16_t flush_file(Environment &env, const std::string &name);

// The switch: the files a rewrite creates (removed when it fails), then the
// renames and removals that replace the originals.
class Switch {
public:
    Switch(Environment &env, const std::string &table_path);
    ~Switch();  // removes every new file when commit() did not succeed
    Switch(const Switch &) = delete;
    Switch &operator=(const Switch &) = delete;

    // Records the new files in the journal before the first is made, so
    // that a crash leaves names the next open can remove. 37 on failure.
    // made_in_place: files made under their final names (where none
    // existed), kept when the switch goes ahead and removed when it does not.
    int16_t begin(const std::vector<std::string> &new_files,
                  const std::vector<std::string> &made_in_place = {});
    void rename_later(const std::string &from, const std::string &to);
    void remove_later(const std::string &path);
    // Completes the journal (flushed), does the renames and removals in
    // their order and removes the journal. After the journal is complete a
    // failed step is retried once; when it fails again 37 is returned and
    // the journal stays for finish_switch().
    int16_t commit();
    bool committed() const { return committed_; }

private:
    Environment &env_;
    std::string table_;
    std::string journal_;
    std::vector<std::string> new_files_;
    std::vector<std::string> made_;
    std::vector<std::pair<std::string, std::string>> steps_;  // rename from -> to, or remove ("" -> path)
    bool begun_ = false;
    bool committed_ = false;
};

// Builds every index of specs over the finished table file new_table (opened
// in the lowest free area with the given password) into index_files[i].
// The new index files are flushed. 0 or the error code.
int16_t build_indexes(Environment &env, RewriteServices &services, const std::string &new_table,
                      const char *password, const std::vector<IndexSpec> &specs,
                      const std::vector<std::string> &index_files);

// Opens the finished file name with exclusive sharing and returns the
// descriptor (kept while the switch runs, so that no other program opens the
// new table before its indexes are in place), or -1.
int hold_exclusive(const std::string &name);
void release(int fd);

// Progress window scope.
class Progress {
public:
    Progress(RewriteServices &s, Environment &env, uint32_t total, const char *first,
             const char *second, const char *message)
        : s_(s), w_(s.progress_create(env, total, first, second, message)) {}
    ~Progress() { s_.progress_destroy(w_); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    void go() { s_.progress_go(w_); }

private:
    RewriteServices &s_;
    void *w_;
};

bool exists(const std::string &path);

// The directory part of path ("." for a bare name).
std::string directory_of(const std::string &path);

// Removes from dir the temporaries that killed operations left behind and
// no program holds (os::remove_dead_temporaries): partial texts of exports
// and rewrites ("*.$$$", "*.$$M") and unique temporaries ("$TXXXXXX",
// "$TXXXXXX.ntx"), except the files that a switch journal of the directory
// names (the next open of that table settles those). Returns how many.
int remove_dead_temporaries(const std::string &dir);

// Settles what an interrupted rewrite of table left behind (the caller holds
// the table alone): see finish_switch().
int16_t settle_leftovers(Environment &env, const std::string &table);

}  // namespace vdb::table::rewrite
