// Filter evaluation speed: UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100 over
// 1,000,000 record images held in memory, each run through DBPARSEREXECUTE
// as the user record of a table with that layout. Reports records/second,
// with names resolved at run time and with names bound at compile time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "veldadb.h"

namespace {

constexpr size_t kRecords = 1000000;
constexpr size_t kRecordLength = 1 + 10 + 8;   // deletion flag, NAME C 10, AMOUNT N 8 2

struct Setup {
    std::string dir;
    VDBHANDLE engine = 0;
    VDBHANDLE parser = 0;
    VDBPARSERENV *env = nullptr;
    std::vector<uint8_t> code = std::vector<uint8_t>(512);
    std::vector<char> records;
    bool ok = false;

    explicit Setup(int16_t key_mode) {
        char tmpl[] = "/tmp/vdb_expr_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        std::string table = dir + "/people.dbf";
        if (DBINITDLL(2, 0, 0, 1, 0, 0, 0, &engine) != 0) return;
        if (DBCREATEDLL(engine, table.c_str(), "NAME C 10 AMOUNT N 8 2") != 0) return;
        if (DBUSEDLL(engine, table.c_str()) != 0) return;
        parser = DBPARSERALLOCENVDLL(engine, 16, key_mode, nullptr, nullptr);
        env = DBPARSERLOCKENV(parser);
        const char *src = "UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100";
        if (!env || DBPARSERCOMPILE(env, &src, code.data(), static_cast<int16_t>(code.size()), "bench"))
            return;
        const char *names[] = {"smith", "Jones", "SMITH", "Brown", "smithe"};
        records.assign(kRecords * kRecordLength, ' ');
        char amount[16];
        for (size_t i = 0; i < kRecords; ++i) {
            char *r = &records[i * kRecordLength];
            const char *n = names[i % 5];
            std::memcpy(r + 1, n, std::strlen(n));
            std::snprintf(amount, sizeof amount, "%8.2f", static_cast<double>((i * 37) % 250));
            std::memcpy(r + 11, amount, 8);
        }
        ok = true;
    }
    ~Setup() {
        if (parser) {
            DBPARSERUNLOCKENV(parser);
            DBPARSERFREEENV(parser);
        }
        if (engine) DBTHEENDDLL(&engine);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

// Argument 0: names resolved at run time; 1: key expression mode, where the
// compiler binds the names to the fields.
void BM_FilterOverRecords(benchmark::State &state) {
    Setup s(static_cast<int16_t>(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    size_t matches = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kRecords; ++i) {
            char out[2];
            DBPARSEREXECUTE(s.env, s.code.data(), &s.records[i * kRecordLength], 0, out, 1);
            matches += out[0] == 'T';
        }
    }
    benchmark::DoNotOptimize(matches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilterOverRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
