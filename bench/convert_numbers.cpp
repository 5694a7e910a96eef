// Throughput of the conversions on the hot paths: numeric fields to and from
// text, sorted keys, day numbers.
#include <benchmark/benchmark.h>

#include <cstring>

#include "veldadb.h"

namespace {

void BM_FloatToStr(benchmark::State &state) {
    char buf[16];
    double v = -1234567.891;
    for (auto _ : state) {
        FLOATTOSTR(v, buf, 14, 3);
        benchmark::DoNotOptimize(buf);
        // A new value for each pass keeps the conversion from repeating on one input. The sign
        // changes after about 3.3 million passes.
        v += 0.37;
    }
}
BENCHMARK(BM_FloatToStr);

void BM_FloatToSortedStr(benchmark::State &state) {
    char buf[16];
    double v = -5000.25;
    for (auto _ : state) {
        FLOATTOSORTEDSTR(v, buf, 12, 2);
        benchmark::DoNotOptimize(buf);
        // The value turns positive after 4,951 passes, so both negative and positive keys are
        // measured.
        v += 1.01;
    }
}
BENCHMARK(BM_FloatToSortedStr);

void BM_StrToFloatPoint(benchmark::State &state) {
    const char *text = "   -123456.789";
    // Measured once outside the loop: 14 characters, leading blanks included.
    const int16_t n = static_cast<int16_t>(std::strlen(text));
    for (auto _ : state) benchmark::DoNotOptimize(STRTOFLOATPOINT(text, n, nullptr));
}
BENCHMARK(BM_StrToFloatPoint);

void BM_CommaPointValue(benchmark::State &state) {
    char field[12];
    for (auto _ : state) {
        // Restores the same 12 characters before each pass, with no terminating zero; the calls
        // are given the length. This small copy is part of the measured time.
        std::memcpy(field, "  1234567.89", 12);
        COMMAVALUE(field, 12);
        POINTVALUE(field, 12);
        benchmark::DoNotOptimize(field);
    }
}
BENCHMARK(BM_CommaPointValue);

void BM_DayNumbers(benchmark::State &state) {
    char stored[8];
    int32_t n = 700000;
    for (auto _ : state) {
        // Each pass times a round trip on a new day: the 8 bytes written here are read back by
        // DATETODAYS.
        DAYSTODATE(n++, stored);
        benchmark::DoNotOptimize(DATETODAYS(stored));
    }
}
BENCHMARK(BM_DayNumbers);

}  // namespace

BENCHMARK_MAIN();
