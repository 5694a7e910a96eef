// A scratch directory for one test: made unique under /tmp, removed with
// everything in it when the object goes; and whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vdb::test {

class ScratchDir {
public:
    explicit ScratchDir(const char *prefix = "vdb") {
        std::string t = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(t.data())) path_ = t;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // The path of name inside the directory.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole content of a file as bytes; false (and no bytes) when it cannot
// be opened.
inline bool read_bytes(const std::string &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in.is_open());
}

// The whole content of a file as bytes (none when it cannot be read).
inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    read_bytes(path, bytes);
    return bytes;
}

// Writes bytes as the whole file; false when the file cannot be written.
inline bool write_file(const std::string &path, const char *bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}
inline bool write_file(const std::string &path, const std::string &bytes) {
    return write_file(path, bytes.data(), bytes.size());
}
inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    return write_file(path, reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

}  // namespace vdb::test
