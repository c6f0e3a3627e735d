// Suffix alignment is the innermost step of every classification: the library
// form against the plain per-position walk over the same table layout.
#include "libzorva/substmat.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Random pairs of packed 12-letter suffixes, the same for both benchmarks because the seed is
// fixed.
struct Pairs {
    std::vector<zorva_suffix> s1, s2;
    explicit Pairs(size_t n)
    {
        std::mt19937_64 rng(1);
        std::uniform_int_distribution<int> pick(0, 19);
        for (size_t i = 0; i < n; ++i) {
            zorva_suffix a = 0, b = 0;
            for (int k = 0; k < 12; ++k) {
                // Each letter takes 5 bits and pushes the earlier ones up, so the first letter
                // ends highest and the last in the low bits; 12 letters fill 60 bits. Letter 3
                // followed by 7 gives 3 << 5 | 7 = 103.
                a = a << 5 | static_cast<zorva_suffix>(pick(rng));
                b = b << 5 | static_cast<zorva_suffix>(pick(rng));
            }
            s1.push_back(a);
            s2.push_back(b);
        }
    }
};

constexpr size_t kPairs = 4096;

void BM_align_suffixes(benchmark::State &state)
{
    const Pairs p(kPairs);
    zorva_substmat *m = zorva_substmat_create();
    for (unsigned pos = 0; pos < 12; ++pos)
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                zorva_substmat_set(m, pos, x, y, pos + x * 0.1 + y * 0.01);
    double d[12];
    double sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kPairs; ++i) {
            zorva_substmat_align_suffixes(m, p.s1[i], p.s2[i], d);
            // Each call overwrites d, so its first and last scores are added to a sum that
            // DoNotOptimize keeps alive.
            sum += d[0] + d[11];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPairs));
    zorva_substmat_destroy(m);
}
BENCHMARK(BM_align_suffixes);

// The loop as first written: counter, shifts by one letter per step.
[[gnu::noinline]] void plain_walk(const double *dists, zorva_suffix s1, zorva_suffix s2, double *out)
{
    // Runs from the last position down, because the last letter sits in the low 5 bits.
    for (int i = 11; i >= 0; --i) {
        // A position owns 640 entries, 20 rows of 32, and letters up to 19 reach at most 19 * 32 +
        // 19 = 627. Letters 3 and 7 at position 11 read entry 11 * 640 + 103 = 7143.
        out[i] = dists[i * 640 + ((s1 & 31) << 5 | (s2 & 31))];
        s1 >>= 5;
        s2 >>= 5;
    }
}

void BM_plain_walk(benchmark::State &state)
{
    const Pairs p(kPairs);
    std::vector<double> dists(12 * 640);
    for (size_t i = 0; i < dists.size(); ++i)
        dists[i] = static_cast<double>(i % 977) * 0.01;
    double d[12];
    double sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kPairs; ++i) {
            plain_walk(dists.data(), p.s1[i], p.s2[i], d);
            sum += d[0] + d[11];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPairs));
}
BENCHMARK(BM_plain_walk);

} // namespace

BENCHMARK_MAIN();
