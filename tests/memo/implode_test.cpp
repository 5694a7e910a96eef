// Implode and explode: round trips over the kinds of data pictures hold, every
// dictionary size and literal mode, exact output bounds, damaged streams, and
// a cross-check of our streams against Debian's independent decoder dynamite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "memo/implode.h"
#include "support/scratch_dir.h"

namespace vdb::memo {
namespace {

using Bytes = std::vector<uint8_t>;

// The generator's output is fixed by the C++ standard, so a given size and seed yield the same
// bytes on each run and a failing case can be repeated. Each byte is the low 8 bits of one draw.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Text built from 15 words picked with a fixed seed, so repeats are frequent but irregular. The
// modulus 15 must match the number of entries in the array: larger would read past it, smaller
// would leave words unused. The final resize may cut the last word short.
Bytes text_bytes(size_t n) {
    static const char *words[] = {"the ", "memo ", "field ", "holds ", "a ", "picture ", "of ", "record ",
                                  "VELDA ", "Database\r\n", "1994, ", "index ", "key; ", "and ", "ORDER "};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n) s += words[rng() % 15];
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Pixel rows of a bitmap: a gradient, flat bands, a noisy band and a
// repeating 3-byte colour, as 24-bit or 8-bit scan lines.
Bytes bitmap_bytes(unsigned width, unsigned height, unsigned bytes_per_pixel, uint32_t seed) {
    std::mt19937 rng(seed);
    // Rows are padded to a multiple of 4 bytes: 30 pixels of 3 bytes take 90 bytes and become 92.
    // The loops write pixels only, so the padding keeps the zero the vector starts with.
    unsigned stride = (width * bytes_per_pixel + 3) & ~3u;
    Bytes b(size_t{stride} * height, 0);
    for (unsigned y = 0; y < height; ++y) {
        uint8_t *row = &b[size_t{y} * stride];
        for (unsigned x = 0; x < width; ++x) {
            for (unsigned c = 0; c < bytes_per_pixel; ++c) {
                uint8_t v;
                // The bands are quarters of the height: with 48 rows, 0-11 are the gradient, 12-23
                // flat, 24-35 noisy and 36-47 the repeating colour. The cast wraps at 256: at
                // width 64, x = 63 and c = 2 give 251 + 80 = 331, stored as 75.
                if (y < height / 4) v = static_cast<uint8_t>((x * 255) / (width ? width : 1) + c * 40);
                else if (y < height / 2) v = (x / 16) % 2 ? 0xFF : static_cast<uint8_t>(0x20 * c);
                else if (y < 3 * height / 4) v = static_cast<uint8_t>(128 + x / 3 + y + (rng() % 9));
                else v = static_cast<uint8_t>(0x11 * (c + 1));
                row[x * bytes_per_pixel + c] = v;
            }
        }
    }
    return b;
}

struct Corpus {
    std::string name;
    Bytes data;
};

const std::vector<Corpus> &corpus() {
    // Built once, at the first call, and kept until the program ends, so references and pointers
    // into it stay valid between tests. Code that wants more items has to work on a copy.
    static const std::vector<Corpus> c = [] {
        std::vector<Corpus> v;
        v.push_back({"empty", {}});
        v.push_back({"one_byte", {0x42}});
        v.push_back({"two_equal", {7, 7}});
        v.push_back({"three_bytes", {1, 2, 1}});
        v.push_back({"zeros_100k", Bytes(100000, 0)});
        v.push_back({"run_519", Bytes(519, 0xAA)});
        v.push_back({"random_64k", random_bytes(65536, 1)});
        v.push_back({"text_50k", text_bytes(50000)});
        v.push_back({"bitmap_24bit", bitmap_bytes(64, 48, 3, 2)});
        v.push_back({"bitmap_8bit", bitmap_bytes(200, 150, 1, 3)});
        v.push_back({"bitmap_large", bitmap_bytes(640, 120, 3, 4)});
        Bytes period3;
        // The period is shorter than a long match, so a copy at distance 3 overlaps the bytes it
        // is producing. The cast brings back values from 0x80 up where char is signed.
        for (int i = 0; i < 3000; ++i) period3.push_back(static_cast<uint8_t>("\x10\x80\xF0"[i % 3]));
        v.push_back({"period_3", period3});
        // Repeats just inside and just beyond each dictionary size.
        for (size_t gap : {1024u, 1025u, 2048u, 2049u, 4096u, 4097u}) {
            // The block is random, so its second half has no useful match except the one exactly
            // `gap` bytes back: a gap of 1024 is within reach of a 1024-byte dictionary, 1025 is
            // one byte too far.
            Bytes block = random_bytes(gap, static_cast<uint32_t>(gap));
            Bytes twice = block;
            twice.insert(twice.end(), block.begin(), block.end());
            v.push_back({"repeat_gap_" + std::to_string(gap), twice});
        }
        return v;
    }();
    return c;
}

const unsigned dictionaries[] = {1024, 2048, 4096};
const LiteralMode modes[] = {LiteralMode::binary, LiteralMode::ascii};

// Expands into a buffer of exactly the given capacity and returns the bytes that explode reports
// as written. With capacity 0 explode gets a null output pointer, which the callers expect to be
// accepted; the one byte allocated then just gives the returned empty range a valid address.
Bytes expand_exact(const Bytes &stream, size_t capacity, ImplodeStatus &status) {
    // An allocation of exactly `capacity` bytes, so that any write past it is
    // caught by the address sanitizer.
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
    // A start value that explode must replace: if it were left alone, the check below would fail
    // for capacities under 12345.
    size_t size = 12345;
    status = explode(stream.data(), stream.size(), capacity ? out.get() : nullptr, capacity, &size);
    EXPECT_LE(size, capacity);
    // EXPECT_LE does not stop the function, so the size is clamped here to keep a wrong one from
    // reading past the buffer.
    return Bytes(out.get(), out.get() + std::min(size, capacity));
}

TEST(Implode, RoundTripsEveryCorpusDictionaryAndMode) {
    for (const auto &item : corpus()) {
        for (unsigned dict : dictionaries) {
            for (LiteralMode mode : modes) {
                SCOPED_TRACE(item.name + " size " + std::to_string(item.data.size()) + " dict " +
                             std::to_string(dict) + (mode == LiteralMode::ascii ? " ascii" : " binary"));
                Bytes stream = implode(item.data.data(), item.data.size(), dict, mode);
                // Must be an ASSERT, because the next lines index the stream. Even empty input
                // yields the two header bytes and an end code.
                ASSERT_GE(stream.size(), 4u);
                EXPECT_EQ(stream[0], static_cast<uint8_t>(mode));
                // The second header byte is the base-2 logarithm of the dictionary size less 6:
                // 1024 is 2 to the 10th, giving 4, and 4096 gives 6.
                EXPECT_EQ(stream[1], dict == 1024 ? 4 : dict == 2048 ? 5 : 6);
                EXPECT_LE(stream.size(), implode_bound(item.data.size(), mode));
                ImplodeStatus st;
                // The capacity equals the original size, so explode has to accept a completely
                // full buffer and still find the end code instead of reporting overflow. For the
                // empty item this means success with a null output and capacity 0.
                Bytes back = expand_exact(stream, item.data.size(), st);
                EXPECT_EQ(st, ImplodeStatus::ok);
                EXPECT_TRUE(back == item.data);
            }
        }
    }
}

TEST(Implode, CompressesWhatRepeats) {
    const Bytes zeros(100000, 0);
    EXPECT_LT(implode(zeros.data(), zeros.size()).size(), 600u);
    const Bytes text = text_bytes(50000);
    EXPECT_LT(implode(text.data(), text.size()).size(), text.size() / 3);
    // A larger dictionary finds the repeat of a 2049-byte block.
    const Corpus *item = nullptr;
    for (const auto &c : corpus())
        if (c.name == "repeat_gap_2049") item = &c;
    ASSERT_NE(item, nullptr);
    const Bytes &gap = item->data;
    // The second block starts 2049 bytes after the first, one byte beyond a 2048-byte dictionary,
    // so there both random blocks are stored almost in full. That size is well above 1000, so the
    // unsigned subtraction cannot wrap.
    EXPECT_LT(implode(gap.data(), gap.size(), 4096).size(), implode(gap.data(), gap.size(), 2048).size() - 1000);
}

TEST(Implode, MatchesTheKnownStream) {
    // The classic sample of the format: "AIAIAIAIAIAIA", binary, 1024 bytes.
    const Bytes known = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    const std::string text = "AIAIAIAIAIAIA";
    ImplodeStatus st;
    Bytes back = expand_exact(known, text.size(), st);
    EXPECT_EQ(st, ImplodeStatus::ok);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
    // Compares the encoder's output byte for byte, so a change in how it picks matches fails here
    // even if the new stream still expands correctly. The text itself is two letters followed by
    // an 11-byte repeat at distance 2: 2 + 11 = 13.
    EXPECT_EQ(implode(reinterpret_cast<const uint8_t *>(text.data()), text.size(), 1024), known);
}

TEST(Implode, OutputCapacityIsALimitNotATarget) {
    const Bytes data = bitmap_bytes(100, 40, 3, 9);
    const Bytes stream = implode(data.data(), data.size());
    // The last two capacities mark the edge: one byte short must overflow, the exact size must
    // succeed.
    for (size_t cap : {size_t{0}, size_t{1}, size_t{2}, stream.size() / 2, stream.size() - 1, stream.size()}) {
        SCOPED_TRACE(cap);
        std::unique_ptr<uint8_t[]> out(new uint8_t[cap ? cap : 1]);
        size_t size = 99;
        ImplodeStatus st = implode(data.data(), data.size(), cap ? out.get() : nullptr, cap, &size);
        if (cap == stream.size()) {
            EXPECT_EQ(st, ImplodeStatus::ok);
            EXPECT_EQ(Bytes(out.get(), out.get() + size), stream);
        } else {
            EXPECT_EQ(st, ImplodeStatus::overflow);
            // On overflow implode reports size 0, not the length of a partial stream, since a
            // stream without its end code cannot be expanded.
            EXPECT_EQ(size, 0u);
        }
    }
}

TEST(Implode, RefusesBadArguments) {
    uint8_t in[4] = {1, 2, 3, 4}, out[64];
    size_t size = 5;
    EXPECT_EQ(implode(in, 4, out, sizeof out, &size, 8192), ImplodeStatus::invalid_argument);
    EXPECT_EQ(implode(in, 4, out, sizeof out, &size, 4096, static_cast<LiteralMode>(2)),
              ImplodeStatus::invalid_argument);
    // A null output is refused here because the capacity is 10; with capacity 0 the same pointer
    // leads to overflow, as the capacity test expects.
    EXPECT_EQ(implode(in, 4, nullptr, 10, &size), ImplodeStatus::invalid_argument);
    EXPECT_EQ(size, 0u);
    // This overload has no status to return, so a refused argument shows as an empty vector. That
    // cannot be mistaken for a result, as a valid stream has at least 4 bytes.
    EXPECT_TRUE(implode(in, 4, 3000).empty());
}

TEST(Explode, StopsAtTheCapacity) {
    const Bytes data = text_bytes(3000);
    for (LiteralMode mode : modes) {
        const Bytes stream = implode(data.data(), data.size(), 4096, mode);
        // Tries each capacity from 0 to 40, then steps of 97 (137, 234, up to 2950). All are below
        // the 3000 bytes of data, so overflow is the one right answer.
        for (size_t cap = 0; cap < data.size(); cap += (cap < 40 ? 1 : 97)) {
            SCOPED_TRACE(cap);
            ImplodeStatus st;
            Bytes part = expand_exact(stream, cap, st);
            EXPECT_EQ(st, ImplodeStatus::overflow);
            // What was produced before stopping is a correct prefix.
            EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));
        }
    }
}

TEST(Explode, TruncatedStreamsAreDamaged) {
    for (const Bytes &data : {bitmap_bytes(30, 20, 3, 5), random_bytes(300, 6), Bytes{}}) {
        for (LiteralMode mode : modes) {
            const Bytes stream = implode(data.data(), data.size(), 2048, mode);
            // Covers each proper prefix, from nothing to one byte short. The end code comes last,
            // so any cut loses part of it.
            for (size_t cut = 0; cut < stream.size(); ++cut) {
                SCOPED_TRACE(cut);
                const Bytes prefix(stream.begin(), stream.begin() + cut);
                ImplodeStatus st;
                // The 100 spare bytes keep overflow from being reported before the missing input
                // is noticed.
                expand_exact(prefix, data.size() + 100, st);
                EXPECT_EQ(st, ImplodeStatus::damaged);
            }
            // Bytes after the end code are not part of the stream.
            Bytes longer = stream;
            longer.insert(longer.end(), {0xFF, 0x00, 0x13});
            ImplodeStatus st;
            EXPECT_TRUE(expand_exact(longer, data.size(), st) == data);
            EXPECT_EQ(st, ImplodeStatus::ok);
        }
    }
}

TEST(Explode, RejectsDamagedStreams) {
    struct Case {
        const char *what;
        Bytes stream;
    };
    // The first byte must be a literal mode, 0 or 1, and the second a dictionary code from 4 to 6,
    // so 2, 3 and 7 lie just outside the ranges.
    const Case cases[] = {
        {"empty", {}},
        {"header only", {0x00, 0x06}},
        {"literal mode 2", {0x02, 0x06, 0x01, 0xFF}},
        {"dictionary 3", {0x00, 0x03, 0x01, 0xFF}},
        {"dictionary 7", {0x00, 0x07, 0x01, 0xFF}},
        // A copy before any output: reaches before the start.
        {"copy at start", {0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF}},
        // One literal 'A', then a copy of length 3 at distance 2, then the end.
        {"copy too far", {0x00, 0x04, 0x82, 0x7E, 0x04, 0xFC, 0x03}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ImplodeStatus st;
        expand_exact(c.stream, 1000, st);
        EXPECT_EQ(st, ImplodeStatus::damaged);
    }
    // The same stream with distance 1 is sound: "AAAA".
    ImplodeStatus st;
    // At distance 1 the three copied bytes overlap their source: each repeats the byte just
    // written, so the copy has to go forward byte by byte. One literal and three copies fill the
    // capacity of 4 exactly.
    Bytes aaaa = expand_exact({0x00, 0x04, 0x82, 0x3E, 0x04, 0xFC, 0x03}, 4, st);
    EXPECT_EQ(st, ImplodeStatus::ok);
    EXPECT_EQ(std::string(aaaa.begin(), aaaa.end()), "AAAA");

    size_t size = 1;
    uint8_t out[4];
    // A null pointer with a nonzero length is the caller's mistake and has its own status, apart
    // from damaged data.
    EXPECT_EQ(explode(nullptr, 3, out, 4, &size), ImplodeStatus::invalid_argument);
    EXPECT_EQ(explode(out, 4, nullptr, 4, &size), ImplodeStatus::invalid_argument);
}

TEST(Explode, ArbitraryBytesNeverOverrun) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        // At least 2 bytes, so that the two header writes below stay inside the vector.
        Bytes stream = random_bytes(2 + rng() % 200, static_cast<uint32_t>(i));
        stream[0] = static_cast<uint8_t>(rng() % 2);
        // Both header bytes are forced into their valid ranges so that decoding gets past the
        // header checks and into the random codes. Ok, damaged and overflow are all acceptable
        // outcomes; the exact allocation in expand_exact exposes a write past the end.
        stream[1] = static_cast<uint8_t>(4 + rng() % 3);
        ImplodeStatus st;
        expand_exact(stream, rng() % 3000, st);
        EXPECT_NE(st, ImplodeStatus::invalid_argument);
    }
}

// Read position over a stream it does not own; the stream must outlive the explode call. `step`
// caps what one read returns and must not be 0, which would look like the end of input.
struct Chunked {
    const Bytes *data;
    size_t pos;
    size_t step;
    size_t calls;
};

size_t chunked_read(void *context, uint8_t *buffer, size_t wanted) {
    auto *c = static_cast<Chunked *>(context);
    ++c->calls;
    // Since pos never passes the end, the subtraction cannot wrap. With step 7, 10 bytes left and
    // at least 7 wanted, successive calls return 7, then 3, then 0, and 0 tells explode that the
    // input has ended.
    size_t n = std::min({wanted, c->step, c->data->size() - c->pos});
    std::copy_n(c->data->begin() + static_cast<std::ptrdiff_t>(c->pos), n, buffer);
    c->pos += n;
    return n;
}

TEST(Explode, ReadsThroughTheCallbackInAnyBlockSize) {
    const Bytes data = bitmap_bytes(160, 100, 3, 8);
    const Bytes stream = implode(data.data(), data.size());
    // Step 1 makes codes that span bytes also span reads; 100000 exceeds even the 48000 bytes of
    // unpacked data, so there the reader's own request sets the block size.
    for (size_t step : {size_t{1}, size_t{7}, size_t{512}, size_t{100000}}) {
        SCOPED_TRACE(step);
        Chunked c{&stream, 0, step, 0};
        Bytes out(data.size());
        size_t size = 0;
        EXPECT_EQ(explode(chunked_read, &c, out.data(), out.size(), &size), ImplodeStatus::ok);
        EXPECT_EQ(size, data.size());
        EXPECT_TRUE(out == data);
        // A cut stream read through the callback is damaged too.
        Bytes cut(stream.begin(), stream.end() - 1);
        // A new reader is needed, as the first one's position already stands at the end of its
        // stream.
        Chunked d{&cut, 0, step, 0};
        EXPECT_EQ(explode(chunked_read, &d, out.data(), out.size(), &size), ImplodeStatus::damaged);
    }
}

// ------------------------------------------------------- dynamite cross-check

const char *dynamite_path() {
    // Only these two places are tried, not the PATH; a null result makes the test below skip
    // itself.
    for (const char *p : {"/usr/bin/dynamite", "/usr/local/bin/dynamite"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

TEST(ImplodeDynamite, IndependentDecoderExpandsOurStreams) {
    const char *tool = dynamite_path();
    if (!tool) GTEST_SKIP() << "dynamite is not installed";
    vdb::test::ScratchDir scratch("implode_dynamite");
    ASSERT_TRUE(scratch.ok());
    const std::string dir = scratch.path();

    std::vector<Corpus> items = corpus();
    std::mt19937 rng(21);
    for (int i = 0; i < 12; ++i) {
        // The declarators are evaluated from left to right, so the draws keep a fixed order and
        // the sizes repeat from run to run: widths 8 to 707, heights 4 to 203.
        unsigned w = 8 + rng() % 700, h = 4 + rng() % 200, bpp = (rng() % 2) ? 3 : 1;
        items.push_back({"generated_bitmap", bitmap_bytes(w, h, bpp, rng())});
    }
    items.push_back({"random_1m", random_bytes(1 << 20, 5)});

    int checked = 0;
    for (const auto &item : items) {
        for (unsigned dict : dictionaries) {
            SCOPED_TRACE(item.name + " size " + std::to_string(item.data.size()) + " dict " +
                         std::to_string(dict));
            // dynamite reads binary mode only.
            const Bytes stream = implode(item.data.data(), item.data.size(), dict);
            const std::string in = dir + "/s.imp", out = dir + "/s.out";
            ASSERT_TRUE(vdb::test::write_file(in, stream));
            // The file name is reused for each stream, so without this a tool that wrote nothing
            // could pass on the previous output.
            std::remove(out.c_str());
            const std::string cmd = std::string(tool) + " " + in + " " + out + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            Bytes back;
            ASSERT_TRUE(vdb::test::read_bytes(out, back));
            EXPECT_EQ(back.size(), item.data.size());
            EXPECT_TRUE(back == item.data);
            ++checked;
        }
    }
    // The 3 is the number of entries in `dictionaries` and has to change with it.
    EXPECT_EQ(checked, static_cast<int>(items.size() * 3));
}

}  // namespace
}  // namespace vdb::memo
