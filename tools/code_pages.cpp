// The code page of the current table and the conversions to and from the
// terminal.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "code_pages.h"
#include "errors.h"
#include "files.h"
#include "text_codec.h"

namespace vdbtool {
namespace {

// Keeps one codec for the whole process, used by both conversion directions, and beside it a text
// naming where the choice came from. Choosing a code page replaces the codec object, so a
// reference from text_codec() must not be held across a later choose_text_codec(). A conversion
// made before any choice creates the cp1252 codec on demand.
std::unique_ptr<Codec> g_codec;
std::string g_codec_source = "default";

}  // namespace

const Codec &text_codec() {
    if (!g_codec) g_codec = std::make_unique<Codec>("cp1252");
    return *g_codec;
}

const std::string &text_codec_source() { return g_codec_source; }

void choose_text_codec(const std::string &table, int language_driver, const Options &opt) {
    std::string name, source;
    if (!opt.encoding.empty()) {
        name = opt.encoding;
        source = "--encoding";
    }
    // Each source is tried only while `name` is empty, so a .cpg text that yields no name falls
    // through to the driver byte, and `source` is then overwritten.
    if (name.empty()) {
        std::string cpg = find_ignoring_case(without_extension(table) + ".cpg");
        std::ifstream in(cpg, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            name = codepage_of_cpg(ss.str());
            size_t s2 = cpg.find_last_of('/');
            source = s2 == std::string::npos ? cpg : cpg.substr(s2 + 1);
        }
    }
    if (name.empty() && language_driver > 0) {
        name = codepage_of_language_driver(static_cast<uint8_t>(language_driver));
        char buf[32];
        std::snprintf(buf, sizeof buf, "language driver 0x%02X", language_driver);
        source = buf;
    }
    if (name.empty()) {
        name = "cp1252";
        source = "default";
    }
    try {
        // The new codec is built before the old one is released: if the constructor throws, the
        // previous codec and its source both stay in place.
        g_codec = std::make_unique<Codec>(name);
    } catch (const std::runtime_error &) {
        // The origin decides the exit code: a bad option is a usage error, a bad .cpg or driver
        // byte is a data error.
        if (source == "--encoding") throw UsageError{"--encoding: unknown code page " + name};
        throw DataError{table + ": unknown code page " + name + " (from " + source + "); use --encoding NAME"};
    }
    g_codec_source = source;
}

std::string to_terminal(const std::string &engine_text, const Options &opt) {
    if (opt.raw) return engine_text;
    std::string out;
    text_codec().decode(engine_text, out, Codec::Mode::kReplace);
    return out;
}

std::string from_terminal(const std::string &text, const char *what) {
    std::string out, error;
    if (!text_codec().encode(text, out, error)) throw InputError{std::string(what) + ": " + error};
    return out;
}

}  // namespace vdbtool
