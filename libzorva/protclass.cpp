#include "protclass.h"
#include "protclass_internal.h"

#include "ecurve.h"
#include "ecurve_internal.h"
#include "error.h"
#include "filter_internal.h"
#include "list.h"
#include "mask.h"
#include "owner_internal.h"
#include "substmat.h"
#include "substmat_internal.h"
#include "word.h"
#include "word_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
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
    const zorva_masker *masker;
    bool shuffle_control;
};

namespace {

constexpr size_t window = ZORVA_WORD_LENGTH;
constexpr size_t suffix_offset = ZORVA_PREFIX_LENGTH;
constexpr double unscored = -std::numeric_limits<double>::infinity();

// The forward word's suffix covers positions 6 to 17 of its window in
// order, the reversed word's suffix the first 12 letters read backwards.

// Per family: the best distance at each of the 18 sequence positions from
// `index` on (minus infinity where no neighbour scored), and the sum of the
// positions that have left the window. The window slides along a buffer of
// 32 slots, buf[0] being sequence position `base`, so that it moves without
// copying and merges and sums run over adjacent slots; only when it reaches
// the buffer's end are its remaining positions moved to the front. Slots
// before the window hold anything; those after it are unscored, so that a
// move by less than the window's length changes the index only.
struct family_score {
    static constexpr size_t span = 32;
    static_assert(span >= window);

    double buf[span];
    size_t base;
    size_t index;
    double total;
    zorva_family family;

    // What a position adds to the sum.
    static double finite_or_zero(double d) { return zorva_substmat_counted(d); }

    double *window_start() { return buf + (index - base); }
    const double *window_start() const { return buf + (index - base); }

    // The record of the first neighbour of its family.
    void start(zorva_family f, size_t word_index, bool reverse, const double *dists)
    {
        family = f;
        base = index = word_index;
        total = 0.0;
        // What merge would leave on an unscored window: nothing beats a
        // distance there, a NaN included.
        if (reverse) {
            for (size_t j = 0; j < ZORVA_SUFFIX_LENGTH; j++)
                buf[j] = dists[ZORVA_SUFFIX_LENGTH - 1 - j];
            std::fill(buf + ZORVA_SUFFIX_LENGTH, buf + span, unscored);
        } else {
            std::fill(buf, buf + suffix_offset, unscored);
            std::copy(dists, dists + ZORVA_SUFFIX_LENGTH, buf + suffix_offset);
            std::fill(buf + window, buf + span, unscored);
        }
    }

    // Merges a neighbour's 12 distances for the word at word_index.
    void add(size_t word_index, bool reverse, const double *dists)
    {
        if (size_t shift = word_index - index; shift > 0)
            move_to(word_index, shift);
        merge(reverse, dists);
    }

    double score() const
    {
        const double *w = window_start();
        double s = total;
        for (size_t j = 0; j < window; j++)
            s += finite_or_zero(w[j]);
        return s;
    }

  private:
    // The positions that leave the window are summed in order; those that
    // enter it are unscored already.
    void move_to(size_t word_index, size_t shift)
    {
        const double *w = window_start();
        const size_t leaving = std::min(shift, window);
        double t = total;
        for (size_t j = 0; j < leaving; j++)
            t += finite_or_zero(w[j]);
        total = t;
        if (shift >= window) {
            base = index = word_index;
            std::fill(buf, buf + span, unscored);
            return;
        }
        index = word_index;
        if (index - base + window > span) {
            const size_t staying = window - shift;
            std::copy(buf + (index - base), buf + (index - base) + staying, buf);
            std::fill(buf + staying, buf + span, unscored);
            base = index;
        }
    }

    // The new value wins unless the old one is strictly greater, so a NaN
    // from the matrix replaces and is replaced like any other value. The six
    // positions the suffix leaves uncovered meet minus infinity, which would
    // only turn a NaN there into minus infinity: nothing to do, as both count
    // nothing and both lose to any later value.
    // Two positions at a time: the compiler makes w > d ? w : d one vector
    // maximum, which keeps w where it is strictly greater exactly as the
    // scalar comparison does.
    void merge(bool reverse, const double *dists)
    {
        double *w = window_start();
        if (reverse) {
            for (size_t j = 0; j < ZORVA_SUFFIX_LENGTH; j += 2)
                merge_two(w + j, two_doubles{dists[ZORVA_SUFFIX_LENGTH - 1 - j], dists[ZORVA_SUFFIX_LENGTH - 2 - j]});
        } else {
            for (size_t k = 0; k < ZORVA_SUFFIX_LENGTH; k += 2)
                merge_two(w + suffix_offset + k, two_doubles{dists[k], dists[k + 1]});
        }
    }

    typedef double two_doubles __attribute__((vector_size(2 * sizeof(double))));

    static void merge_two(double *w, two_doubles d)
    {
        two_doubles old;
        std::memcpy(&old, w, sizeof old);
        old = old > d ? old : d;
        std::memcpy(w, &old, sizeof old);
    }
};

// The families hit by one sequence: records in first-hit order, found
// through a dense array indexed by family whose entries are valid only when
// stamped with the current generation, so that starting the next sequence
// clears nothing but the bitmap of families hit. One table serves all
// classifications of a thread.
class family_records {
  public:
    // Forgets every family: the next sequence starts.
    void reset()
    {
        for (size_t r = 0; r < used_; r++)
            hit_[scores_[r].family / 64] = 0;
        used_ = 0;
        first_word_ = hit_.size();
        end_word_ = 0;
        // Only the words set: the bitmap is 8 KiB, a short sequence's
        // families a few of its words.
        for (uint16_t w : wanted_words_)
            wanted_[w] = 0;
        wanted_words_.clear();
        restricted_ = false;
        if (++generation_ == 0) {
            std::fill(slots_.begin(), slots_.end(), slot{0, 0});
            generation_ = 1;
        }
    }

    // As reset, but the next sequence keeps records only for the given
    // families: the neighbours of any other one may be left out.
    void reset_to(std::span<const zorva_protresult> families)
    {
        reset();
        restricted_ = true;
        for (const zorva_protresult &r : families) {
            wanted_[r.family / 64] |= uint64_t{1} << (r.family % 64);
            wanted_words_.push_back(static_cast<uint16_t>(r.family / 64));
        }
    }

    // False for a family whose neighbours add() would ignore.
    bool wanted(zorva_family family) const { return !restricted_ || kept(family); }

    // Whether reset_to was given the family (the same as wanted after it).
    bool kept(zorva_family family) const { return (wanted_[family / 64] >> (family % 64) & 1) != 0; }

    void add(zorva_family family, size_t index, bool reverse, const double *dists)
    {
        slot &s = slots_[family];
        if (s.generation == generation_)
            return scores_[s.record].add(index, reverse, dists);
        if (!wanted(family))
            return;
        // Records of earlier sequences are reused: start overwrites them.
        if (used_ == scores_.size())
            scores_.emplace_back();
        s = {generation_, static_cast<uint16_t>(used_)};
        scores_[used_++].start(family, index, reverse, dists);
        hit_[family / 64] |= uint64_t{1} << (family % 64);
        first_word_ = std::min<size_t>(first_word_, family / 64);
        end_word_ = std::max<size_t>(end_word_, family / 64 + 1);
    }

    bool empty() const { return used_ == 0; }

    // Calls f on every record in ascending family order, read off the bitmap
    // of families hit (cheaper than sorting the records).
    template <typename F> int for_each_ascending(F f) const
    {
        for (size_t w = first_word_; w < end_word_; w++)
            for (uint64_t bits = hit_[w]; bits != 0; bits &= bits - 1) {
                auto family = static_cast<zorva_family>(w * 64 + std::countr_zero(bits));
                if (int rc = f(scores_[slots_[family].record]); rc != 0)
                    return rc;
            }
        return 0;
    }

  private:
    static constexpr size_t families = size_t{1} << (8 * sizeof(zorva_family));

    // Four bytes, so that the table takes 256 KiB of the cache: a sequence
    // has at most one record per family, and the generations wrap around
    // after 65,535 sequences.
    struct slot {
        uint16_t generation;
        uint16_t record;
    };
    static_assert(families - 1 <= UINT16_MAX);

    std::vector<slot> slots_ = std::vector<slot>(families, slot{0, 0});
    uint16_t generation_ = 1;
    std::vector<family_score> scores_;
    size_t used_ = 0; // records of this sequence: the first used_ of scores_
    std::vector<uint64_t> hit_ = std::vector<uint64_t>(families / 64, 0);
    size_t first_word_ = hit_.size(), end_word_ = 0; // the words of hit_ in use
    bool restricted_ = false;                          // by reset_to, to the families of wanted_
    std::vector<uint64_t> wanted_ = std::vector<uint64_t>(families / 64, 0);
    std::vector<uint16_t> wanted_words_; // the words of wanted_ set, repeats and all
};

// A counting sort's buckets for one byte: the count of bucket b at b + 1, in
// as many entries as fill whole vectors of eight.
struct byte_counts {
    static constexpr size_t entries = 264;
    alignas(16) uint16_t at[entries] = {};
};

// Turns byte_counts into each bucket's first place: running sums, eight
// entries at a time, only until they reach n (the total), as no later bucket
// is used.
void sum_until(byte_counts &c, size_t n)
{
    typedef uint16_t lanes __attribute__((vector_size(16)));
    const lanes zero{};
    lanes carry{};
    for (size_t b = 0;; b += 8) {
        lanes v;
        std::memcpy(&v, c.at + b, sizeof v);
        v += __builtin_shufflevector(v, zero, 8, 0, 1, 2, 3, 4, 5, 6);
        v += __builtin_shufflevector(v, zero, 8, 8, 0, 1, 2, 3, 4, 5);
        v += __builtin_shufflevector(v, zero, 8, 8, 8, 8, 0, 1, 2, 3);
        v += carry;
        std::memcpy(c.at + b, &v, sizeof v);
        if (v[7] >= n)
            return;
        carry = __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
    }
}

// The neighbours found for one sequence, scored family by family: kept in
// the order found, sorted by family when the sequence ends (stably, so that
// each family meets its neighbours in that order), and each family's run
// merged in one go into a window that stays in the cache, instead of into
// one of hundreds of records hit at random. A sequence with more neighbours
// than a batch holds moves each full batch, sorted, into the records, and
// is scored from them.
class family_scores {
  public:
    // The matrix that aligns the neighbours, set before the first is added.
    void align_with(const zorva_substmat *m)
    {
        matrix_ = m;
        batch_.make_room();
        sorted_.make_room();
    }

    // Forgets every family: the next sequence starts.
    void reset()
    {
        records_.reset();
        batch_.clear();
        spilled_ = false;
    }

    // As reset, but the next sequence keeps only the given families.
    void reset_to(std::span<const zorva_protresult> families)
    {
        reset();
        records_.reset_to(families);
    }

    // After reset_to, false for a family whose neighbours may be left out.
    bool kept(zorva_family family) const { return records_.kept(family); }

    void add(zorva_family family, size_t index, bool reverse, zorva_substmat_pairs pairs)
    {
        if (batch_.size() == batch_size)
            spill();
        batch_.push({pairs, index, family, reverse});
    }

    bool empty() const { return batch_.empty() && records_.empty(); }

    // Calls f(family, score) for every family hit, in ascending order.
    template <typename F> int for_each_ascending(F f)
    {
        if (spilled_) {
            spill();
            return records_.for_each_ascending([&](const family_score &fs) { return f(fs.family, fs.score()); });
        }
        sort_batch();
        family_score run;
        double dists[ZORVA_SUFFIX_LENGTH];
        for (size_t i = 0, n = batch_.size(); i < n;) {
            const zorva_family family = batch_[i].family;
            double score;
            if (i + 1 == n || batch_[i + 1].family != family) {
                // The score start then score would give a family of one
                // neighbour: its unscored positions add +0, which changes no
                // sum that starts at +0.
                score = zorva_substmat_sum_counted(matrix_, batch_[i].pairs, batch_[i].reverse);
                i++;
            } else {
                align(batch_[i], dists);
                run.start(family, batch_[i].index, batch_[i].reverse, dists);
                for (i++; i < n && batch_[i].family == family; i++) {
                    align(batch_[i], dists);
                    run.add(batch_[i].index, batch_[i].reverse, dists);
                }
                score = run.score();
            }
            if (int rc = f(family, score); rc != 0)
                return rc;
        }
        return 0;
    }

  private:
    // Neighbours per batch: a protein of a few thousand letters fits.
    static constexpr size_t batch_size = 8192;
    static_assert(batch_size <= UINT16_MAX); // counted in byte_counts

    struct neighbour {
        zorva_substmat_pairs pairs;
        size_t index;
        zorva_family family;
        bool reverse;
    };

    // Room for a whole batch, made once: adding a neighbour is a store and a
    // count, with no test for growth.
    class buffer {
      public:
        void make_room()
        {
            if (!at_)
                at_ = std::make_unique_for_overwrite<neighbour[]>(batch_size);
        }
        void push(const neighbour &nb) { at_[size_++] = nb; }
        void clear() { size_ = 0; }
        void resize(size_t n) { size_ = n; }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        neighbour &operator[](size_t i) { return at_[i]; }
        const neighbour &operator[](size_t i) const { return at_[i]; }
        neighbour *begin() { return at_.get(); }
        neighbour *end() { return at_.get() + size_; }
        const neighbour *begin() const { return at_.get(); }
        const neighbour *end() const { return at_.get() + size_; }
        void swap(buffer &other)
        {
            std::swap(at_, other.at_);
            std::swap(size_, other.size_);
        }

      private:
        std::unique_ptr<neighbour[]> at_;
        size_t size_ = 0;
    };

    void align(const neighbour &nb, double *dists) const { zorva_substmat_align_pairs(matrix_, nb.pairs, dists); }

    // The batch into the records, family by family.
    void spill()
    {
        sort_batch();
        double dists[ZORVA_SUFFIX_LENGTH];
        for (const neighbour &nb : batch_) {
            align(nb, dists);
            records_.add(nb.family, nb.index, nb.reverse, dists);
        }
        batch_.clear();
        spilled_ = true;
    }

    // Stable: two passes of a counting sort, low byte of the family first.
    // Each byte's counts are summed only until they reach the batch's size:
    // no neighbour falls in a bucket after that, and on a database of a few
    // thousand families the high bytes end after a few dozen of the 256.
    // A comparison sort of keys takes fewer instructions on a read's few
    // dozen neighbours but more time: its comparisons mispredict.
    void sort_batch()
    {
        static_assert(sizeof(zorva_family) == 2);
        const size_t n = batch_.size();
        if (n < 2)
            return;
        sorted_.resize(n);
        byte_counts low, high;
        for (const neighbour &nb : batch_) {
            low.at[(nb.family & 0xff) + 1]++;
            high.at[(nb.family >> 8) + 1]++;
        }
        // One high byte for all (a database of fewer than 256 families, or
        // a sequence that meets few): the low byte's pass is the whole sort.
        const bool one_high = high.at[(batch_[0].family >> 8) + 1] == n;
        sum_until(low, n);
        for (const neighbour &nb : batch_)
            sorted_[low.at[nb.family & 0xff]++] = nb;
        if (one_high) {
            batch_.swap(sorted_);
            return;
        }
        sum_until(high, n);
        for (const neighbour &nb : sorted_)
            batch_[high.at[nb.family >> 8]++] = nb;
    }

    const zorva_substmat *matrix_ = nullptr;
    family_records records_;
    buffer batch_, sorted_;
    bool spilled_ = false; // some of this sequence's neighbours are in records_
};

struct query_word {
    size_t index;
    zorva_word fwd;
    zorva_word rev;
};

bool holds_words(const zorva_ecurve *ecurve) { return ecurve && ecurve->suffix_count > 0; }

// The lookups of consecutive words are independent: their memory accesses
// are requested ahead so that they overlap, in three steps a few words apart,
// each step reading only what the step before requested. Through the rank
// index: first the word's rank line; then the non-empty prefixes around it;
// last the ends of its suffix range, or the suffixes just below and above
// it. Through the table (of a mapped ecurve): first the word's entry (and the
// entries just below it); then, for a word in a gap (most words: the table
// is sparse), the entries at the gap's two ends, or for a word in a
// non-empty prefix the ends of its suffix range; last, the suffix and family
// just below a gap. Ranked: through the rank index, which the ecurve has.
// All are inlined by force: out of line, the compiler judges a function that
// only prefetches to be pure, and drops the calls.
template <bool Ranked>
[[gnu::always_inline]] inline void prefetch_entry(const zorva_ecurve *ecurve, const zorva_word &word)
{
    if constexpr (Ranked) {
        __builtin_prefetch(&ecurve->ranks->lines[word.prefix / ZORVA_ECURVE_RANK_SPAN]);
        return;
    }
    auto entry = reinterpret_cast<uintptr_t>(&ecurve->prefixes[word.prefix]);
    __builtin_prefetch(reinterpret_cast<const void *>(entry));
    __builtin_prefetch(reinterpret_cast<const void *>(entry - 64));
}

[[gnu::always_inline]] inline void prefetch_range(const zorva_ecurve *ecurve, size_t first, size_t last)
{
    __builtin_prefetch(&ecurve->suffixes[first]);
    if (last != first)
        __builtin_prefetch(&ecurve->suffixes[last]);
    __builtin_prefetch(&ecurve->families[first]);
}

// The rank found here is kept for the later steps and the lookup.
template <bool Ranked>
[[gnu::always_inline]] inline void prefetch_bounds(const zorva_ecurve *ecurve, const zorva_word &word,
                                                   zorva_ecurve_rank &rank)
{
    if constexpr (Ranked) {
        const zorva_ecurve_ranks *ranks = ecurve->ranks;
        // The prefix's own entry and the next, or the two around a gap.
        rank = zorva_ecurve_rank_of(*ranks, word.prefix);
        const auto [k, nonempty] = rank;
        const size_t from = nonempty || k == 0 ? k : k - 1;
        __builtin_prefetch(&ranks->nonempty[from]);
        __builtin_prefetch(&ranks->nonempty[from + 1]);
        return;
    }
    const zorva_ecurve_pfxtable *table = ecurve->prefixes;
    const zorva_ecurve_pfxtable &entry = table[word.prefix];
    if (entry.count == 0) {
        __builtin_prefetch(&table[word.prefix - entry.prev]);
        __builtin_prefetch(&table[word.prefix + entry.next]);
    } else if (entry.count != ZORVA_ECURVE_EDGE) {
        prefetch_range(ecurve, entry.first, size_t{entry.first} + entry.count - 1);
    }
}

template <bool Ranked>
[[gnu::always_inline]] inline void prefetch_neighbours(const zorva_ecurve *ecurve, const zorva_word &word,
                                                       zorva_ecurve_rank rank)
{
    if constexpr (Ranked) {
        const zorva_ecurve_ranks *ranks = ecurve->ranks;
        const auto [k, nonempty] = rank;
        const zorva_ecurve_nonempty *ne = ranks->nonempty;
        if (nonempty)
            prefetch_range(ecurve, ne[k].first, ne[k + 1].first - size_t{1});
        else if (k > 0 && k < ranks->count)
            prefetch_range(ecurve, ne[k].first - size_t{1}, ne[k].first);
        return;
    }
    const zorva_ecurve_pfxtable *table = ecurve->prefixes;
    const zorva_ecurve_pfxtable &entry = table[word.prefix];
    if (entry.count != 0)
        return;
    const zorva_ecurve_pfxtable &below = table[word.prefix - entry.prev];
    if (below.count == 0 || below.count == ZORVA_ECURVE_EDGE)
        return; // a long gap: the lookup walks it
    const size_t lower = size_t{below.first} + below.count - 1;
    prefetch_range(ecurve, lower, std::min(lower + 1, ecurve->suffix_count - 1));
}

// Restricted: the family table was set up by reset_to, and the neighbours
// of the families it leaves out are skipped before they are aligned.
template <bool Restricted = false> class scorer {
  public:
    scorer(const zorva_protclass &pc, family_scores &scores, bool traced = true)
        : pc_(pc), scores_(scores), trace_(traced ? pc.trace.cb : nullptr)
    {
    }

    // Scores one query word against the neighbours found in one ecurve (with
    // the word's rank in its rank index when Ranked).
    // Inlined by force into the word loop: a call's entry and exit cost more
    // than the rest of a word's scoring when its neighbours are left out.
    template <bool Ranked>
    [[gnu::always_inline]] void add_word(const zorva_ecurve *ecurve, const zorva_word &word, zorva_ecurve_rank rank, size_t index,
                  bool reverse)
    {
        zorva_word lower, upper;
        zorva_family lower_family, upper_family;
        if constexpr (Ranked)
            zorva_ecurve_lookup_ranked(ecurve, &word, rank, &lower, &lower_family, &upper, &upper_family);
        else
            zorva_ecurve_lookup(ecurve, &word, &lower, &lower_family, &upper, &upper_family);
        const zorva_substmat_rows rows = zorva_substmat_query_rows(pc_.substmat, word.suffix);
        add_neighbour(rows, lower, lower_family, index, reverse);
        if (lower.prefix != upper.prefix || lower.suffix != upper.suffix)
            add_neighbour(rows, upper, upper_family, index, reverse);
    }

    family_scores &scores() { return scores_; }

  private:
    [[gnu::always_inline]] void add_neighbour(const zorva_substmat_rows &rows, const zorva_word &neighbour, zorva_family family,
                       size_t index, bool reverse)
    {
        if constexpr (Restricted)
            if (!scores_.kept(family))
                return;
        const zorva_substmat_pairs pairs = zorva_substmat_pair_up(rows, neighbour.suffix);
        if (trace_) {
            double dists[ZORVA_SUFFIX_LENGTH];
            zorva_substmat_align_pairs(pc_.substmat, pairs, dists);
            trace_(&neighbour, family, index, reverse, dists, pc_.trace.cb_arg);
        }
        scores_.add(family, index, reverse, pairs);
    }

    const zorva_protclass &pc_;
    family_scores &scores_;
    zorva_protclass_trace_cb *trace_;
};

// How many words apart the three steps of requesting a lookup's memory run,
// and how far behind the last of them the word is scored.
constexpr size_t prefetch_step = 4;
constexpr size_t score_lag = 3 * prefetch_step;
// The ranks found for the words between the second step and the scoring.
constexpr size_t rank_ring = 16;
static_assert(rank_ring > 2 * prefetch_step && (rank_ring & (rank_ring - 1)) == 0);

// Scores a block of words. The block may hold the words of several
// sequences: ends lists, in ascending order, the positions in the block
// where one ends, and finish(), which must reset the family table, is called
// at each of them before the next sequence's first word is scored. The
// lookups run on across those ends. 0, or the first failure of finish().
template <bool Ranked, typename Scorer, typename Finish>
int scores_compute(const zorva_ecurve *fwd, const zorva_ecurve *rev, const std::vector<query_word> &words,
                   const std::vector<size_t> &ends, Scorer &sc, Finish finish)
{
    const size_t n = words.size();
    size_t e = 0; // the next end
    struct word_ranks {
        zorva_ecurve_rank fwd, rev;
    };
    std::array<word_ranks, rank_ring> ranks{};
    // Step i requests the first step's memory for word i, the second's for
    // word i - 4 and the third's for word i - 8, and scores word i - 12.
    for (size_t i = 0; i < n + score_lag; i++) {
        if (i < n) {
            if (fwd)
                prefetch_entry<Ranked>(fwd, words[i].fwd);
            if (rev)
                prefetch_entry<Ranked>(rev, words[i].rev);
        }
        if (size_t j = i - prefetch_step; i >= prefetch_step && j < n) {
            if (fwd)
                prefetch_bounds<Ranked>(fwd, words[j].fwd, ranks[j % rank_ring].fwd);
            if (rev)
                prefetch_bounds<Ranked>(rev, words[j].rev, ranks[j % rank_ring].rev);
        }
        if (size_t j = i - 2 * prefetch_step; i >= 2 * prefetch_step && j < n) {
            if (fwd)
                prefetch_neighbours<Ranked>(fwd, words[j].fwd, ranks[j % rank_ring].fwd);
            if (rev)
                prefetch_neighbours<Ranked>(rev, words[j].rev, ranks[j % rank_ring].rev);
        }
        if (i >= score_lag) {
            const size_t j = i - score_lag;
            for (; e < ends.size() && ends[e] == j; e++)
                if (int rc = finish(); rc != 0)
                    return rc;
            const query_word &w = words[j];
            if (fwd)
                sc.template add_word<Ranked>(fwd, w.fwd, ranks[j % rank_ring].fwd, w.index, false);
            if (rev)
                sc.template add_word<Ranked>(rev, w.rev, ranks[j % rank_ring].rev, w.index, true);
        }
    }
    for (; e < ends.size(); e++)
        if (int rc = finish(); rc != 0)
            return rc;
    return 0;
}

// Through the rank indexes when every ecurve with words has one (loaded
// ones), else through the tables, which every ecurve keeps.
template <typename Scorer, typename Finish>
int scores_compute(const zorva_protclass &pc, const std::vector<query_word> &words,
                   const std::vector<size_t> &ends, Scorer &sc, Finish finish)
{
    const zorva_ecurve *fwd = holds_words(pc.fwd) ? pc.fwd : nullptr;
    const zorva_ecurve *rev = holds_words(pc.rev) ? pc.rev : nullptr;
    if ((!fwd || fwd->ranks) && (!rev || rev->ranks))
        return scores_compute<true>(fwd, rev, words, ends, sc, finish);
    return scores_compute<false>(fwd, rev, words, ends, sc, finish);
}

int emit(const zorva_protclass &pc, const zorva_protresult &r, bool &have_best, double &best, zorva_list *results)
{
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
}

// The filter's decisions on one sequence's families. The library's own
// threshold filter looks at the length alone, so its bound is read once per
// sequence rather than in a call per family.
class sequence_filter {
  public:
    sequence_filter(const zorva_protclass &pc, const char *seq, size_t len)
        : pc_(pc), seq_(seq), len_(len), by_length_(pc.filter == zorva_protfilter_threshold)
    {
        if (by_length_)
            bound_ = zorva_protthreshold_of(static_cast<const zorva_matrix *>(pc.filter_arg), len);
    }

    bool keeps(zorva_family family, double score) const
    {
        if (by_length_)
            return bound_.keeps(score);
        return !pc_.filter || pc_.filter(seq_, len_, family, score, pc_.filter_arg);
    }

  private:
    const zorva_protclass &pc_;
    const char *seq_;
    size_t len_;
    bool by_length_;
    zorva_protthreshold bound_{};
};

int scores_finalize(const zorva_protclass &pc, const char *seq, family_scores &scores, zorva_list *results)
{
    const sequence_filter filter(pc, seq, std::strlen(seq));
    double best = 0.0;
    bool have_best = false;
    return scores.for_each_ascending([&](zorva_family family, double score) {
        if (!filter.keeps(family, score))
            return 0;
        return emit(pc, zorva_protresult{family, score}, have_best, best, results);
    });
}

// Words in a block: enough for the lookups' memory requests to run well
// ahead, few enough to stay in the cache.
constexpr size_t word_block = 4096;

// Reads the words of sequences 0 to count - 1, letters(i) giving those of
// sequence i as they are read (null after a failure, "" for a sequence left
// unread), a block at a time, and scores them in one stream with
// scores_compute: finish() is called at the end of each sequence, in order.
// Words are scored as they come: a long protein costs its families'
// records, not 40 bytes per letter. 0, -1, or the first failure of finish().
template <typename Letters, typename Scorer, typename Finish>
int score_words(const zorva_protclass &pc, size_t count, Letters letters, std::vector<query_word> &words,
                std::vector<size_t> &ends, Scorer &sc, Finish finish)
{
    const zorva_ecurve *words_from = pc.fwd ? pc.fwd : pc.rev;
    // Of the sequence being read: a plain value, nothing to allocate.
    zorva_worditer iter{};
    bool reading = false;
    size_t started = 0; // sequences whose words are being or were read
    auto put = [&words](size_t index, const zorva_word &fwd, const zorva_word &rev) {
        words.push_back({index, fwd, rev});
    };
    do {
        words.clear();
        ends.clear();
        while (words.size() < word_block) {
            if (!reading) {
                if (started == count)
                    break;
                const char *s = letters(started++);
                if (!s)
                    return -1;
                if (*s == '\0') { // no words to read
                    ends.push_back(words.size());
                    continue;
                }
                iter = {s, 0, zorva_ecurve_alphabet(words_from), {}, {}};
                reading = true;
            }
            const size_t room = word_block - words.size();
            if (zorva_worditer_take(&iter, room, put) < room) {
                reading = false;
                ends.push_back(words.size());
            }
        }
        if (int rc = scores_compute(pc, words, ends, sc, finish); rc != 0)
            return rc;
    } while (reading || started < count);
    return 0;
}

// The shuffle control's own buffers. Its copies are scored apart from the
// stream of the sequences classified, and those of several sequences
// together: each sequence is queued as its raw scores come out, and the
// queue's copies are then scored in one stream of their own, so that the
// lookups of one copy's words overlap those of the copy before; each copy
// is scored for its own sequence's passed families only.
struct control_scratch {
    struct queued {
        const char *seq; // as given, for the filter
        size_t len;
        size_t passed_end; // its families are passed from the previous one's passed_end on
        size_t copy;       // where its copy starts in copies, or no_copy
    };
    static constexpr size_t no_copy = SIZE_MAX;

    std::vector<queued> queue;
    std::vector<zorva_protresult> passed; // the queued sequences' in turn, each ascending, with raw scores
    std::vector<double> copy_scores;      // one per entry of passed, 0 where the copy hit no neighbour
    std::string copies;                   // each followed by its NUL
    std::vector<query_word> words;
    std::vector<size_t> ends;
    family_scores scores;
    std::vector<size_t> order; // zorva_protclass_score_families's families by family

    void clear()
    {
        queue.clear();
        passed.clear();
        copies.clear();
    }

    size_t passed_begin(size_t k) const { return k == 0 ? 0 : queue[k - 1].passed_end; }

    std::span<const zorva_protresult> passed_of(size_t k) const
    {
        return std::span(passed).subspan(passed_begin(k), queue[k].passed_end - passed_begin(k));
    }

    // Queues seq with the families added to passed since the last one: its
    // copy, shuffled when asked, is to be scored for them.
    void add(const char *seq, size_t len, bool shuffle)
    {
        size_t at = no_copy;
        if (passed.size() > (queue.empty() ? 0 : queue.back().passed_end)) {
            at = copies.size();
            copies.append(seq, len);
            copies.push_back('\0');
            if (shuffle)
                zorva_protclass_shuffle(copies.data() + at, len);
        }
        queue.push_back({seq, len, passed.size(), at});
    }
};

// Letters copied into the queue past which its sequences are controlled
// before more are read: a call of many proteins holds a few blocks' worth,
// not a copy of all.
constexpr size_t control_letters = 4 * word_block;

// What one classification needs besides its result: kept per thread and
// reused, so that a sequence allocates nothing once the thread has seen one
// as long and as rich in families.
struct scratch {
    std::string masked;
    std::vector<query_word> words;
    std::vector<size_t> ends;
    family_scores scores;
    std::unique_ptr<control_scratch> control; // made on first use
    bool busy = false;
};

// The shuffle's generator is seeded from the sequence's own letters, so a
// sequence always meets the same shuffle, whatever the thread or the order.
uint64_t content_seed(const char *s, size_t len)
{
    uint64_t h = 0xcbf29ce484222325u; // FNV-1a
    for (size_t i = 0; i < len; i++)
        h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3u;
    return h;
}

uint64_t splitmix64(uint64_t &state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// Scores the queued copies (masked first with a masker: all of them are
// known before any is read) untraced, each for its own sequence's passed
// families, into c.copy_scores, and calls out(k) for each queued sequence k
// in order once its copy is scored; then empties the queue. 0, -1, or the
// first failure of out().
template <typename Out> int control_run(const zorva_protclass &pc, control_scratch &c, Out out)
{
    const size_t n = c.queue.size();
    if (n == 0)
        return 0;
    if (pc.masker)
        for (const control_scratch::queued &q : c.queue)
            if (q.copy != control_scratch::no_copy &&
                zorva_masker_mask(pc.masker, c.copies.data() + q.copy, q.len) == static_cast<size_t>(-1))
                return -1;
    c.copy_scores.assign(c.passed.size(), 0.0);
    c.scores.align_with(pc.substmat);
    c.scores.reset_to(c.passed_of(0));
    scorer<true> sc(pc, c.scores, false);
    size_t k = 0; // the queued sequence being scored
    auto finish = [&]() -> int {
        if (!c.scores.empty()) {
            // The families hit are among those passed: both run in
            // ascending order.
            size_t i = c.passed_begin(k);
            const size_t end = c.queue[k].passed_end;
            c.scores.for_each_ascending([&](zorva_family family, double score) {
                while (i < end && c.passed[i].family < family)
                    i++;
                for (; i < end && c.passed[i].family == family; i++)
                    c.copy_scores[i] = score;
                return 0;
            });
        }
        if (int rc = out(k); rc != 0)
            return rc;
        if (++k < n)
            c.scores.reset_to(c.passed_of(k));
        return 0;
    };
    auto letters = [&](size_t i) {
        const size_t at = c.queue[i].copy;
        return at == control_scratch::no_copy ? "" : c.copies.data() + at;
    };
    const int rc = score_words(pc, n, letters, c.words, c.ends, sc, finish);
    c.clear();
    return rc;
}

// The shuffle control: each family that passes the filter is scored again
// against a shuffle of the sequence. A family that a sequence of the same
// letters in random order reaches as well owes its score to the composition
// (hydrophobic helices, biased or repeated letters), not to homology. Its
// score becomes the difference, which must pass the filter in turn.
//
// Queues seq with its families that pass the filter on their raw scores
// (those in scores, which stay) and its shuffle, when any passed.
void control_queue(const zorva_protclass &pc, const char *seq, family_scores &scores, control_scratch &c)
{
    const size_t len = std::strlen(seq);
    if (!scores.empty()) {
        const sequence_filter filter(pc, seq, len);
        scores.for_each_ascending([&](zorva_family family, double score) {
            if (filter.keeps(family, score))
                c.passed.push_back({family, score});
            return 0;
        });
    }
    c.add(seq, len, true);
}

// Queued sequence k's results: the families whose controlled score passes
// the filter in turn.
int control_results(const zorva_protclass &pc, const control_scratch &c, size_t k, zorva_list *results)
{
    const control_scratch::queued &q = c.queue[k];
    if (c.passed_begin(k) == q.passed_end)
        return 0;
    const sequence_filter filter(pc, q.seq, q.len);
    double best = 0.0;
    bool have_best = false;
    for (size_t i = c.passed_begin(k); i < q.passed_end; i++) {
        zorva_protresult r = c.passed[i];
        r.score = zorva_protclass_controlled_score(r.score, c.copy_scores[i]);
        if (!filter.keeps(r.family, r.score))
            continue;
        if (int rc = emit(pc, r, have_best, best, results); rc != 0)
            return rc;
    }
    return 0;
}

// Classifies the sequences in turn into results, which is emptied for each,
// and hands each one's results to done (when not null). Their words are
// looked up in one stream, so that the lookups of one sequence's first
// words overlap those of the sequence before. Under the shuffle control the
// sequences' shuffles are scored after them, in a stream of their own (see
// control_scratch), so the filter meets a sequence's raw scores, then its
// controlled ones, but the raw scores of the sequences after it in between;
// done still follows each sequence's results in order.
int classify_with(const zorva_protclass &pc, std::span<const char *const> seqs, zorva_list *results,
                  zorva_protclass_done *done, void *done_arg, scratch &mine)
{
    mine.scores.align_with(pc.substmat);
    mine.scores.reset();
    scorer<> sc(pc, mine.scores);
    size_t finished = 0; // sequences whose results are out
    auto hand_out = [&]() -> int {
        if (done)
            if (int rc = done(finished, results, done_arg); rc != 0)
                return rc;
        finished++;
        return 0;
    };
    control_scratch *c = nullptr;
    if (pc.shuffle_control) {
        if (!mine.control)
            mine.control = std::make_unique<control_scratch>();
        c = mine.control.get();
        c->clear();
    }
    // The queue's sequences come after those whose results are out.
    auto run_control = [&]() -> int {
        return control_run(pc, *c, [&](size_t k) -> int {
            zorva_list_clear(results);
            if (int rc = control_results(pc, *c, k, results); rc != 0)
                return rc;
            return hand_out();
        });
    };
    size_t read = 0; // sequences whose raw scores are out
    auto finish = [&]() -> int {
        const char *seq = seqs[read++];
        if (c) {
            control_queue(pc, seq, sc.scores(), *c);
            if (!sc.scores().empty())
                mine.scores.reset();
            return c->copies.size() >= control_letters ? run_control() : 0;
        }
        zorva_list_clear(results);
        if (!sc.scores().empty()) {
            if (int rc = scores_finalize(pc, seq, sc.scores(), results); rc != 0)
                return rc;
            mine.scores.reset();
        }
        return hand_out();
    };
    // Words are read from a masked copy; the filter still sees the sequence
    // as given, at its full length.
    auto letters = [&](size_t i) -> const char * {
        if (!pc.masker)
            return seqs[i];
        mine.masked.assign(seqs[i]);
        if (zorva_masker_mask(pc.masker, mine.masked.data(), mine.masked.size()) == static_cast<size_t>(-1))
            return nullptr;
        return mine.masked.c_str();
    };
    if (int rc = score_words(pc, seqs.size(), letters, mine.words, mine.ends, sc, finish); rc != 0)
        return rc;
    return c ? run_control() : 0;
}

int classify(const zorva_protclass &pc, std::span<const char *const> seqs, zorva_list *results,
             zorva_protclass_done *done, void *done_arg)
{
    thread_local scratch mine;
    // A filter or trace callback that classifies in turn gets scratch of its own.
    if (mine.busy) {
        scratch nested;
        return classify_with(pc, seqs, results, done, done_arg, nested);
    }
    mine.busy = true;
    struct release {
        bool &busy;
        ~release() { busy = false; }
    } release_on_return{mine.busy};
    return classify_with(pc, seqs, results, done, done_arg, mine);
}

// Creates the result list or empties the caller's.
int prepare_results(zorva_list **results)
{
    if (!*results) {
        *results = zorva_list_create(sizeof(zorva_protresult));
        return *results ? 0 : -1;
    }
    zorva_list_clear(*results);
    return 0;
}

} // namespace

zorva_protclass *zorva_protclass_create(zorva_protclass_mode mode, const zorva_ecurve *fwd, const zorva_ecurve *rev,
                                        const zorva_substmat *substmat, zorva_protfilter *filter, void *filter_arg)
{
    if (!fwd && !rev) {
        zorva_errorf(ZORVA_EINVAL, "protein classifier requires at least one ecurve");
        return nullptr;
    }
    auto *pc = new (std::nothrow) zorva_protclass{mode, substmat, fwd, rev, filter, filter_arg, {nullptr, nullptr}, nullptr, false};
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

void zorva_protclass_set_masker(zorva_protclass *pc, const zorva_masker *masker) { pc->masker = masker; }

void zorva_protclass_set_shuffle_control(zorva_protclass *pc, bool on) { pc->shuffle_control = on; }

double zorva_protclass_controlled_score(double raw, double shuffled) { return raw - std::max(0.0, shuffled); }

void zorva_protclass_shuffle(char *seq, size_t len)
{
    uint64_t state = content_seed(seq, len);
    // Fisher-Yates; the multiply-shift maps 64 random bits onto 0..i.
    for (size_t i = len; i > 1; --i) {
        const auto j = static_cast<size_t>((static_cast<unsigned __int128>(splitmix64(state)) * i) >> 64);
        std::swap(seq[i - 1], seq[j]);
    }
}

namespace {

// zorva_protclass_score_families with the thread's scratch, kept out of line
// and unspecialised: with the thread_local's address folded in, the shared
// library looked it up (a call each time) at every use, 1,200 per call.
[[gnu::noipa]] int score_families_with(control_scratch &c, const zorva_protclass &pc, const char *seq,
                                       const zorva_family *families, size_t count, double *scores)
{
    c.clear();
    // Asked in ascending order (as a classification lists them), the
    // families are scored as they are; otherwise in an order sorted by
    // family, and the scores put back.
    c.order.resize(count);
    for (size_t i = 0; i < count; i++)
        c.order[i] = i;
    if (!std::is_sorted(families, families + count))
        std::stable_sort(c.order.begin(), c.order.end(),
                         [&](size_t a, size_t b) { return families[a] < families[b]; });
    for (size_t i : c.order)
        c.passed.push_back({families[i], 0.0});
    c.add(seq, std::strlen(seq), false);
    return control_run(pc, c, [&](size_t) {
        for (size_t i = 0; i < count; i++)
            scores[c.order[i]] = c.copy_scores[i];
        return 0;
    });
}

} // namespace

int zorva_protclass_score_families(const zorva_protclass *pc, const char *seq, const zorva_family *families,
                                   size_t count, double *scores)
{
    try {
        // The classifier's own shuffle control keeps its scratch elsewhere:
        // this may be called from its filter or trace.
        thread_local control_scratch c;
        return score_families_with(c, *pc, seq, families, count, scores);
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

int zorva_protclass_classify(const zorva_protclass *pc, const char *seq, zorva_list **results)
{
    if (prepare_results(results) != 0)
        return -1;
    try {
        return classify(*pc, std::span<const char *const>(&seq, 1), *results, nullptr, nullptr);
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

int zorva_protclass_classify_each(const zorva_protclass *pc, std::span<const char *const> seqs,
                                  zorva_list **results, zorva_protclass_done *done, void *done_arg)
{
    if (prepare_results(results) != 0)
        return -1;
    try {
        return classify(*pc, seqs, *results, done, done_arg);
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
