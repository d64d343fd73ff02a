// What the MIME decision costs with this machine's database: the first
// question of a process (the caches opened and mapped, their pages touched
// for the first time by this mapping) and a later one, for a text file
// decided by its name, one whose name decides nothing (the magic and the
// text test run), and a name alone.

#include "freedesktop/basedir.h"
#include "freedesktop/mime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using vorn::freedesktop::data_dirs;
using vorn::freedesktop::mime_database;

/// A directory of its own for the fixtures, removed at exit.
struct fixture_dir {
    std::string path;
    fixture_dir()
    {
        char tmpl[] = "/tmp/mime_bench.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~fixture_dir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) perror(cmd.c_str());
    }
};

/// A file with the contents, in the fixture directory.
std::string fixture(const char *name, const char *contents)
{
    static fixture_dir dir;
    std::string path = dir.path + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(contents, f);
    fclose(f);
    return path;
}

/// The first question: the database opened (data_dirs() read, each cache
/// mapped) and asked once, then closed.
void first_question(benchmark::State &state, const char *name)
{
    std::string path = fixture(name, "Some notes.\nAnd more.\n");
    for (auto _ : state) {
        mime_database database(data_dirs());
        benchmark::DoNotOptimize(database.type_of_file(path));
    }
}

/// A later question of the same database.
void later_question(benchmark::State &state, const char *name)
{
    std::string path = fixture(name, "Some notes.\nAnd more.\n");
    mime_database database(data_dirs());
    if (database.type_of_file(path) != "text/plain") state.SkipWithError("not decided as text/plain");
    for (auto _ : state) benchmark::DoNotOptimize(database.type_of_file(path));
}

/// The resident size of the mappings of mime.cache files (kB), from
/// /proc/self/smaps: the pages the questions so far have touched.
long cache_rss_kib()
{
    FILE *smaps = fopen("/proc/self/smaps", "r");
    if (!smaps) return -1;
    char line[512];
    bool in_cache = false;
    long total = 0, kib;
    unsigned long start, end;
    while (fgets(line, sizeof(line), smaps)) {
        // A mapping's first line is its address range, then its fields.
        if (sscanf(line, "%lx-%lx ", &start, &end) == 2) in_cache = strstr(line, "/mime.cache") != nullptr;
        else if (in_cache && sscanf(line, "Rss: %ld kB", &kib) == 1) total += kib;
    }
    fclose(smaps);
    return total;
}

/// What one question leaves resident of the caches.
void resident_after_one_question(benchmark::State &state, const char *name)
{
    std::string path = fixture(name, "Some notes.\nAnd more.\n");
    long rss = 0;
    for (auto _ : state) {
        mime_database database(data_dirs());
        benchmark::DoNotOptimize(database.type_of_file(path));
        state.PauseTiming();  // reading smaps costs more than the question
        rss = cache_rss_kib();
        state.ResumeTiming();
    }
    state.counters["cache_rss_kib"] = static_cast<double>(rss);
}

void name_alone(benchmark::State &state)
{
    mime_database database(data_dirs());
    for (auto _ : state) benchmark::DoNotOptimize(database.type_of_name("Report.final.PDF"));
}

}  // namespace

BENCHMARK_CAPTURE(first_question, by_name, "notes.txt");
BENCHMARK_CAPTURE(first_question, by_contents, "notes");
BENCHMARK_CAPTURE(later_question, by_name, "notes.txt");
BENCHMARK_CAPTURE(later_question, by_contents, "notes");
BENCHMARK(name_alone);
BENCHMARK_CAPTURE(resident_after_one_question, by_name, "notes.txt")->Iterations(1);
BENCHMARK_CAPTURE(resident_after_one_question, by_contents, "notes")->Iterations(1);
BENCHMARK_MAIN();
