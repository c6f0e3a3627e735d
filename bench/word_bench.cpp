// The word iterator walks every query sequence: time per letter over a
// protein-sized text with an occasional letter outside the alphabet.
#include "libzorva/alphabet.h"
#include "libzorva/word.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

void BM_worditer(benchmark::State &state)
{
    const char *letters = "ACDEFGHIKLMNPQRSTVWY";
    zorva_alphabet *alpha = zorva_alphabet_create(letters);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(0, 19), rare(0, 199);
    std::string seq;
    for (int i = 0; i < 100000; ++i)
        seq += rare(rng) == 0 ? 'X' : letters[pick(rng)];
    for (auto _ : state) {
        zorva_worditer *it = zorva_worditer_create(seq.c_str(), alpha);
        size_t index;
        zorva_word fwd, rev;
        zorva_suffix acc = 0;
        while (zorva_worditer_next(it, &index, &fwd, &rev) == 0)
            acc ^= fwd.suffix + rev.prefix;
        benchmark::DoNotOptimize(acc);
        zorva_worditer_destroy(it);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * seq.size()));
    zorva_alphabet_destroy(alpha);
}
BENCHMARK(BM_worditer);

} // namespace

BENCHMARK_MAIN();
