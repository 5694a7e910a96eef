// Making a rename durable: after a file is renamed over another, the
// directory that holds the name is flushed, so that after a power loss the
// name gives the new file and not the old one.
#pragma once

namespace vdb::memo {

// Flushes the directory of path (the part before its last '/', or the
// current directory). True when it was flushed; false when the directory
// cannot be opened or flushed (the rename itself stands either way). "@"
// names (files in memory) have no directory and give true.
bool sync_directory_of(const char *path);

}  // namespace vdb::memo
