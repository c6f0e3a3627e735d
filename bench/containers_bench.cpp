// The containers in the shapes the classifiers and the ecurve builder use them:
// per-family score records fetched and stored back for every word neighbour,
// large word-keyed maps, and result lists filled value by value.
#include "libzorva/bst.h"
#include "libzorva/list.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// About the size of a per-family score record.
struct Record {
    // Six doubles and an int take 52 bytes, padded to 56 where doubles are aligned to 8.
    double best[6];
    int hits;
};

// The tree outlives the iterations and keys stay below families, so it soon stops growing and the
// loop measures fetching and storing back existing records.
void BM_bst_family_get_update(benchmark::State &state)
{
    const auto families = static_cast<uint64_t>(state.range(0));
    zorva_bst *tree = zorva_bst_create(ZORVA_BST_UINT, sizeof(Record));
    std::mt19937_64 rng(1);
    std::vector<uint64_t> keys(4096);
    for (uint64_t &k : keys)
        k = rng() % families;
    size_t i = 0;
    for (auto _ : state) {
        zorva_bst_key key{};
        // Keys are drawn beforehand to keep the generator out of the timing; the index wraps, so
        // iteration 4096 uses keys[0] again.
        key.uint = keys[i++ % keys.size()];
        // Zeroed so that hits has a defined value even when the family has no record yet.
        Record r{};
        zorva_bst_get(tree, key, &r);
        ++r.hits;
        zorva_bst_update(tree, key, &r);
    }
    state.SetItemsProcessed(state.iterations());
    zorva_bst_destroy(tree);
}
BENCHMARK(BM_bst_family_get_update)->Arg(8)->Arg(512);

void BM_bst_word_insert(benchmark::State &state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::mt19937_64 rng(2);
    std::vector<zorva_bst_key> keys(n);
    for (zorva_bst_key &k : keys) {
        k = {};
        k.word.prefix = static_cast<zorva_prefix>(rng() % 64000000);
        // The mask keeps the low 60 bits, giving suffixes from 0 to 2^60 - 1.
        k.word.suffix = rng() & ((uint64_t{1} << 60) - 1);
    }
    for (auto _ : state) {
        // Each iteration fills a new tree, so creation and destruction are part of the measured
        // time.
        zorva_bst *tree = zorva_bst_create(ZORVA_BST_WORD, sizeof(uint16_t));
        const uint16_t family = 1;
        for (const zorva_bst_key &k : keys)
            zorva_bst_insert(tree, k, &family);
        benchmark::DoNotOptimize(zorva_bst_size(tree));
        zorva_bst_destroy(tree);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_bst_word_insert)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_list_append(benchmark::State &state)
{
    const auto n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The list starts empty each time, so growth is measured along with the appends; at 16
        // values creation and destruction weigh far more per item than at 100,000.
        zorva_list *list = zorva_list_create(sizeof(Record));
        const Record r{};
        for (int i = 0; i < n; ++i)
            zorva_list_append(list, &r);
        benchmark::DoNotOptimize(zorva_list_size(list));
        zorva_list_destroy(list);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_list_append)->Arg(16)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
