// Masking throughput in letters per second at the default parameters: ORFs
// of short reads (50 letters), proteins of typical length (350) and long
// ones that span several of the masker's blocks (20,000). The letters are
// random with a few tandem repeats mixed in, so some stretches get masked.
// BM_mask is what the programs ran one sequence at a time; BM_mask_portable
// the kernel of processors without AVX2. In the others, "kernel" is 0 for the
// portable kernel, 1 for AVX2 and 2 for AVX-512 (or the best below it that
// the processor runs). BM_mask_each masks the same
// sequences in calls of `batch` sequences, `ways` of them side by side
// (ways 1 is one at a time through the batch call); BM_mask_each_orfs does
// so with the mixed lengths of a read's ORFs (20 to 60 letters), three per
// call as a read has on average.
#include "libzorva/mask.h"
#include "libzorva/mask_internal.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> random_proteins(size_t count, size_t min_length, size_t max_length)
{
    std::mt19937 rng(5);
    const char letters[] = "ARNDCQEGHILKMFPSTWYV";
    std::vector<std::string> proteins(count);
    for (std::string &p : proteins) {
        const size_t length = min_length + rng() % (max_length - min_length + 1);
        p.assign(length, 'A');
        for (char &c : p)
            c = letters[rng() % 20];
        // One protein in four carries a short tandem repeat.
        if (rng() % 4 == 0 && length >= 40) {
            const size_t unit = 1 + rng() % 8, from = rng() % (length - 30);
            for (size_t i = from + unit; i < from + 30; i++)
                p[i] = p[i - unit];
        }
    }
    return proteins;
}

size_t letters_in(const std::vector<std::string> &proteins)
{
    size_t n = 0;
    for (const std::string &p : proteins)
        n += p.size();
    return n;
}

void mask_all(benchmark::State &state, bool portable)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const auto proteins = random_proteins((1u << 20) / length, length, length);
    zorva_masker *m = zorva_masker_create(nullptr);
    std::string work;
    size_t masked = 0;
    for (auto _ : state) {
        for (const std::string &p : proteins) {
            work = p;
            masked += portable ? zorva_masker_mask_blocked(m, work.data(), work.size(), zorva_mask_block_positions,
                                                           zorva_mask_kernel::portable, nullptr)
                               : zorva_masker_mask(m, work.data(), work.size());
        }
    }
    benchmark::DoNotOptimize(masked);
    zorva_masker_destroy(m);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * letters_in(proteins)));
}
void BM_mask(benchmark::State &state) { mask_all(state, false); }
void BM_mask_portable(benchmark::State &state) { mask_all(state, true); }
BENCHMARK(BM_mask)->ArgName("length")->Arg(50)->Arg(350)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mask_portable)->ArgName("length")->Arg(50)->Arg(350)->Arg(20000)->Unit(benchmark::kMillisecond);

void mask_batches(benchmark::State &state, const std::vector<std::string> &proteins, size_t batch, size_t ways,
                  zorva_mask_kernel kernel)
{
    zorva_masker *m = zorva_masker_create(nullptr);
    std::vector<std::string> work(batch);
    std::vector<zorva_mask_job> jobs(batch);
    size_t masked = 0;
    for (auto _ : state) {
        for (size_t from = 0; from < proteins.size(); from += batch) {
            const size_t count = std::min(batch, proteins.size() - from);
            for (size_t j = 0; j < count; j++) {
                work[j] = proteins[from + j];
                jobs[j] = {work[j].data(), work[j].size(), 0, nullptr};
            }
            zorva_masker_mask_each(m, jobs.data(), count, zorva_mask_block_positions, kernel, ways);
            for (size_t j = 0; j < count; j++)
                masked += jobs[j].masked;
        }
    }
    benchmark::DoNotOptimize(masked);
    zorva_masker_destroy(m);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * letters_in(proteins)));
}

// 0 portable, 1 AVX2, 2 AVX-512; the best this processor runs below it.
zorva_mask_kernel kernel_of(int64_t arg)
{
    auto kernel = static_cast<zorva_mask_kernel>(arg);
    while (!zorva_mask_kernel_runs(kernel))
        kernel = static_cast<zorva_mask_kernel>(static_cast<int>(kernel) - 1);
    return kernel;
}

void BM_mask_each(benchmark::State &state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    mask_batches(state, random_proteins((1u << 20) / length, length, length), static_cast<size_t>(state.range(1)),
                 static_cast<size_t>(state.range(2)), kernel_of(state.range(3)));
}
BENCHMARK(BM_mask_each)
    ->ArgNames({"length", "batch", "ways", "kernel"})
    ->ArgsProduct({{50, 350}, {2, 16}, {1, 2, 3, 4}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mask_each)
    ->ArgNames({"length", "batch", "ways", "kernel"})
    ->ArgsProduct({{20000}, {2}, {1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

void BM_mask_each_orfs(benchmark::State &state)
{
    mask_batches(state, random_proteins(25000, 20, 60), 3, static_cast<size_t>(state.range(0)),
                 kernel_of(state.range(1)));
}
BENCHMARK(BM_mask_each_orfs)
    ->ArgNames({"ways", "kernel"})
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
