// Protein classification against a database of several million words, next
// to the two ecurve lookups per word that classification cannot avoid, and
// with and without low-complexity masking (and the masking alone).
//
// The database holds 16,000 random proteins of 300 letters in 2,000 families
// (all their forward and reversed words, about 4.5 million per ecurve); the
// queries are database proteins with one letter in ten substituted, so that
// words hit exactly, nearly and not at all, as with real input.
#include "libzorva/ecurve.h"
#include "libzorva/list.h"
#include "libzorva/mask.h"
#include "libzorva/owner_internal.h"
#include "libzorva/protclass.h"
#include "libzorva/substmat.h"
#include "libzorva/word.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char *letters = "ACDEFGHIKLMNPQRSTVWY";
// Protein i belongs to family i / members, so the 2,000 * 8 = 16,000 proteins fill families 0 to
// 1,999 with no gaps.
constexpr int family_count = 2000, members = 8, protein_length = 300, query_count = 4000;

// Handles to one built data set that db() shares between the benchmark threads; they stay open for
// the life of the process.
struct database {
    zorva_ecurve *fwd = nullptr, *rev = nullptr;
    zorva_substmat *substmat = nullptr;
    std::vector<std::string> queries;
    size_t query_words = 0;
};

void die(const char *what)
{
    std::fprintf(stderr, "classify_bench: %s failed\n", what);
    std::exit(1);
}

struct entry {
    zorva_word word;
    zorva_family family;
};

// Sorts entries in place, then adds one suffix list per distinct prefix and finalizes. The caller
// owns the result, and the order in which entries were pushed is lost.
zorva_ecurve *build_ecurve(std::vector<entry> &entries)
{
    // The loops below need equal prefixes side by side to form one group, and equal words side by
    // side to spot duplicates. Families are not compared, so which family survives for a word met
    // in two of them is unspecified.
    std::sort(entries.begin(), entries.end(), [](const entry &a, const entry &b) {
        return a.word.prefix != b.word.prefix ? a.word.prefix < b.word.prefix : a.word.suffix < b.word.suffix;
    });
    zorva_ecurve *e = zorva_ecurve_create(letters, 0);
    zorva_list *list = zorva_list_create(sizeof(zorva_ecurve_suffixentry));
    if (!e || !list)
        die("ecurve creation");
    // Only the inner loop advances i. Its first test always holds, because pfx was read from
    // entries[i], so each outer round consumes at least one entry.
    for (size_t i = 0; i < entries.size();) {
        zorva_prefix pfx = entries[i].word.prefix;
        zorva_list_clear(list);
        for (; i < entries.size() && entries[i].word.prefix == pfx; i++) {
            // A word met twice is stored once (random proteins rarely
            // share one).
            if (i + 1 < entries.size() && entries[i + 1].word.prefix == pfx &&
                entries[i + 1].word.suffix == entries[i].word.suffix)
                continue;
            // Only the last entry of a run of equal words gets here: suffixes 5, 5, 9 under one
            // prefix append the second 5 and the 9.
            zorva_ecurve_suffixentry se{entries[i].word.suffix, entries[i].family};
            zorva_list_append(list, &se);
        }
        if (zorva_list_size(list) > 0 && zorva_ecurve_add_prefix(e, pfx, list) != 0)
            die("add_prefix");
    }
    if (zorva_ecurve_finalize(e) != 0)
        die("finalize");
    zorva_list_destroy(list);
    return e;
}

const database &db()
{
    // The static initializer runs once even when several benchmark threads arrive together; the
    // others wait for it. Callers fetch the database before their timed loop, so building it is
    // not measured.
    static database d = [] {
        database d;
        // One generator with a fixed seed feeds the proteins, then the matrix, then the queries.
        // An extra draw anywhere changes everything drawn after it, and results stop being
        // comparable with earlier runs.
        std::mt19937_64 rng(42);
        std::uniform_int_distribution<int> letter(0, 19);
        std::vector<std::string> proteins;
        for (int i = 0; i < family_count * members; i++) {
            std::string p(protein_length, 'A');
            for (char &c : p)
                c = letters[letter(rng)];
            proteins.push_back(p);
        }

        owner<zorva_alphabet, zorva_alphabet_destroy> alpha(zorva_alphabet_create(letters));
        std::vector<entry> fwd, rev;
        for (size_t i = 0; i < proteins.size(); i++) {
            zorva_worditer *it = zorva_worditer_create(proteins[i].c_str(), alpha.get());
            size_t index;
            zorva_word f, r;
            while (zorva_worditer_next(it, &index, &f, &r) == 0) {
                fwd.push_back({f, zorva_family(i / members)});
                rev.push_back({r, zorva_family(i / members)});
            }
            zorva_worditer_destroy(it);
        }
        d.fwd = build_ecurve(fwd);
        d.rev = build_ecurve(rev);

        d.substmat = zorva_substmat_create();
        // Identical letters score 1.0 and other pairs a random value from -1.0 up to 0.5, so a
        // match always beats a substitution. Each position and each order of a pair is drawn
        // separately, so the matrix is not symmetric.
        std::uniform_real_distribution<double> value(-1.0, 0.5);
        for (unsigned k = 0; k < ZORVA_SUFFIX_LENGTH; k++)
            for (zorva_amino x = 0; x < 20; x++)
                for (zorva_amino y = 0; y < 20; y++)
                    zorva_substmat_set(d.substmat, k, x, y, x == y ? 1.0 : value(rng));

        std::uniform_int_distribution<size_t> pick(0, proteins.size() - 1);
        std::bernoulli_distribution substitute(0.1);
        for (int i = 0; i < query_count; i++) {
            std::string q = proteins[pick(rng)];
            // The new letter comes from all 20 and may equal the old one, so about 0.1 * 19/20 =
            // 9.5% of the letters really change.
            for (char &c : q)
                if (substitute(rng))
                    c = letters[letter(rng)];
            d.queries.push_back(q);
            // Substitution keeps the length, so with words of 18 letters each query adds 300 - 18
            // + 1 = 283 words, or 1,132,000 in all.
            d.query_words += q.size() - ZORVA_WORD_LENGTH + 1;
        }
        return d;
    }();
    return d;
}

// Words per second of one thread (threads share the database and the
// classifier, each with its own result list).
void report_words(benchmark::State &state, size_t words_per_iteration)
{
    // Counters are summed over the threads; kAvgThreads divides the sum by their number and
    // kIsRate by the elapsed time.
    state.counters["words_per_s_per_thread"] =
        benchmark::Counter(double(state.iterations()) * double(words_per_iteration),
                           benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

// The floor: looking every query word up in both ecurves, nothing else.
void BM_TwoLookupsPerWord(benchmark::State &state)
{
    const database &d = db();
    std::vector<zorva_word> fwd, rev;
    // The words are extracted ahead of the timed loop, so that only lookups are measured. Both
    // vectors grow together, which keeps fwd[i] and rev[i] on the same query position.
    for (const std::string &q : d.queries) {
        zorva_worditer *it = zorva_worditer_create(q.c_str(), zorva_ecurve_alphabet(d.fwd));
        size_t index;
        zorva_word f, r;
        while (zorva_worditer_next(it, &index, &f, &r) == 0) {
            fwd.push_back(f);
            rev.push_back(r);
        }
        zorva_worditer_destroy(it);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < fwd.size(); i++) {
            zorva_word lo, up;
            zorva_family lc, uc;
            benchmark::DoNotOptimize(zorva_ecurve_lookup(d.fwd, &fwd[i], &lo, &lc, &up, &uc));
            benchmark::DoNotOptimize(lo);
            benchmark::DoNotOptimize(zorva_ecurve_lookup(d.rev, &rev[i], &lo, &lc, &up, &uc));
            benchmark::DoNotOptimize(lo);
        }
    }
    report_words(state, fwd.size());
}
// With several threads the rate has to come from wall-clock time; the range runs 1, 2 and 4
// threads.
BENCHMARK(BM_TwoLookupsPerWord)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);

// Each benchmark thread runs this whole function, so it has its own classifier and result list and
// shares only the database and the masker. A null masker means no masking.
void classify_all(benchmark::State &state, zorva_protclass_mode mode, const zorva_masker *masker = nullptr)
{
    const database &d = db();
    zorva_protclass *pc = zorva_protclass_create(mode, d.fwd, d.rev, d.substmat, nullptr, nullptr);
    zorva_protclass_set_masker(pc, masker);
    // Starts null and is passed by address to each call, so one list pointer serves all queries
    // and is destroyed once, after the loop.
    zorva_list *results = nullptr;
    size_t found = 0;
    for (auto _ : state) {
        for (const std::string &q : d.queries) {
            if (zorva_protclass_classify(pc, q.c_str(), &results) != 0)
                die("classify");
            found += size_t(zorva_list_size(results));
        }
    }
    benchmark::DoNotOptimize(found);
    report_words(state, d.query_words);
    zorva_list_destroy(results);
    zorva_protclass_destroy(pc);
}

void BM_ClassifyAllFamilies(benchmark::State &state) { classify_all(state, ZORVA_PROTCLASS_ALL); }
BENCHMARK(BM_ClassifyAllFamilies)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);

void BM_ClassifyBestFamily(benchmark::State &state) { classify_all(state, ZORVA_PROTCLASS_MAX); }
BENCHMARK(BM_ClassifyBestFamily)->Unit(benchmark::kMillisecond)->UseRealTime();

const zorva_masker *default_masker()
{
    // Created once, on first use, and shared by the threads. Both users call this before their
    // timed loop, so the creation is not measured.
    static zorva_masker *m = zorva_masker_create(nullptr);
    if (!m)
        die("masker creation");
    return m;
}

void BM_ClassifyAllFamiliesMasked(benchmark::State &state)
{
    classify_all(state, ZORVA_PROTCLASS_ALL, default_masker());
}
BENCHMARK(BM_ClassifyAllFamiliesMasked)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);

// The masking that BM_ClassifyAllFamiliesMasked adds, on copies of the queries.
void BM_MaskOnly(benchmark::State &state)
{
    const database &d = db();
    const zorva_masker *m = default_masker();
    std::string copy;
    size_t masked = 0;
    for (auto _ : state)
        for (const std::string &q : d.queries) {
            // The masker writes into the buffer it is given, and the queries are shared, so it
            // works on a copy. The copying is timed too, but the string keeps its capacity between
            // queries.
            copy = q;
            masked += zorva_masker_mask(m, copy.data(), copy.size());
        }
    benchmark::DoNotOptimize(masked);
    report_words(state, d.query_words);
}
BENCHMARK(BM_MaskOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
