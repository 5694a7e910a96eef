// Picture compression: implode and explode over generated 24-bit bitmaps of
// 100 KB to 2 MB (photo-like areas with sensor noise beside flat areas), with
// zlib's deflate level 6 and inflate on the same bytes in the same run, and
// a plain copy as the floor. A summary at the end prints the speeds (MB =
// 10^6 bytes of picture data per second), the compression ratios and our
// speed relative to zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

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
    unsigned height = static_cast<unsigned>((target_bytes + stride - 1) / stride);
    Bytes b(size_t{stride} * height);
    std::mt19937 rng(1234);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            uint8_t *px = &b[size_t{y} * stride + x * 3];
            if (x < width * 3 / 5 && y % 200 < 150) {
                double v = 110 + 60 * std::sin(x * 0.021 + y * 0.013) + 40 * std::cos(x * 0.005 - y * 0.017);
                for (int c = 0; c < 3; ++c) {
                    int n = static_cast<int>(rng() % 7) - 3;
                    int val = static_cast<int>(v) + c * 25 + n;
                    px[c] = static_cast<uint8_t>(val < 0 ? 0 : val > 255 ? 255 : val);
                }
            } else if (y % 200 < 150) {
                uint8_t panel = static_cast<uint8_t>(((x / 64) + (y / 50)) % 4);
                static const uint8_t colours[4][3] = {{240, 240, 240}, {192, 192, 192}, {0, 0, 128}, {255, 255, 255}};
                std::memcpy(px, colours[panel], 3);
            } else {
                uint8_t g = static_cast<uint8_t>((x * 256 / width + (rng() % 2)) & 0xFF);
                px[0] = px[1] = px[2] = g;
            }
        }
    }
    b.resize(target_bytes);
    return b;
}

const Bytes &bitmap(size_t size) {
    static std::map<size_t, Bytes> cache;
    auto it = cache.find(size);
    if (it == cache.end()) it = cache.emplace(size, make_bitmap(size)).first;
    return it->second;
}

Bytes deflate6(const Bytes &in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK) return {};
    out.resize(n);
    return out;
}

void BM_Implode(benchmark::State &state) {
    const Bytes &in = bitmap(static_cast<size_t>(state.range(0)));
    Bytes out(vdb::memo::implode_bound(in.size()));
    size_t size = 0;
    for (auto _ : state) {
        vdb::memo::implode(in.data(), in.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
}

void BM_Explode(benchmark::State &state) {
    const Bytes &raw = bitmap(static_cast<size_t>(state.range(0)));
    const Bytes packed = vdb::memo::implode(raw.data(), raw.size());
    Bytes out(raw.size());
    size_t size = 0;
    for (auto _ : state) {
        vdb::memo::explode(packed.data(), packed.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != raw) state.SkipWithError("explode did not restore the bitmap");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(raw.size());
}

void BM_ZlibDeflate6(benchmark::State &state) {
    const Bytes &in = bitmap(static_cast<size_t>(state.range(0)));
    Bytes out(compressBound(static_cast<uLong>(in.size())));
    uLongf n = 0;
    for (auto _ : state) {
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
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

#define PICTURE_SIZES Arg(100 << 10)->Arg(512 << 10)->Arg(2 << 20)->MinTime(0.5)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Implode)->PICTURE_SIZES;
BENCHMARK(BM_Explode)->PICTURE_SIZES;
BENCHMARK(BM_ZlibDeflate6)->PICTURE_SIZES;
BENCHMARK(BM_ZlibInflate)->PICTURE_SIZES;
BENCHMARK(BM_Memcpy)->PICTURE_SIZES;

// Keeps MB/s and ratio of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double mb_per_s = 0;
        double ratio = 0;
    };
    std::map<std::string, std::map<long, Figure>> figures;  // name -> size -> figure

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            std::string full = run.benchmark_name();
            auto slash = full.find('/');
            std::string name = full.substr(0, slash);
            long size = slash == std::string::npos ? 0 : std::stol(full.substr(slash + 1));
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
        for (auto &[size, imp] : figures["BM_Implode"]) {
            const Figure &exp = figures["BM_Explode"][size];
            const Figure &def = figures["BM_ZlibDeflate6"][size];
            const Figure &inf = figures["BM_ZlibInflate"][size];
            const Figure &copy = figures["BM_Memcpy"][size];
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
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
