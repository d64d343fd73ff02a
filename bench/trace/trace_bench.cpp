// What a trace statement costs: a disabled one, once its channel has
// cached its flags, against an empty loop; an enabled one writing its line
// (to /dev/null).

#include "vorn/debug.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

VORN_DEFINE_DEBUG_CHANNEL(quiet);
VORN_DEFINE_DEBUG_CHANNEL(loud);

namespace {

void empty_loop(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i++);
        benchmark::ClobberMemory();
    }
}

void disabled_trace(benchmark::State &state)
{
    TRACE_(quiet, "first\n");  // caches the default flags in the channel
    int i = 0;
    for (auto _ : state) {
        TRACE_(quiet, "%d %s\n", i, vorn_dbgstr_w(u"never quoted"));
        benchmark::DoNotOptimize(i++);
        benchmark::ClobberMemory();
    }
    if (__vorn_dbch_quiet.flags != 0x03) state.SkipWithError("quiet is not configured as disabled");
}

void enabled_trace(benchmark::State &state)
{
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDERR_FILENO);
    int i = 0;
    for (auto _ : state) {
        TRACE_(loud, "%d %s\n", i, vorn_dbgstr_w(u"C:\\some\\path.exe"));
        benchmark::DoNotOptimize(i++);
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null);
    if (!(__vorn_dbg_get_channel_flags(&__vorn_dbch_loud) & (1 << __VORN_DBCL_TRACE)))
        state.SkipWithError("loud is not configured as enabled");
}

}  // namespace

BENCHMARK(empty_loop);
BENCHMARK(disabled_trace);
BENCHMARK(enabled_trace);

int main(int argc, char **argv)
{
    // Read at the first query, before any benchmark runs.
    setenv("VORNDEBUG", "trace+loud", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
