// Masking throughput in letters per second at the default parameters: ORFs
// of short reads (50 letters), proteins of typical length (350) and long
// ones that span several of the masker's blocks (20,000). The letters are
// random with a few tandem repeats mixed in, so some stretches get masked.
// BM_mask is what the programs run; BM_mask_portable the kernel of
// processors without AVX2.
#include "libzorva/mask.h"
#include "libzorva/mask_internal.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> random_proteins(size_t count, size_t length)
{
    std::mt19937 rng(5);
    const char letters[] = "ARNDCQEGHILKMFPSTWYV";
    std::vector<std::string> proteins(count, std::string(length, 'A'));
    for (std::string &p : proteins) {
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

void mask_all(benchmark::State &state, bool portable)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const auto proteins = random_proteins((1u << 20) / length, length);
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
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * proteins.size() * length));
}
void BM_mask(benchmark::State &state) { mask_all(state, false); }
void BM_mask_portable(benchmark::State &state) { mask_all(state, true); }
BENCHMARK(BM_mask)->ArgName("length")->Arg(50)->Arg(350)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mask_portable)->ArgName("length")->Arg(50)->Arg(350)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
