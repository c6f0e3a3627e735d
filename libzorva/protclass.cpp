#include "protclass.h"

#include "ecurve.h"
#include "ecurve_internal.h"
#include "error.h"
#include "list.h"
#include "substmat.h"
#include "word.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

struct zorva_protclass_trace {
    zorva_protclass_trace_cb *cb;
    void *cb_arg;
};

struct zorva_protclass_s {
    zorva_protclass_mode mode;
    const zorva_substmat *substmat;
    const zorva_ecurve *fwd;
    const zorva_ecurve *rev;
    zorva_protfilter *filter;
    void *filter_arg;
    zorva_protclass_trace trace;
};

namespace {

constexpr size_t window = ZORVA_WORD_LENGTH;
constexpr size_t suffix_offset = ZORVA_PREFIX_LENGTH;
constexpr double unscored = -std::numeric_limits<double>::infinity();

// Where suffix distance k of a word lies in its window of 18 positions: the
// forward word's suffix covers positions 6 to 17 in order, the reversed
// word's suffix the first 12 letters of the window read backwards.
constexpr size_t position(size_t k, bool reverse) { return reverse ? ZORVA_SUFFIX_LENGTH - 1 - k : suffix_offset + k; }
// The first of the six positions that a word's suffix leaves uncovered.
constexpr size_t uncovered(bool reverse) { return reverse ? ZORVA_SUFFIX_LENGTH : 0; }

// Per family: the best distance at each of the 18 sequence positions from
// `index` on (minus infinity where no neighbour scored), and the sum of the
// positions that have left the window. A record is made by the first
// neighbour of its family.
struct family_score {
    zorva_family family;
    size_t index;
    double total;
    double dist[window];

    family_score(zorva_family f, size_t word_index, bool reverse, const double *dists)
        : family(f), index(word_index), total(0.0)
    {
        std::fill(std::begin(dist), std::end(dist), unscored);
        for (size_t k = 0; k < ZORVA_SUFFIX_LENGTH; k++)
            dist[position(k, reverse)] = dists[k];
    }

    // Merges a neighbour's 12 distances for the word at word_index.
    void add(size_t word_index, bool reverse, const double *dists)
    {
        size_t shift = std::min(word_index - index, window);
        if (shift > 0) {
            double t = total;
            for (size_t j = 0; j < shift; j++)
                if (std::isfinite(dist[j]))
                    t += dist[j];
            total = t;
            std::copy(dist + shift, dist + window, dist);
            std::fill(dist + window - shift, dist + window, unscored);
            index = word_index;
        }
        // The new value wins unless the old one is strictly greater, so a
        // NaN from the matrix replaces and is replaced like any other value;
        // the uncovered positions meet minus infinity, which only replaces
        // a NaN.
        for (size_t k = 0; k < ZORVA_SUFFIX_LENGTH; k++) {
            double &old = dist[position(k, reverse)];
            old = old > dists[k] ? old : dists[k];
        }
        for (size_t j = uncovered(reverse); j < uncovered(reverse) + suffix_offset; j++)
            dist[j] = dist[j] > unscored ? dist[j] : unscored;
    }

    double score() const
    {
        double s = total;
        for (double d : dist)
            if (std::isfinite(d))
                s += d;
        return s;
    }
};

// The families hit by one sequence: records in first-hit order behind an
// open-addressing index keyed by family, so that a hit costs one probe.
class family_scores {
  public:
    void add(zorva_family family, size_t index, bool reverse, const double *dists)
    {
        size_t mask = slots_.size() - 1;
        for (size_t i = hash(family) & mask;; i = (i + 1) & mask) {
            int32_t slot = slots_[i];
            if (slot < 0)
                return insert(i, family, index, reverse, dists);
            if (scores_[slot].family == family)
                return scores_[slot].add(index, reverse, dists);
        }
    }

    bool empty() const { return scores_.empty(); }

    // Calls f on every record in ascending family order, read off the bitmap
    // of families hit (cheaper than sorting the records).
    template <typename F> int for_each_ascending(F f) const
    {
        for (size_t w = 0; w < hit_.size(); w++)
            for (uint64_t bits = hit_[w]; bits != 0; bits &= bits - 1) {
                auto family = static_cast<zorva_family>(w * 64 + std::countr_zero(bits));
                if (int rc = f(find(family)); rc != 0)
                    return rc;
            }
        return 0;
    }

  private:
    static size_t hash(zorva_family family) { return (uint32_t{family} * 0x9E3779B1u) >> 8; }

    const family_score &find(zorva_family family) const
    {
        size_t mask = slots_.size() - 1;
        size_t i = hash(family) & mask;
        while (scores_[slots_[i]].family != family)
            i = (i + 1) & mask;
        return scores_[slots_[i]];
    }

    void insert(size_t i, zorva_family family, size_t index, bool reverse, const double *dists)
    {
        slots_[i] = static_cast<int32_t>(scores_.size());
        scores_.emplace_back(family, index, reverse, dists);
        if (family / 64 >= hit_.size())
            hit_.resize(family / 64 + 1);
        hit_[family / 64] |= uint64_t{1} << (family % 64);
        if (2 * scores_.size() > slots_.size())
            grow();
    }

    void grow()
    {
        std::vector<int32_t> slots(2 * slots_.size(), -1);
        size_t mask = slots.size() - 1;
        for (size_t s = 0; s < scores_.size(); s++) {
            size_t i = hash(scores_[s].family) & mask;
            while (slots[i] >= 0)
                i = (i + 1) & mask;
            slots[i] = static_cast<int32_t>(s);
        }
        slots_.swap(slots);
    }

    std::vector<int32_t> slots_ = std::vector<int32_t>(256, -1);
    std::vector<family_score> scores_;
    std::vector<uint64_t> hit_; // as long as the highest family hit needs
};

struct query_word {
    size_t index;
    zorva_word fwd;
    zorva_word rev;
};

bool holds_words(const zorva_ecurve *ecurve) { return ecurve && ecurve->suffix_count > 0; }

// The lookups of consecutive words are independent: their memory accesses
// are requested ahead so that they overlap. First the table entry of a word
// (and the entries just below it, where a gap's lower neighbour usually
// lies), then, a few words later, the entry above a gap, and the suffixes
// and families that the entries point to. Both are inlined by force: out of line, the compiler judges a
// function that only prefetches to be pure, and drops the calls.
[[gnu::always_inline]] inline void prefetch_entry(const zorva_ecurve *ecurve, const zorva_word &word)
{
    auto entry = reinterpret_cast<uintptr_t>(&ecurve->prefixes[word.prefix]);
    __builtin_prefetch(reinterpret_cast<const void *>(entry));
    __builtin_prefetch(reinterpret_cast<const void *>(entry - 64));
}

[[gnu::always_inline]] inline void prefetch_neighbours(const zorva_ecurve *ecurve, const zorva_word &word)
{
    const zorva_ecurve_pfxtable *table = ecurve->prefixes;
    const zorva_ecurve_pfxtable &entry = table[word.prefix];
    size_t first, last;
    if (entry.count == 0) {
        // The walk up reads the entry above the gap.
        __builtin_prefetch(&table[word.prefix + entry.next]);
        const zorva_ecurve_pfxtable &below = table[word.prefix - entry.prev];
        if (below.count == 0 || below.count == ZORVA_ECURVE_EDGE)
            return; // a long gap: the lookup walks it
        first = last = size_t{below.first} + below.count - 1;
    } else if (entry.count == ZORVA_ECURVE_EDGE) {
        return;
    } else {
        first = entry.first;
        last = first + entry.count - 1;
    }
    __builtin_prefetch(&ecurve->suffixes[first]);
    if (last != first)
        __builtin_prefetch(&ecurve->suffixes[last]);
    __builtin_prefetch(&ecurve->families[first]);
}

class scorer {
  public:
    explicit scorer(const zorva_protclass &pc) : pc_(pc) {}

    // Scores one query word against the neighbours found in one ecurve.
    void add_word(const zorva_ecurve *ecurve, const zorva_word &word, size_t index, bool reverse)
    {
        zorva_word lower, upper;
        zorva_family lower_family, upper_family;
        zorva_ecurve_lookup(ecurve, &word, &lower, &lower_family, &upper, &upper_family);
        add_neighbour(word, lower, lower_family, index, reverse);
        if (lower.prefix != upper.prefix || lower.suffix != upper.suffix)
            add_neighbour(word, upper, upper_family, index, reverse);
    }

    family_scores &scores() { return scores_; }

  private:
    void add_neighbour(const zorva_word &word, const zorva_word &neighbour, zorva_family family, size_t index,
                       bool reverse)
    {
        double dists[ZORVA_SUFFIX_LENGTH];
        zorva_substmat_align_suffixes(pc_.substmat, word.suffix, neighbour.suffix, dists);
        if (pc_.trace.cb)
            pc_.trace.cb(&neighbour, family, index, reverse, dists, pc_.trace.cb_arg);

        scores_.add(family, index, reverse, dists);
    }

    const zorva_protclass &pc_;
    family_scores scores_;
};

// How far ahead of the word being scored the table entries, and then the
// neighbours they lead to, are requested.
constexpr size_t entry_lead = 8;
constexpr size_t neighbour_lead = 4;


void scores_compute(const zorva_protclass &pc, const std::vector<query_word> &words, scorer &sc)
{
    const zorva_ecurve *fwd = holds_words(pc.fwd) ? pc.fwd : nullptr;
    const zorva_ecurve *rev = holds_words(pc.rev) ? pc.rev : nullptr;
    const size_t n = words.size();
    // Step i requests the entries of word i and the neighbours of word
    // i - (entry_lead - neighbour_lead), and scores word i - entry_lead.
    for (size_t i = 0; i < n + entry_lead; i++) {
        if (i < n) {
            if (fwd)
                prefetch_entry(fwd, words[i].fwd);
            if (rev)
                prefetch_entry(rev, words[i].rev);
        }
        if (size_t j = i - (entry_lead - neighbour_lead); i >= entry_lead - neighbour_lead && j < n) {
            if (fwd)
                prefetch_neighbours(fwd, words[j].fwd);
            if (rev)
                prefetch_neighbours(rev, words[j].rev);
        }
        if (i >= entry_lead) {
            const query_word &w = words[i - entry_lead];
            if (fwd)
                sc.add_word(fwd, w.fwd, w.index, false);
            if (rev)
                sc.add_word(rev, w.rev, w.index, true);
        }
    }
}

int scores_finalize(const zorva_protclass &pc, const char *seq, const family_scores &scores, zorva_list *results)
{
    size_t len = std::strlen(seq);
    double best = 0.0;
    bool have_best = false;
    return scores.for_each_ascending([&](const family_score &fs) {
        zorva_protresult r{fs.family, fs.score()};
        if (pc.filter && !pc.filter(seq, len, r.family, r.score, pc.filter_arg))
            return 0;
        if (pc.mode != ZORVA_PROTCLASS_MAX)
            return zorva_list_append(results, &r);
        if (!have_best) {
            have_best = true;
            best = r.score;
            return zorva_list_append(results, &r);
        }
        if (r.score > best) {
            best = r.score;
            return zorva_list_set(results, 0, &r);
        }
        return 0;
    });
}

int classify(const zorva_protclass &pc, const char *seq, zorva_list *results)
{
    const zorva_ecurve *words_from = pc.fwd ? pc.fwd : pc.rev;
    std::unique_ptr<zorva_worditer, decltype(&zorva_worditer_destroy)> iter(
        zorva_worditer_create(seq, zorva_ecurve_alphabet(words_from)), zorva_worditer_destroy);
    if (!iter)
        return -1;
    std::vector<query_word> words;
    query_word w;
    while (zorva_worditer_next(iter.get(), &w.index, &w.fwd, &w.rev) == 0)
        words.push_back(w);
    if (words.empty())
        return 0;

    scorer sc(pc);
    scores_compute(pc, words, sc);
    if (sc.scores().empty())
        return 0;
    return scores_finalize(pc, seq, sc.scores(), results);
}

} // namespace

zorva_protclass *zorva_protclass_create(zorva_protclass_mode mode, const zorva_ecurve *fwd, const zorva_ecurve *rev,
                                        const zorva_substmat *substmat, zorva_protfilter *filter, void *filter_arg)
{
    if (!fwd && !rev) {
        zorva_errorf(ZORVA_EINVAL, "protein classifier requires at least one ecurve");
        return nullptr;
    }
    auto *pc = new (std::nothrow) zorva_protclass{mode, substmat, fwd, rev, filter, filter_arg, {nullptr, nullptr}};
    if (!pc) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    return pc;
}

void zorva_protclass_destroy(zorva_protclass *pc) { delete pc; }

void zorva_protclass_set_trace(zorva_protclass *pc, zorva_protclass_trace_cb *cb, void *cb_arg)
{
    pc->trace = {cb, cb_arg};
}

int zorva_protclass_classify(const zorva_protclass *pc, const char *seq, zorva_list **results)
{
    if (!*results) {
        *results = zorva_list_create(sizeof(zorva_protresult));
        if (!*results)
            return -1;
    } else {
        zorva_list_clear(*results);
    }
    try {
        return classify(*pc, seq, *results);
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

void zorva_protresult_init(struct zorva_protresult *result) { *result = {0, 0.0}; }

void zorva_protresult_free(struct zorva_protresult *) {}

int zorva_protresult_copy(struct zorva_protresult *dest, const struct zorva_protresult *src)
{
    *dest = *src;
    return 0;
}
