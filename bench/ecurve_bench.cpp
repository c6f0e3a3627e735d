// Lookups on an ecurve of several million random words, next to the latency
// of one random DRAM access over a table of the same size; binary files
// stored and loaded through gzip.
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"

#include "ecurve_benchutil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t word_count = 4000000;
constexpr size_t query_count = 1 << 20;
constexpr size_t table_bytes = size_t{ZORVA_PREFIX_COUNT} * sizeof(zorva_ecurve_pfxtable);
constexpr size_t huge_page = size_t{2} << 20;

std::string temp_path(const char *name)
{
    return (std::filesystem::temp_directory_path() /
            ("zorva-bench-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// Memory with or without transparent huge pages, released with free().
void *pages(size_t bytes, bool huge)
{
    const size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void *p = std::aligned_alloc(huge_page, rounded);
    if (!p)
        std::abort();
    madvise(p, rounded, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    std::memset(p, 0, rounded);
    return p;
}

// The ecurve as a classifier sees it: stored, then loaded from the file.
struct loaded_ecurve {
    zorva_ecurve_ptr ecurve;
    std::string path = temp_path("lookup.ecurve");

    loaded_ecurve()
    {
        const zorva_ecurve_ptr built = ecurve_benchutil::random_ecurve(word_count, 1);
        if (!built || zorva_ecurve_store(built.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s",
                                         path.c_str()) != 0)
            std::abort();
        ecurve.reset(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", path.c_str()));
        if (!ecurve)
            std::abort();
    }
    ~loaded_ecurve() { std::remove(path.c_str()); }
};

loaded_ecurve &shared_ecurve()
{
    static loaded_ecurve e;
    return e;
}

// A copy of the table, the rank index and the arrays on ordinary 4 KiB pages.
struct small_page_copy {
    zorva_ecurve ecurve;
    zorva_ecurve_ranks ranks;

    explicit small_page_copy(const zorva_ecurve *from) : ecurve(*from), ranks(*from->ranks)
    {
        const size_t n = from->suffix_count;
        const size_t line_bytes = ZORVA_ECURVE_RANK_LINES * sizeof(zorva_ecurve_rank_line);
        const size_t nonempty_bytes = (ranks.count + 1) * sizeof(zorva_ecurve_nonempty);
        ecurve.prefixes = static_cast<zorva_ecurve_pfxtable *>(pages(table_bytes, false));
        ecurve.suffixes = static_cast<zorva_suffix *>(pages(n * sizeof(zorva_suffix), false));
        ecurve.families = static_cast<zorva_family *>(pages(n * sizeof(zorva_family), false));
        ranks.lines = static_cast<zorva_ecurve_rank_line *>(pages(line_bytes, false));
        ranks.nonempty = static_cast<zorva_ecurve_nonempty *>(pages(nonempty_bytes, false));
        // A loaded ecurve keeps no table: it is regenerated, with the gap
        // index a mapped one has.
        zorva_ecurve_entries(from, 0, ZORVA_PREFIX_COUNT, ecurve.prefixes);
        ecurve.gaps = nullptr;
        zorva_ecurve_index_gaps(&ecurve);
        std::memcpy(ecurve.suffixes, from->suffixes, n * sizeof(zorva_suffix));
        std::memcpy(ecurve.families, from->families, n * sizeof(zorva_family));
        std::memcpy(ranks.lines, from->ranks->lines, line_bytes);
        std::memcpy(ranks.nonempty, from->ranks->nonempty, nonempty_bytes);
        ecurve.ranks = &ranks;
    }
    ~small_page_copy()
    {
        std::free(ecurve.prefixes);
        std::free(ecurve.gaps);
        std::free(ecurve.suffixes);
        std::free(ecurve.families);
        std::free(ranks.lines);
        std::free(ranks.nonempty);
    }
};

// The loaded ecurve with a table (regenerated on huge pages) and its gap
// index, as a mapped ecurve looks words up, without the rank index.
struct table_copy {
    zorva_ecurve ecurve;

    explicit table_copy(const zorva_ecurve *from) : ecurve(*from)
    {
        ecurve.ranks = nullptr;
        ecurve.gaps = nullptr;
        ecurve.prefixes = static_cast<zorva_ecurve_pfxtable *>(pages(table_bytes, true));
        zorva_ecurve_entries(from, 0, ZORVA_PREFIX_COUNT, ecurve.prefixes);
        zorva_ecurve_index_gaps(&ecurve);
    }
    ~table_copy()
    {
        std::free(ecurve.prefixes);
        std::free(ecurve.gaps);
    }
};

std::vector<zorva_word> queries(bool sorted)
{
    std::mt19937_64 rng(2);
    std::uniform_int_distribution<zorva_prefix> prefix(0, ZORVA_PREFIX_COUNT - 2);
    std::vector<zorva_word> q(query_count);
    for (zorva_word &w : q)
        w = {prefix(rng), ecurve_testutil::random_suffix(rng)};
    if (sorted)
        std::sort(q.begin(), q.end(), [](const zorva_word &a, const zorva_word &b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : a.suffix < b.suffix;
        });
    return q;
}

enum order { random_order, sequential_order };

void run_lookups(benchmark::State &state, const zorva_ecurve *ecurve, bool dependent)
{
    const std::vector<zorva_word> q = queries(state.range(0) == sequential_order);
    zorva_word lower, upper;
    zorva_family lower_class = 0, upper_class = 0;
    for (auto _ : state) {
        for (zorva_word w : q) {
            // Dependent: each query waits for the previous answer (latency);
            // otherwise lookups overlap as they do in a classifier's loop.
            if (dependent)
                w.prefix ^= lower_class & 1;
            benchmark::DoNotOptimize(
                zorva_ecurve_lookup(ecurve, &w, &lower, &lower_class, &upper, &upper_class));
        }
        benchmark::DoNotOptimize(upper_class);
    }
    // Seconds per lookup (printed with an SI prefix: 80n is 80 ns).
    state.counters["per_lookup"] = benchmark::Counter(
        static_cast<double>(q.size()), benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
}

// Through the rank index, as a loaded ecurve looks up, or through the table
// alone, as a mapped one does.
void BM_Lookup(benchmark::State &state)
{
    const bool huge = state.range(1) != 0, dependent = state.range(2) != 0, table = state.range(3) != 0;
    const zorva_ecurve *ecurve = shared_ecurve().ecurve.get();
    if (huge && table) {
        table_copy copy(ecurve);
        run_lookups(state, &copy.ecurve, dependent);
    } else if (huge) {
        run_lookups(state, ecurve, dependent);
    } else {
        small_page_copy copy(ecurve);
        if (table)
            copy.ecurve.ranks = nullptr;
        run_lookups(state, &copy.ecurve, dependent);
    }
}
BENCHMARK(BM_Lookup)
    ->ArgNames({"sequential", "huge_pages", "dependent", "table"})
    ->ArgsProduct({{random_order, sequential_order}, {1, 0}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One random DRAM access: a pointer chase through a random cycle over the
// cache lines of a table as large as the prefix table.
void BM_DramLatency(benchmark::State &state)
{
    const bool huge = state.range(0) != 0;
    constexpr size_t line_words = 64 / sizeof(uint64_t);
    const size_t lines = table_bytes / 64;
    auto *table = static_cast<uint64_t *>(pages(table_bytes, huge));
    std::vector<uint64_t> order(lines);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(3));
    for (size_t i = 0; i < lines; i++)
        table[order[i] * line_words] = order[(i + 1) % lines] * line_words;
    uint64_t at = 0;
    constexpr size_t steps = 1 << 20;
    for (auto _ : state) {
        for (size_t i = 0; i < steps; i++)
            at = table[at];
        benchmark::DoNotOptimize(at);
    }
    state.counters["per_access"] =
        benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
    std::free(table);
}
BENCHMARK(BM_DramLatency)->ArgName("huge_pages")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Binary store through gzip at a compression level: time against size.
void BM_StoreGzip(benchmark::State &state)
{
    const zorva_ecurve *ecurve = shared_ecurve().ecurve.get();
    const std::string path = temp_path("store.ecurve.gz");
    const std::string mode = "wb" + std::to_string(state.range(0));
    for (auto _ : state) {
        zorva_io_stream *out = zorva_io_open(mode.c_str(), ZORVA_IO_GZIP, "%s", path.c_str());
        if (!out || zorva_ecurve_stores(ecurve, ZORVA_ECURVE_BINARY, out) != 0 ||
            zorva_io_close(out) != 0)
            state.SkipWithError("store failed");
    }
    state.counters["MB_stored"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::remove(path.c_str());
}
BENCHMARK(BM_StoreGzip)->ArgName("level")->DenseRange(1, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

// Binary load of the level-1 file the library writes, through gzip.
void BM_LoadGzip(benchmark::State &state)
{
    const std::string path = temp_path("load.ecurve.gz");
    if (zorva_ecurve_store(shared_ecurve().ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s",
                           path.c_str()) != 0)
        state.SkipWithError("store failed");
    for (auto _ : state) {
        const zorva_ecurve_ptr loaded(
            zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()));
        if (!loaded)
            state.SkipWithError("load failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadGzip)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
