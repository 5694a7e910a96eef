// Compiles per second: a short key expression, a script with a loop, a
// function and defines, and a source that leans on define substitution.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "expr/compile_state.h"
#include "expr/compiler.h"
#include "expr/define_table.h"
#include "exports/assembly.h"

// The compiler is used directly: the built-ins are installed as a host's
// first DBINITDLL would.
static const bool assembled = (vdb::exports::assemble(), true);

namespace {

void run(benchmark::State &state, const char *source) {
    vdb::expr::CompileState s;
    vdb::expr::CompileHost host;
    uint8_t code[4096];
    int64_t bytes = 0;
    for (auto _ : state) {
        vdb::expr::Compiler c(s, host);
        const char *stop = nullptr;
        if (c.compile(source, code, sizeof code, &stop) != 0) {
            state.SkipWithError("compile failed");
            break;
        }
        bytes += static_cast<int64_t>(s.result_length);
        vdb::expr::define_free_all(s);   // a redefinition would keep the old value
        benchmark::DoNotOptimize(code);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void BM_CompileKey(benchmark::State &state) { run(state, "UPPER(SUBSTR(name, 1, 10)) + DTOS(born)"); }
BENCHMARK(BM_CompileKey);

void BM_CompileScript(benchmark::State &state) {
    run(state,
        "{ FUNCTION twice(x) x * 2;\n"
        "  LOCAL(i, total);\n"
        "  total := 0;\n"
        "  FOR (i := 1; i <= 10; i += 1) total += twice(i);\n"
        "  WHILE (total > 100) total := total - 7;\n"
        "  IF (total = 0) 'none' ELSE NTOS(total, 5, 0) }");
}
BENCHMARK(BM_CompileScript);

void BM_CompileWithDefines(benchmark::State &state) {
    run(state,
        "#DEFINE LIMIT 100\n#DEFINE STEP (LIMIT / 10)\n"
        "STEP + STEP * LIMIT - STEP");
}
BENCHMARK(BM_CompileWithDefines);

}  // namespace

BENCHMARK_MAIN();
