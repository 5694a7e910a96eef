// Picture compression: implode and explode over generated 24-bit bitmaps of
// 100 KB to 2 MB, and over a corpus of 1,000 such bitmaps (photo-like areas with sensor noise beside flat areas), with
// zlib's deflate level 6 and inflate on the same bytes in the same run, and
// a plain copy as the floor. A summary at the end prints the speeds (MB =
// 10^6 bytes of picture data per second), the compression ratios and our
// speed relative to zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "memo/implode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Scan lines of a 24-bit picture: the left part a smooth photo-like field
// with noise, the right part flat colour panels with a few edges, the bottom
// band a dithered gradient.
Bytes make_bitmap(size_t target_bytes) {
    unsigned width = 640;
    unsigned stride = width * 3;
    // Rounded up, so the lines cover at least target_bytes: 102,400 bytes at 1,920 per line need
    // 53.3 lines, hence 54. The resize at the end trims the surplus, so the last line may be cut
    // short.
    unsigned height = static_cast<unsigned>((target_bytes + stride - 1) / stride);
    Bytes b(size_t{stride} * height);
    // The fixed seed gives the same pixels in every run, so ratios can be compared between runs.
    // The raw generator output is reduced with % because the standard pins that sequence, while
    // its distributions may differ between libraries.
    std::mt19937 rng(1234);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            uint8_t *px = &b[size_t{y} * stride + x * 3];
            // Columns 0 to 383 of the first 150 lines in every 200. A 100 KB bitmap has only 54
            // lines and so never reaches the gradient band.
            if (x < width * 3 / 5 && y % 200 < 150) {
                double v = 110 + 60 * std::sin(x * 0.021 + y * 0.013) + 40 * std::cos(x * 0.005 - y * 0.017);
                for (int c = 0; c < 3; ++c) {
                    int n = static_cast<int>(rng() % 7) - 3;
                    // v lies between 10 and 210, the channel adds 0, 25 or 50 and the noise -3 to
                    // 3, so the sum can reach 263. Without the clamp below, the cast to a byte
                    // would turn 263 into 7, a dark speck in a bright area.
                    int val = static_cast<int>(v) + c * 25 + n;
                    px[c] = static_cast<uint8_t>(val < 0 ? 0 : val > 255 ? 255 : val);
                }
            } else if (y % 200 < 150) {
                // Panels are 64 pixels wide and 50 lines high, and the colours shift by one panel
                // with each row of panels. At x = 400, y = 60 the index is (6 + 1) % 4 = 3, white.
                uint8_t panel = static_cast<uint8_t>(((x / 64) + (y / 50)) % 4);
                static const uint8_t colours[4][3] = {{240, 240, 240}, {192, 192, 192}, {0, 0, 128}, {255, 255, 255}};
                std::memcpy(px, colours[panel], 3);
            } else {
                // A grey ramp across the full width, with one random bit of dither per pixel: x =
                // 320 gives 128 or 129.
                uint8_t g = static_cast<uint8_t>((x * 256 / width + (rng() % 2)) & 0xFF);
                px[0] = px[1] = px[2] = g;
            }
        }
    }
    b.resize(target_bytes);
    return b;
}

// Each size is generated once and shared by the benchmarks, so all codecs see identical bytes. The
// returned reference stays valid when other sizes are added, because std::map does not move its
// nodes.
const Bytes &bitmap(size_t size) {
    static std::map<size_t, Bytes> cache;
    auto it = cache.find(size);
    if (it == cache.end()) it = cache.emplace(size, make_bitmap(size)).first;
    return it->second;
}

Bytes deflate6(const Bytes &in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    // n goes in as the room in out and comes back as the compressed length. A failure gives an
    // empty vector, which the comparison in BM_ZlibInflate then reports.
    if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK) return {};
    out.resize(n);
    return out;
}

void BM_Implode(benchmark::State &state) {
    const Bytes &in = bitmap(static_cast<size_t>(state.range(0)));
    // Allocated before the loop, so that only the compression itself is timed.
    Bytes out(vdb::memo::implode_bound(in.size()));
    size_t size = 0;
    for (auto _ : state) {
        vdb::memo::implode(in.data(), in.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
    }
    // Speeds count uncompressed picture bytes in both directions, which makes implode, explode,
    // zlib and the plain copy directly comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
}

void BM_Explode(benchmark::State &state) {
    const Bytes &raw = bitmap(static_cast<size_t>(state.range(0)));
    // Packing happens once, outside the timed loop.
    const Bytes packed = vdb::memo::implode(raw.data(), raw.size());
    Bytes out(raw.size());
    size_t size = 0;
    for (auto _ : state) {
        vdb::memo::explode(packed.data(), packed.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
    }
    // Checked after the loop, so the comparison costs no measured time; it sees what the last pass
    // left in out.
    if (out != raw) state.SkipWithError("explode did not restore the bitmap");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(raw.size());
}

void BM_ZlibDeflate6(benchmark::State &state) {
    const Bytes &in = bitmap(static_cast<size_t>(state.range(0)));
    Bytes out(compressBound(static_cast<uLong>(in.size())));
    uLongf n = 0;
    for (auto _ : state) {
        // compress2 overwrites n with the compressed length, so the capacity has to be set again
        // for every pass.
        n = static_cast<uLongf>(out.size());
        compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void BM_ZlibInflate(benchmark::State &state) {
    const Bytes &raw = bitmap(static_cast<size_t>(state.range(0)));
    const Bytes packed = deflate6(raw);
    Bytes out(raw.size());
    for (auto _ : state) {
        // In: the room in out; after the call: the bytes restored. It therefore starts afresh on
        // each pass.
        uLongf n = static_cast<uLongf>(out.size());
        uncompress(out.data(), &n, packed.data(), static_cast<uLong>(packed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    if (out != raw) state.SkipWithError("inflate did not restore the bitmap");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(raw.size());
}

// The physical floor: copying the bytes once.
void BM_Memcpy(benchmark::State &state) {
    const Bytes &in = bitmap(static_cast<size_t>(state.range(0)));
    Bytes out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// All five benchmarks must keep the same sizes, since PrintSummary joins their figures by size:
// 102,400, 524,288 and 2,097,152 bytes.
#define PICTURE_SIZES Arg(100 << 10)->Arg(512 << 10)->Arg(2 << 20)->MinTime(0.5)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Implode)->PICTURE_SIZES;
BENCHMARK(BM_Explode)->PICTURE_SIZES;
BENCHMARK(BM_ZlibDeflate6)->PICTURE_SIZES;
BENCHMARK(BM_ZlibInflate)->PICTURE_SIZES;
BENCHMARK(BM_Memcpy)->PICTURE_SIZES;

// The corpus of the closing figures: 1,000 bitmaps from 100 KB to 2 MB
// (sizes spread evenly), each a different window of one large generated
// picture, so that every bitmap holds other pixels. Each pass compresses and
// expands all of them once; the counters give MB/s of picture data both
// ways and the total ratio. Implode and zlib's deflate-6 run on the same
// bytes.
constexpr int kCorpusCount = 1000;
constexpr size_t kCorpusSmallest = 100u << 10;
constexpr size_t kCorpusLargest = 2u << 20;

// Built on first use and then shared. At three times the largest bitmap it leaves even that one 4
// MB of room to be placed in.
const Bytes &corpus_source() {
    static const Bytes source = make_bitmap(kCorpusLargest * 3);
    return source;
}

// Bitmap i of the corpus: its offset into the source and its size.
std::pair<size_t, size_t> corpus_item(int i) {
    // Dividing by the count less one makes both ends exact: i = 0 gives 102,400 bytes and i = 999
    // gives 2,097,152. Multiplying first keeps the steps even; i = 1 gives 104,396.
    size_t size = kCorpusSmallest + (kCorpusLargest - kCorpusSmallest) * static_cast<size_t>(i) / (kCorpusCount - 1);
    size_t room = corpus_source().size() - size;
    size_t offset = (static_cast<size_t>(i) * 7919u * 1920u) % (room + 1);
    return {offset - offset % 1920, size};   // whole scan lines of 640 pixels
}

// Filled by position in BM_Corpus1000, so the order of the members matters. Both speeds are in
// uncompressed megabytes.
struct CorpusFigures {
    double compress_mb_s = 0, expand_mb_s = 0, ratio = 0;
};
// Carries the results from the corpus benchmarks to main. It has no entry for a codec whose
// benchmark was filtered out or failed.
std::map<std::string, CorpusFigures> &corpus_figures() {
    static std::map<std::string, CorpusFigures> f;
    return f;
}

// The codec is chosen at compile time, so both run through the same timing and checking code.
template <bool Zlib>
void BM_Corpus1000(benchmark::State &state) {
    const Bytes &source = corpus_source();
    // One buffer, large enough for either codec's bound at the largest size, serves all the
    // bitmaps.
    Bytes packed(std::max(vdb::memo::implode_bound(kCorpusLargest), size_t{compressBound(kCorpusLargest)}));
    Bytes out(kCorpusLargest);
    double compress_s = 0, expand_s = 0, in_total = 0, out_total = 0;
    for (auto _ : state) {
        // The totals restart with each pass, so the figures after the loop describe the last one.
        compress_s = expand_s = in_total = out_total = 0;
        for (int i = 0; i < kCorpusCount; ++i) {
            auto [offset, size] = corpus_item(i);
            const uint8_t *in = source.data() + offset;
            size_t packed_size = 0;
            auto t0 = std::chrono::steady_clock::now();
            if (Zlib) {
                uLongf n = static_cast<uLongf>(packed.size());
                compress2(packed.data(), &n, in, static_cast<uLong>(size), 6);
                packed_size = n;
            } else {
                vdb::memo::implode(in, size, packed.data(), packed.size(), &packed_size);
            }
            auto t1 = std::chrono::steady_clock::now();
            size_t produced = 0;
            if (Zlib) {
                uLongf n = static_cast<uLongf>(out.size());
                uncompress(out.data(), &n, packed.data(), static_cast<uLong>(packed_size));
                produced = n;
            } else {
                vdb::memo::explode(packed.data(), packed_size, out.data(), out.size(), &produced);
            }
            auto t2 = std::chrono::steady_clock::now();
            // Every bitmap is checked, after t2 has been taken and hence outside both timed spans.
            // Returning here also leaves corpus_figures without an entry, so no summary is printed
            // for a failed codec.
            if (produced != size || std::memcmp(out.data(), in, size) != 0) {
                state.SkipWithError("a bitmap did not come back");
                return;
            }
            compress_s += std::chrono::duration<double>(t1 - t0).count();
            expand_s += std::chrono::duration<double>(t2 - t1).count();
            in_total += static_cast<double>(size);
            out_total += static_cast<double>(packed_size);
        }
        // Reports codec time only, leaving out the window arithmetic and the comparison.
        // UseManualTime in the registration makes the library use this value.
        state.SetIterationTime(compress_s + expand_s);
    }
    CorpusFigures f{in_total / compress_s / 1e6, in_total / expand_s / 1e6, out_total / in_total};
    state.counters["compress_MBps"] = f.compress_mb_s;
    state.counters["expand_MBps"] = f.expand_mb_s;
    state.counters["ratio"] = f.ratio;
    // main looks the entries up by these exact strings.
    corpus_figures()[Zlib ? "deflate-6 / inflate" : "implode / explode"] = f;
}
// One iteration is enough, as it already covers 1,000 bitmaps. The names have no number after the
// first slash, which is how ReportRuns tells them from the sized runs.
BENCHMARK_TEMPLATE(BM_Corpus1000, false)->Name("BM_Corpus1000_Implode")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_Corpus1000, true)->Name("BM_Corpus1000_Deflate6")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Keeps MB/s and ratio of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double mb_per_s = 0;
        double ratio = 0;
    };
    std::map<std::string, std::map<long, Figure>> figures;  // name -> size -> figure

    // The base class still prints its usual table. A later run with the same name and size
    // replaces the earlier figure.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            std::string full = run.benchmark_name();
            auto slash = full.find('/');
            std::string name = full.substr(0, slash);
            // Runs without a size argument (the corpus) have their own summary.
            if (slash == std::string::npos || !std::isdigit(static_cast<unsigned char>(full[slash + 1]))) continue;
            // A name such as BM_Implode/102400/min_time:... splits into BM_Implode and 102400,
            // because stol stops at the second slash.
            long size = std::stol(full.substr(slash + 1));
            Figure f;
            auto bps = run.counters.find("bytes_per_second");
            if (bps != run.counters.end()) f.mb_per_s = bps->second.value / 1e6;
            auto r = run.counters.find("ratio");
            if (r != run.counters.end()) f.ratio = r->second.value;
            figures[name][size] = f;
        }
    }

    void PrintSummary() {
        std::printf("\n%-9s | %-24s | %-24s | %-15s | %-17s | %s\n", "", "implode / explode", "deflate-6 / inflate",
                    "ratio (out/in)", "speed vs zlib", "memcpy floor");
        std::printf("%-9s | %11s %12s | %11s %12s | %7s %7s | %8s %8s | %s\n", "size", "MB/s in", "MB/s out",
                    "MB/s in", "MB/s out", "implode", "zlib", "comp", "expand", "MB/s");
        // BM_Implode decides which rows appear, in rising size. Looking up a missing partner
        // inserts a zero figure, which prints as 0; the insertion does not disturb this loop, as
        // std::map keeps its iterators valid.
        for (auto &[size, imp] : figures["BM_Implode"]) {
            const Figure &exp = figures["BM_Explode"][size];
            const Figure &def = figures["BM_ZlibDeflate6"][size];
            const Figure &inf = figures["BM_ZlibInflate"][size];
            const Figure &copy = figures["BM_Memcpy"][size];
            // The "vs zlib" columns are our speed over zlib's, so above 1 means faster than zlib.
            // They show 0 if zlib was not run.
            std::printf("%6ld KB | %11.1f %12.1f | %11.1f %12.1f | %7.3f %7.3f | %7.2fx %7.2fx | %.0f\n", size >> 10,
                        imp.mb_per_s, exp.mb_per_s, def.mb_per_s, inf.mb_per_s, imp.ratio, def.ratio,
                        def.mb_per_s > 0 ? imp.mb_per_s / def.mb_per_s : 0,
                        inf.mb_per_s > 0 ? exp.mb_per_s / inf.mb_per_s : 0, copy.mb_per_s);
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the library's own flags by now, so whatever remains is a mistyped
    // option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    // Passing the reporter replaces the default console output and fills the figures, so the
    // summary has to come after it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    if (!corpus_figures().empty()) {
        // The mean size times the count: 1,099,776 bytes times 1,000, printed as 1100 MB.
        std::printf("\n1,000 bitmaps of 100 KB to 2 MB (%.0f MB in all):\n",
                    (kCorpusSmallest + kCorpusLargest) / 2.0 * kCorpusCount / 1e6);
        std::printf("%-22s | %13s | %13s | %s\n", "", "compress MB/s", "expand MB/s", "ratio (out/in)");
        for (const auto &[name, f] : corpus_figures())
            std::printf("%-22s | %13.1f | %13.1f | %.3f\n", name.c_str(), f.compress_mb_s, f.expand_mb_s, f.ratio);
        // A benchmark filter can leave just one of the two, and then there is nothing to compare.
        auto imp = corpus_figures().find("implode / explode"), def = corpus_figures().find("deflate-6 / inflate");
        if (imp != corpus_figures().end() && def != corpus_figures().end())
            std::printf("implode vs deflate-6: compress %.2fx, expand %.2fx\n",
                        imp->second.compress_mb_s / def->second.compress_mb_s,
                        imp->second.expand_mb_s / def->second.expand_mb_s);
    }
    benchmark::Shutdown();
    return 0;
}
