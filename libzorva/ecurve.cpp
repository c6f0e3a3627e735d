#include "ecurve.h"

#include "ecurve_internal.h"
#include "error.h"
#include "list_internal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

static_assert(sizeof(struct zorva_ecurve_pfxtable) == 6, "prefix table entries are packed");
static_assert(sizeof(struct zorva_ecurve_pfxtable) * ZORVA_PREFIX_COUNT == 384000000u);
static_assert(sizeof(struct zorva_ecurve_rank_line) == 64, "a rank line is one cache line");

namespace {

using pfxtable = struct zorva_ecurve_pfxtable;

constexpr size_t initial_alloc = 65536;
constexpr size_t huge_page = size_t{2} << 20;

pfxtab_neigh neigh_dist(zorva_prefix a, zorva_prefix b)
{
    const zorva_prefix d = a > b ? a - b : b - a;
    return static_cast<pfxtab_neigh>(std::min<zorva_prefix>(d, ZORVA_ECURVE_MAX_DIST));
}

bool is_nonempty(pfxtab_count count)
{
    return count != 0 && count != ZORVA_ECURVE_EDGE;
}

// The table (and a loaded ecurve's arrays) take hundreds of megabytes read at
// random: huge pages spare the lookups most of their TLB misses.
void *alloc_huge(size_t bytes)
{
    const size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void *p = std::aligned_alloc(huge_page, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void advise_huge(void *p, size_t bytes)
{
    // Only whole huge pages inside the block can be backed by one.
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (begin + huge_page - 1) / huge_page * huge_page;
    const uintptr_t to = (begin + bytes) / huge_page * huge_page;
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

// Letters of a suffix in two sets of six lanes, each lane a letter with the
// five bits above it free: adding 12 carries into those bits exactly for the
// letters 20 to 31.
constexpr uint64_t even_letters = 0x007c1f07c1f07c1fULL; // bits 0-4, 10-14, ... 50-54
constexpr uint64_t lane_ones = even_letters / 31;          // bit 0 of each lane
constexpr uint64_t letter_carry = lane_ones * 12;
constexpr uint64_t carry_bits = lane_ones * 32;

bool letters_valid(zorva_suffix s)
{
    const uint64_t even = s & even_letters, odd = (s >> ZORVA_AMINO_BITS) & even_letters;
    return ((even + letter_carry) & carry_bits) == 0 && ((odd + letter_carry) & carry_bits) == 0 &&
           (s >> (ZORVA_SUFFIX_LENGTH * ZORVA_AMINO_BITS)) == 0;
}

// A non-empty neighbour prefix, or none (the entry is then an edge entry).
constexpr int64_t no_prefix = -1;

// The empty entry building writes at p between the non-empty prefixes lower
// and upper, either of which may be missing.
pfxtable empty_entry(zorva_prefix p, int64_t lower, int64_t upper)
{
    pfxtable e;
    e.prev = lower == no_prefix ? 0 : neigh_dist(p, static_cast<zorva_prefix>(lower));
    e.next = upper == no_prefix ? 0 : neigh_dist(p, static_cast<zorva_prefix>(upper));
    e.count = lower == no_prefix || upper == no_prefix ? ZORVA_ECURVE_EDGE : 0;
    return e;
}

void fill_empty(pfxtable *table, zorva_prefix from, zorva_prefix to, int64_t lower, int64_t upper)
{
    for (zorva_prefix p = from; p < to; p++)
        table[p] = empty_entry(p, lower, upper);
}

// Entries of a table held at `at` from entry `from` on: the table itself
// (from 0), or a stretch of it read elsewhere.
struct entries {
    const pfxtable *at;
    zorva_prefix from = 0;
    const pfxtable &operator[](zorva_prefix p) const { return at[p - from]; }
    const pfxtable *ptr(zorva_prefix p) const { return at + (p - from); }
};

// An entry's six bytes as a number: prev (or the low half of first), next
// (or the high half), count.
uint64_t entry_bits(const unsigned char *at)
{
    uint32_t low;
    uint16_t count;
    std::memcpy(&low, at, sizeof low);
    std::memcpy(&count, at + sizeof low, sizeof count);
    return low | uint64_t{count} << 32;
}

// Whether entries [from, to) are, as numbers, want, want + step, ... Every
// entry of the table passes here once per load: eight bytes are read at a
// time where the entry after is in the range too.
bool entries_follow(entries table, zorva_prefix from, zorva_prefix to, uint64_t want, uint64_t step)
{
    if (from == to)
        return true;
    constexpr uint64_t entry_mask = (uint64_t{1} << 48) - 1;
    const auto *at = reinterpret_cast<const unsigned char *>(table.ptr(from));
    uint64_t wrong = 0;
    for (zorva_prefix p = from; p + 1 < to; p++, at += sizeof(pfxtable)) {
        uint64_t got;
        std::memcpy(&got, at, sizeof got);
        wrong |= (got ^ want) & entry_mask;
        want += step;
    }
    return (wrong | (entry_bits(at) ^ want)) == 0;
}

// Whether entries [from, to) are what building writes between the non-empty
// prefixes lower < from and upper >= to, either of which may be missing. The
// range is cut where a distance reaches or leaves its cap, so that in each
// piece every distance either stays or moves by one per entry.
bool empty_valid(entries table, zorva_prefix from, zorva_prefix to, int64_t lower, int64_t upper)
{
    constexpr int64_t cap = ZORVA_ECURVE_MAX_DIST;
    const bool has_lower = lower != no_prefix, has_upper = upper != no_prefix;
    const uint64_t count = has_lower && has_upper ? 0 : ZORVA_ECURVE_EDGE;
    // prev stays at the cap from prev_capped on; next leaves it at next_falls.
    const int64_t prev_capped = has_lower ? lower + cap : INT64_MAX;
    const int64_t next_falls = has_upper ? upper - cap + 1 : INT64_MAX;
    for (int64_t a = from; a < to;) {
        int64_t b = to;
        for (const int64_t cut : {prev_capped, next_falls})
            if (cut > a && cut < b)
                b = cut;
        const uint64_t prev = has_lower ? std::min(a - lower, cap) : 0;
        const uint64_t next = has_upper ? std::min(upper - a, cap) : 0;
        const uint64_t prev_step = has_lower && a < prev_capped ? 1 : 0;
        // next falls by one: minus 1 << 16, modulo 2^64.
        const uint64_t next_step = has_upper && a >= next_falls ? ~uint64_t{0xffff} : 0;
        if (!entries_follow(table, static_cast<zorva_prefix>(a), static_cast<zorva_prefix>(b),
                            prev | next << 16 | count << 32, prev_step + next_step))
            return false;
        a = b;
    }
    return true;
}

int ecurve_realloc(zorva_ecurve *ecurve, size_t needed)
{
    size_t alloc = ecurve->suffix_alloc ? ecurve->suffix_alloc : initial_alloc;
    // The room always exceeds the count, as the growth trigger expects.
    while (alloc <= needed)
        alloc *= 2;
    auto *suffixes = static_cast<zorva_suffix *>(
        std::realloc(ecurve->suffixes, alloc * sizeof *ecurve->suffixes));
    if (!suffixes)
        return zorva_error(ZORVA_ENOMEM);
    ecurve->suffixes = suffixes;
    auto *families = static_cast<zorva_family *>(
        std::realloc(ecurve->families, alloc * sizeof *ecurve->families));
    if (!families)
        return zorva_error(ZORVA_ENOMEM);
    ecurve->families = families;
    ecurve->suffix_alloc = alloc;
    return 0;
}

// Follows the stored distances from entry p while the entries are of the
// given empty kind; the table guarantees a non-empty prefix at the end.
zorva_prefix walk_down(const pfxtable *table, zorva_prefix p, pfxtab_count kind)
{
    do
        p -= table[p].prev;
    while (table[p].count == kind);
    return p;
}

zorva_prefix walk_up(const pfxtable *table, zorva_prefix p, pfxtab_count kind)
{
    do
        p += table[p].next;
    while (table[p].count == kind);
    return p;
}

// The nearest non-empty prefix below the empty entry p, through the gap
// index when the distance is capped: the neighbour then lies exactly one hop
// away or before p's span. The entry must have a neighbour below.
zorva_prefix nearest_below(const pfxtable *table, const zorva_ecurve_gaps *gaps, zorva_prefix p,
                           pfxtab_count kind)
{
    if (!gaps || table[p].prev < ZORVA_ECURVE_MAX_DIST)
        return walk_down(table, p, kind);
    const zorva_prefix hop = p - ZORVA_ECURVE_MAX_DIST;
    return is_nonempty(table[hop].count) ? hop : gaps->below[p / ZORVA_ECURVE_GAP_SPAN];
}

zorva_prefix nearest_above(const pfxtable *table, const zorva_ecurve_gaps *gaps, zorva_prefix p,
                           pfxtab_count kind)
{
    if (!gaps || table[p].next < ZORVA_ECURVE_MAX_DIST)
        return walk_up(table, p, kind);
    const zorva_prefix hop = p + ZORVA_ECURVE_MAX_DIST;
    return is_nonempty(table[hop].count) ? hop : gaps->above[p / ZORVA_ECURVE_GAP_SPAN];
}

struct neighbours {
    size_t lower, upper; // indexes into the arrays
    int result;
};

// Binary search among one prefix's suffixes; a suffix met at mid is the match.
[[gnu::always_inline]] inline neighbours suffix_lookup(const zorva_suffix *suffixes, size_t first,
                                                      pfxtab_count count, zorva_suffix s)
{
    const zorva_suffix *range = suffixes + first;
    const size_t last = count - 1u;
    if (s < range[0])
        return {first, first, ZORVA_ECURVE_INEXACT};
    if (s > range[last])
        return {first + last, first + last, ZORVA_ECURVE_INEXACT};
    size_t lo = 0, hi = last;
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (range[mid] == s)
            return {first + mid, first + mid, ZORVA_ECURVE_EXACT};
        if (range[mid] < s)
            lo = mid;
        else
            hi = mid;
    }
    if (range[lo] == s)
        return {first + lo, first + lo, ZORVA_ECURVE_EXACT};
    if (range[hi] == s)
        return {first + hi, first + hi, ZORVA_ECURVE_EXACT};
    return {first + lo, first + hi, ZORVA_ECURVE_INEXACT};
}

// The lookup through the table (of a mapped ecurve); the neighbours'
// prefixes go to lower_pfx and upper_pfx, which start as the word's.
[[gnu::always_inline]] inline neighbours table_lookup(const zorva_ecurve *ecurve, const zorva_word *word,
                                                     zorva_prefix &lower_pfx, zorva_prefix &upper_pfx)
{
    const pfxtable *table = ecurve->prefixes;
    const zorva_ecurve_gaps *gaps = ecurve->gaps;
    const zorva_prefix p = word->prefix;
    const pfxtab_count count = table[p].count;
    if (count == 0) {
        lower_pfx = nearest_below(table, gaps, p, 0);
        upper_pfx = nearest_above(table, gaps, p, 0);
        const size_t lower = size_t{table[lower_pfx].first} + table[lower_pfx].count - 1;
        return {lower, lower + 1, ZORVA_ECURVE_INEXACT};
    }
    if (count == ZORVA_ECURVE_EDGE) {
        if (table[p].prev == 0) {
            lower_pfx = upper_pfx = nearest_above(table, gaps, p, ZORVA_ECURVE_EDGE);
            return {0, 0, ZORVA_ECURVE_OOB};
        }
        lower_pfx = upper_pfx = nearest_below(table, gaps, p, ZORVA_ECURVE_EDGE);
        const size_t last = ecurve->suffix_count - 1;
        return {last, last, ZORVA_ECURVE_OOB};
    }
    return suffix_lookup(ecurve->suffixes, table[p].first, count, word->suffix);
}

void free_ranks(zorva_ecurve_ranks *ranks)
{
    if (!ranks)
        return;
    std::free(ranks->lines);
    std::free(ranks->nonempty);
    std::free(ranks);
}

zorva_ecurve *create(const char *alphabet, bool table)
{
    zorva_ecurve_ptr ecurve(static_cast<zorva_ecurve *>(std::calloc(1, sizeof(zorva_ecurve))));
    if (!ecurve) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    ecurve->mmap_fd = -1;
    ecurve->alphabet = zorva_alphabet_create(alphabet);
    if (!ecurve->alphabet)
        return nullptr;
    if (table) {
        ecurve->prefixes = static_cast<pfxtable *>(alloc_huge(ZORVA_PREFIX_COUNT * sizeof(pfxtable)));
        if (!ecurve->prefixes) {
            zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
    }
    return ecurve.release();
}

} // namespace

zorva_ecurve *zorva_ecurve_create_untabled(const char *alphabet)
{
    return create(alphabet, false);
}

void zorva_ecurve_entries(const zorva_ecurve *ecurve, zorva_prefix from, zorva_prefix to, pfxtable *out)
{
    if (ecurve->prefixes) {
        std::memcpy(out, ecurve->prefixes + from, size_t{to - from} * sizeof(pfxtable));
        return;
    }
    if (!ecurve->ranks) { // no words
        for (zorva_prefix p = from; p < to; p++)
            out[p - from] = empty_entry(p, no_prefix, no_prefix);
        return;
    }
    // The runs between the non-empty prefixes; the entry after the last
    // (prefix ZORVA_PREFIX_COUNT) ends the final one.
    const zorva_ecurve_ranks &ranks = *ecurve->ranks;
    const zorva_ecurve_nonempty *ne = ranks.nonempty;
    size_t k = std::lower_bound(ne, ne + ranks.count, from,
                                [](const zorva_ecurve_nonempty &e, zorva_prefix p) { return e.prefix < p; }) -
               ne;
    for (zorva_prefix p = from; p < to; k++) {
        const int64_t lower = k > 0 ? int64_t{ne[k - 1].prefix} : no_prefix;
        const int64_t upper = k < ranks.count ? int64_t{ne[k].prefix} : no_prefix;
        const zorva_prefix run_end = std::min(ne[k].prefix, to);
        for (; p < run_end; p++)
            out[p - from] = empty_entry(p, lower, upper);
        if (p == to)
            break;
        out[p - from].first = ne[k].first;
        out[p - from].count = static_cast<pfxtab_count>(ne[k + 1].first - ne[k].first);
        p++;
    }
}

zorva_ecurve *zorva_ecurve_create(const char *alphabet, size_t suffix_count)
{
    if (suffix_count > ZORVA_ECURVE_MAX_SUFFIXES) {
        zorva_errorf(ZORVA_EINVAL, "too many suffixes");
        return nullptr;
    }
    zorva_ecurve_ptr ecurve(create(alphabet, true));
    if (!ecurve)
        return nullptr;
    if (suffix_count > 0) {
        ecurve->suffixes =
            static_cast<zorva_suffix *>(alloc_huge(suffix_count * sizeof(zorva_suffix)));
        ecurve->families =
            static_cast<zorva_family *>(alloc_huge(suffix_count * sizeof(zorva_family)));
        if (!ecurve->suffixes || !ecurve->families) {
            zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
    }
    ecurve->suffix_count = suffix_count;
    return ecurve.release();
}

void zorva_ecurve_destroy(zorva_ecurve *ecurve)
{
    if (!ecurve)
        return;
    zorva_alphabet_destroy(ecurve->alphabet);
    std::free(ecurve->gaps);
    free_ranks(ecurve->ranks);
    // A mapped ecurve's table and families lie in the mapping; its suffixes
    // are its own.
    if (ecurve->mmap_fd >= 0) {
        munmap(ecurve->mmap_ptr, ecurve->mmap_size);
        close(ecurve->mmap_fd);
    } else {
        std::free(ecurve->prefixes);
        std::free(ecurve->families);
    }
    std::free(ecurve->suffixes);
    std::free(ecurve);
}

int zorva_ecurve_add_prefix(zorva_ecurve *ecurve, zorva_prefix pfx, zorva_list *suffixes)
{
    // Entries are copied out whole: a list of other values would overrun them.
    if (zorva_list_check_value_size(suffixes, sizeof(struct zorva_ecurve_suffixentry)) != 0)
        return -1;
    const int32_t n = zorva_list_size(suffixes);
    if (n <= 0)
        return zorva_errorf(ZORVA_EINVAL, "empty suffix list");
    if (static_cast<uint32_t>(n) > ZORVA_ECURVE_MAX_PREFIX_SUFFIXES)
        return zorva_errorf(ZORVA_EINVAL, "too many suffixes");
    if (pfx >= ZORVA_PREFIX_COUNT)
        return zorva_errorf(ZORVA_EINVAL, "prefix %lu out of range", static_cast<unsigned long>(pfx));
    // `first` is 32 bits wide.
    if (ecurve->suffix_count + static_cast<size_t>(n) > ZORVA_ECURVE_MAX_SUFFIXES)
        return zorva_errorf(ZORVA_EINVAL, "too many suffixes");

    if (ecurve->suffix_count > 0 && pfx <= ecurve->last_nonempty)
        return zorva_errorf(ZORVA_EINVAL, "new prefix must be greater than last nonempty");
    const size_t first = ecurve->suffix_count;
    // An ecurve without a table (a plain-text load) is ranked at the end
    // from the prefixes its builder listed.
    if (pfxtable *table = ecurve->prefixes) {
        if (first == 0)
            fill_empty(table, 0, pfx, no_prefix, pfx);
        else
            fill_empty(table, ecurve->last_nonempty + 1, pfx, ecurve->last_nonempty, pfx);
        table[pfx].first = static_cast<pfxtab_suffix>(first);
        table[pfx].count = static_cast<pfxtab_count>(n);
    }
    if (first + n >= ecurve->suffix_alloc && ecurve_realloc(ecurve, first + n) != 0)
        return -1;
    ecurve->suffix_count += n;
    // Read in place: builders add tens of millions of entries.
    const auto *entries = reinterpret_cast<const zorva_ecurve_suffixentry *>(suffixes->data);
    for (int32_t i = 0; i < n; i++) {
        ecurve->suffixes[first + i] = entries[i].suffix;
        ecurve->families[first + i] = entries[i].family;
    }
    ecurve->last_nonempty = pfx;
    return 0;
}

namespace {

using wordentry = struct zorva_ecurve_wordentry;

// Words below this many are added on the calling thread alone.
constexpr size_t words_per_thread = size_t{1} << 16;

// What makes words [from, to) unfit to follow prefix `lower` (no_prefix:
// nothing before): where the first fault lies and its report.
struct refusal {
    size_t at = SIZE_MAX;
    enum { none, out_of_range, not_above, too_many } kind = none;
};

// Ranges of whole prefix groups, about equally many words each, cut where the
// prefix changes so that no group is split.
std::vector<size_t> group_cuts(const wordentry *words, size_t n, int threads)
{
    const size_t pieces = std::clamp<size_t>(n / words_per_thread, 1, static_cast<size_t>(threads));
    std::vector<size_t> cuts{0};
    for (size_t k = 1; k < pieces; k++) {
        size_t at = std::max(n * k / pieces, cuts.back());
        while (at > cuts.back() && at < n && words[at].word.prefix == words[at - 1].word.prefix)
            at++;
        if (at > cuts.back() && at < n)
            cuts.push_back(at);
    }
    cuts.push_back(n);
    return cuts;
}

// The first fault of words [from, to), which start a prefix group; `lower`
// is the prefix before them.
refusal first_fault(const wordentry *words, size_t from, size_t to, int64_t lower)
{
    for (size_t i = from; i < to;) {
        const zorva_prefix p = words[i].word.prefix;
        if (p >= ZORVA_PREFIX_COUNT)
            return {i, refusal::out_of_range};
        if (static_cast<int64_t>(p) <= lower)
            return {i, refusal::not_above};
        size_t end = i + 1;
        while (end < to && words[end].word.prefix == p)
            end++;
        if (end - i > ZORVA_ECURVE_MAX_PREFIX_SUFFIXES)
            return {i, refusal::too_many};
        lower = p;
        i = end;
    }
    return {};
}

// Places words [from, to) at index `first` on: their suffixes and families,
// their table entries and the empty entries from above `lower` up to them.
void place_words(zorva_ecurve *ecurve, const wordentry *words, size_t from, size_t to, size_t first,
                 int64_t lower)
{
    pfxtable *table = ecurve->prefixes;
    for (size_t i = from; i < to; i++) {
        ecurve->suffixes[first + i] = words[i].word.suffix;
        ecurve->families[first + i] = words[i].family;
    }
    for (size_t i = from; i < to;) {
        const zorva_prefix p = words[i].word.prefix;
        size_t end = i + 1;
        while (end < to && words[end].word.prefix == p)
            end++;
        fill_empty(table, lower == no_prefix ? 0 : static_cast<zorva_prefix>(lower + 1), p, lower, p);
        table[p].first = static_cast<pfxtab_suffix>(first + i);
        table[p].count = static_cast<pfxtab_count>(end - i);
        lower = p;
        i = end;
    }
}

} // namespace

int zorva_ecurve_add_words(zorva_ecurve *ecurve, const struct zorva_ecurve_wordentry *words, size_t n,
                           int threads)
{
    if (n == 0)
        return 0;
    threads = std::max(threads, 1);
    if (n > ZORVA_ECURVE_MAX_SUFFIXES - ecurve->suffix_count)
        return zorva_errorf(ZORVA_EINVAL, "too many suffixes");
    const int64_t before = ecurve->suffix_count == 0 ? no_prefix : ecurve->last_nonempty;
    const std::vector<size_t> cuts = group_cuts(words, n, threads);
    const auto pieces = static_cast<int64_t>(cuts.size() - 1);
    const auto lower_of = [&](int64_t k) {
        return k == 0 ? before : static_cast<int64_t>(words[cuts[k] - 1].word.prefix);
    };
    // Every piece is looked at; the fault reported is the first in word order.
    std::vector<refusal> faults(cuts.size() - 1);
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int64_t k = 0; k < pieces; k++)
        faults[k] = first_fault(words, cuts[k], cuts[k + 1], lower_of(k));
    for (const refusal &f : faults) {
        switch (f.kind) {
        case refusal::none:
            continue;
        case refusal::out_of_range:
            return zorva_errorf(ZORVA_EINVAL, "prefix %lu out of range",
                                static_cast<unsigned long>(words[f.at].word.prefix));
        case refusal::not_above:
            return zorva_errorf(ZORVA_EINVAL, "new prefix must be greater than last nonempty");
        case refusal::too_many:
            return zorva_errorf(ZORVA_EINVAL, "too many suffixes");
        }
    }
    const size_t first = ecurve->suffix_count;
    if (first + n >= ecurve->suffix_alloc && ecurve_realloc(ecurve, first + n) != 0)
        return -1;
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int64_t k = 0; k < pieces; k++)
        place_words(ecurve, words, cuts[k], cuts[k + 1], first, lower_of(k));
    ecurve->suffix_count += n;
    ecurve->last_nonempty = words[n - 1].word.prefix;
    return 0;
}

namespace {

// The arrays cut down to the words they hold, once building is done.
int trim_arrays(zorva_ecurve *ecurve)
{
    const size_t n = ecurve->suffix_count;
    auto *suffixes = static_cast<zorva_suffix *>(std::realloc(ecurve->suffixes, n * sizeof(zorva_suffix)));
    if (!suffixes)
        return zorva_error(ZORVA_ENOMEM);
    ecurve->suffixes = suffixes;
    auto *families = static_cast<zorva_family *>(std::realloc(ecurve->families, n * sizeof(zorva_family)));
    if (!families)
        return zorva_error(ZORVA_ENOMEM);
    ecurve->families = families;
    return 0;
}

} // namespace

int zorva_ecurve_finalize(zorva_ecurve *ecurve)
{
    pfxtable *table = ecurve->prefixes;
    if (ecurve->suffix_count == 0) {
        // No word at all: every entry is an edge entry, so that nothing
        // undefined is ever stored; lookups answer without the table.
        fill_empty(table, 0, ZORVA_PREFIX_COUNT, no_prefix, no_prefix);
        return 0;
    }
    fill_empty(table, ecurve->last_nonempty + 1, ZORVA_PREFIX_COUNT, ecurve->last_nonempty,
               no_prefix);
    if (trim_arrays(ecurve) != 0 || zorva_ecurve_index_gaps(ecurve) != 0)
        return -1;
    return zorva_ecurve_index_ranks(ecurve);
}

int zorva_ecurve_finalize_listed(zorva_ecurve *ecurve,
                                 const std::vector<std::vector<zorva_ecurve_nonempty>> &listed)
{
    if (ecurve->suffix_count == 0)
        return 0;
    if (trim_arrays(ecurve) != 0)
        return -1;
    return zorva_ecurve_index_ranks(ecurve, 1, &listed);
}

namespace {

// Where the neighbours of a word are stored, and the outcome, from the word's
// rank in the rank index.
[[gnu::always_inline]] inline neighbours ranked_lookup(const zorva_ecurve *ecurve, const zorva_word *word,
                                                      zorva_ecurve_rank rank, zorva_prefix &lower_pfx,
                                                      zorva_prefix &upper_pfx)
{
    const zorva_ecurve_ranks *ranks = ecurve->ranks;
    const zorva_ecurve_nonempty *ne = ranks->nonempty;
    const size_t k = rank.below;
    if (rank.nonempty) {
        const auto count = static_cast<pfxtab_count>(ne[k + 1].first - ne[k].first);
        return suffix_lookup(ecurve->suffixes, ne[k].first, count, word->suffix);
    }
    if (k == 0) {
        lower_pfx = upper_pfx = ne[0].prefix;
        return {0, 0, ZORVA_ECURVE_OOB};
    }
    const size_t below = ne[k].first - size_t{1};
    if (k == ranks->count) {
        lower_pfx = upper_pfx = ne[k - 1].prefix;
        return {below, below, ZORVA_ECURVE_OOB};
    }
    lower_pfx = ne[k - 1].prefix;
    upper_pfx = ne[k].prefix;
    return {below, below + 1, ZORVA_ECURVE_INEXACT};
}

int answer(const zorva_ecurve *ecurve, zorva_prefix lower_pfx, zorva_prefix upper_pfx, neighbours nb,
           struct zorva_word *lower_neighbour, zorva_family *lower_class, struct zorva_word *upper_neighbour,
           zorva_family *upper_class)
{
    *lower_neighbour = zorva_word{lower_pfx, ecurve->suffixes[nb.lower]};
    *lower_class = ecurve->families[nb.lower];
    *upper_neighbour = zorva_word{upper_pfx, ecurve->suffixes[nb.upper]};
    *upper_class = ecurve->families[nb.upper];
    return nb.result;
}

} // namespace

int zorva_ecurve_lookup(const zorva_ecurve *ecurve, const struct zorva_word *word,
                        struct zorva_word *lower_neighbour, zorva_family *lower_class,
                        struct zorva_word *upper_neighbour, zorva_family *upper_class)
{
    if (ecurve->suffix_count == 0) {
        *lower_neighbour = *upper_neighbour = zorva_word{0, 0};
        *lower_class = *upper_class = 0;
        return ZORVA_ECURVE_OOB;
    }
    zorva_prefix lower_pfx = word->prefix, upper_pfx = word->prefix;
    const neighbours nb = ecurve->ranks ? ranked_lookup(ecurve, word, zorva_ecurve_rank_of(*ecurve->ranks, word->prefix),
                                                        lower_pfx, upper_pfx)
                                        : table_lookup(ecurve, word, lower_pfx, upper_pfx);
    return answer(ecurve, lower_pfx, upper_pfx, nb, lower_neighbour, lower_class, upper_neighbour, upper_class);
}

int zorva_ecurve_lookup_ranked(const zorva_ecurve *ecurve, const struct zorva_word *word, zorva_ecurve_rank rank,
                               struct zorva_word *lower_neighbour, zorva_family *lower_class,
                               struct zorva_word *upper_neighbour, zorva_family *upper_class)
{
    zorva_prefix lower_pfx = word->prefix, upper_pfx = word->prefix;
    const neighbours nb = ranked_lookup(ecurve, word, rank, lower_pfx, upper_pfx);
    return answer(ecurve, lower_pfx, upper_pfx, nb, lower_neighbour, lower_class, upper_neighbour, upper_class);
}

zorva_alphabet *zorva_ecurve_alphabet(const zorva_ecurve *ecurve)
{
    return ecurve->alphabet;
}

bool zorva_ecurve_table_valid(const zorva_ecurve *ecurve)
{
    return zorva_ecurve_table_valid_on(ecurve, 1);
}

bool zorva_ecurve_table_valid_on(const zorva_ecurve *ecurve, int threads)
{
    zorva_ecurve_table_check check(ecurve);
    if (!ecurve->prefixes) {
        // The entries the ecurve stands for, regenerated stretch by stretch.
        constexpr zorva_prefix stretch = 1u << 16;
        constexpr int64_t stretches = (ZORVA_PREFIX_COUNT + stretch - 1) / stretch;
        bool fits = true;
#pragma omp parallel num_threads(threads) reduction(&& : fits)
        {
            std::vector<pfxtable> buf;
            try {
                buf.resize(stretch);
            } catch (const std::bad_alloc &) {
                fits = false;
            }
#pragma omp for schedule(dynamic)
            for (int64_t i = 0; i < stretches; i++) {
                const auto from = static_cast<zorva_prefix>(i) * stretch;
                const zorva_prefix to = std::min(from + stretch, ZORVA_PREFIX_COUNT);
                if (buf.empty())
                    continue;
                zorva_ecurve_entries(ecurve, from, to, buf.data());
                check.add(buf.data(), from, to);
            }
        }
        if (!fits)
            return false;
    }
    return check.finish(threads);
}

namespace {

// The next non-empty prefix in [p, to), else to.
zorva_prefix next_nonempty(entries table, zorva_prefix p, zorva_prefix to)
{
    while (p < to && !is_nonempty(table[p].count))
        p++;
    return p;
}

using beyond = zorva_ecurve_table_check::beyond;

// What an empty run's end entry says of the non-empty prefix beyond that
// end, and a stand-in for it with which the run's entries can be checked:
// every prefix the claim admits gives them the same values (a capped
// distance stays capped). Not possible: no prefix can be what it claims.
struct claim {
    beyond says;
    int64_t stand_in;
    bool possible;
};

// From the run's first entry, at `from`, of the nearest non-empty prefix below.
claim claim_below(const pfxtable &e, zorva_prefix from)
{
    if (e.prev == 0)
        return {{beyond::none}, no_prefix, true};
    const bool capped = e.prev == ZORVA_ECURVE_MAX_DIST;
    const int64_t at = int64_t{from} - e.prev;
    return {{capped ? beyond::at_most : beyond::exactly, at}, at, at >= 0};
}

// From the run's last entry, at `last`, of the nearest non-empty prefix above.
claim claim_above(const pfxtable &e, zorva_prefix last)
{
    if (e.next == 0)
        return {{beyond::none}, no_prefix, true};
    const bool capped = e.next == ZORVA_ECURVE_MAX_DIST;
    const int64_t at = int64_t{last} + e.next;
    return {{capped ? beyond::at_least : beyond::exactly, at}, at, at < int64_t{ZORVA_PREFIX_COUNT}};
}

// What entries [from, to) say on their own: their non-empty prefixes, with
// the ranges between them compared with what building writes. The entries
// before the first and after the last depend on the neighbours outside: they
// are compared with what their end entries claim of them, and the claims
// wait for finish().
zorva_ecurve_table_check::stretch summarize(entries table, zorva_prefix from, zorva_prefix to, bool listing)
{
    zorva_ecurve_table_check::stretch s{from, to};
    s.summarized = true;
    s.listed = listing;
    if (from == to)
        return s;
    const auto list = [&](zorva_prefix p) {
        if (s.listed) {
            try {
                s.nonempty.push_back({p, table[p].first});
            } catch (const std::bad_alloc &) {
                s.listed = false; // the index reads the table instead
                s.nonempty = {};
            }
        }
    };
    zorva_prefix p = next_nonempty(table, from, to);
    if (p == to) {
        const claim below = claim_below(table[from], from), above = claim_above(table[to - 1], to - 1);
        s.below = below.says;
        s.above = above.says;
        s.sound = below.possible && above.possible && empty_valid(table, from, to, below.stand_in, above.stand_in);
        return s;
    }
    if (p > from) {
        const claim below = claim_below(table[from], from);
        s.below = below.says;
        s.sound = below.possible && empty_valid(table, from, p, below.stand_in, p);
    }
    list(p);
    s.first_nonempty = p;
    s.first_word = table[p].first;
    size_t end = size_t{table[p].first} + table[p].count;
    zorva_prefix lower = p;
    for (p++; s.sound && p < to;) {
        // A gap's first entry names its end, which the gap's check confirms;
        // only where it cannot (a capped distance, an end beyond the
        // stretch) is the end looked for.
        const pfxtable e = table[p];
        zorva_prefix upper = p;
        if (e.count == 0 && e.next > 0 && e.next < ZORVA_ECURVE_MAX_DIST && e.next < to - p)
            upper = p + e.next;
        else if (!is_nonempty(e.count))
            upper = next_nonempty(table, p, to);
        if (upper == to)
            break;
        s.sound = is_nonempty(table[upper].count) && empty_valid(table, p, upper, lower, upper) &&
                  table[upper].first == end;
        list(upper);
        end += table[upper].count;
        lower = upper;
        p = upper + 1;
    }
    s.last_nonempty = lower;
    s.words_end = end;
    if (s.sound && lower + 1 < to) {
        const claim above = claim_above(table[to - 1], to - 1);
        s.above = above.says;
        s.sound = above.possible && empty_valid(table, lower + 1, to, lower, above.stand_in);
    }
    return s;
}

} // namespace

bool zorva_ecurve_table_check::beyond::admits(int64_t prefix) const
{
    switch (kind) {
    case none:
        return prefix == no_prefix;
    case exactly:
        return prefix == at;
    case at_most:
        return prefix != no_prefix && prefix <= at;
    case at_least:
        return prefix != no_prefix && prefix >= at;
    default:
        return true;
    }
}

zorva_ecurve_table_check::zorva_ecurve_table_check(const zorva_ecurve *ecurve, bool listing)
    : table_(ecurve->prefixes), words_(ecurve->suffix_count), listing_(listing)
{
}

void zorva_ecurve_table_check::add(zorva_prefix from, zorva_prefix to)
{
    add(table_ + from, from, to);
}

void zorva_ecurve_table_check::add(const struct zorva_ecurve_pfxtable *at, zorva_prefix from, zorva_prefix to)
{
    stretch s = summarize(entries{at, from}, from, to, listing_);
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
        done_.push_back(std::move(s));
    } catch (const std::bad_alloc &) {
        // Left out, the stretch is summarized again by finish() from the
        // table, if there is one.
        lost_ = !table_;
    }
}

bool zorva_ecurve_table_check::finish(int threads)
{
    std::vector<stretch> all;
    try {
        // Whatever no piece covered, in stretches for all threads.
        std::sort(done_.begin(), done_.end(),
                  [](const stretch &a, const stretch &b) { return a.from < b.from; });
        constexpr zorva_prefix chunk = 1u << 20;
        zorva_prefix at = 0;
        for (stretch &s : done_) {
            for (; at < s.from; at = std::min(at + chunk, s.from))
                all.push_back({at, std::min(at + chunk, s.from)});
            at = s.to;
            all.push_back(std::move(s));
        }
        for (; at < ZORVA_PREFIX_COUNT; at = std::min(at + chunk, ZORVA_PREFIX_COUNT))
            all.push_back({at, std::min(at + chunk, ZORVA_PREFIX_COUNT)});
    } catch (const std::bad_alloc &) {
        return false;
    }
    const auto count = static_cast<int64_t>(all.size());
    if (!table_) {
        if (!std::all_of(all.begin(), all.end(), [](const stretch &s) { return s.summarized; }))
            return false;
    } else {
        const entries table{table_};
#pragma omp parallel for num_threads(threads) schedule(dynamic)
        for (int64_t i = 0; i < count; i++) {
            stretch &s = all[static_cast<size_t>(i)];
            if (!s.summarized)
                s = summarize(table, s.from, s.to, listing_);
        }
    }
    // The ranges tile the arrays in prefix order; each stretch learns its
    // non-empty neighbours outside, which must be what its ends claim.
    size_t end = 0;
    int64_t lower = no_prefix;
    bool sound = true;
    for (stretch &s : all) {
        sound = sound && s.sound && s.below.admits(lower);
        if (s.first_nonempty == no_prefix)
            continue;
        sound = sound && s.first_word == end;
        end = s.words_end;
        lower = s.last_nonempty;
    }
    if (!sound || end != words_ || (words_ > 0) != (lower != no_prefix))
        return false;
    int64_t upper = no_prefix;
    for (size_t i = all.size(); i-- > 0;) {
        sound = sound && all[i].above.admits(upper);
        if (all[i].first_nonempty != no_prefix)
            upper = all[i].first_nonempty;
    }
    if (sound && listing_ && std::all_of(all.begin(), all.end(), [](const stretch &s) { return s.listed; })) {
        try {
            for (stretch &s : all)
                if (!s.nonempty.empty())
                    listed_.push_back(std::move(s.nonempty));
        } catch (const std::bad_alloc &) {
            listed_.clear();
        }
    }
    return sound;
}

int zorva_ecurve_index_gaps(zorva_ecurve *ecurve, int threads)
{
    std::free(ecurve->gaps);
    ecurve->gaps = nullptr;
    // Without words no lookup reads the table.
    if (ecurve->suffix_count == 0)
        return 0;
    auto *gaps = static_cast<zorva_ecurve_gaps *>(std::malloc(sizeof(zorva_ecurve_gaps)));
    if (!gaps)
        return zorva_error(ZORVA_ENOMEM);
    const pfxtable *table = ecurve->prefixes;
    constexpr zorva_prefix none = ZORVA_PREFIX_COUNT;
    constexpr zorva_prefix span = ZORVA_ECURVE_GAP_SPAN, spans = ZORVA_ECURVE_GAP_SPANS;
    // What the entries at each span's borders tell, on all threads: in a
    // mapped table every one of them is a page read for the first time. The
    // last non-empty prefix of span s - 1 is found from its last entry in at
    // most two steps, as a lookup finds it, and the first of span s + 1 from
    // its first entry; where they do not tell, the nearest one further away
    // is carried below.
#pragma omp parallel for num_threads(threads) schedule(static)
    for (zorva_prefix s = 0; s < spans; s++) {
        gaps->below[s] = none;
        if (s > 0) {
            const zorva_prefix end = s * span - 1;
            const pfxtable e = table[end];
            if (is_nonempty(e.count))
                gaps->below[s] = end;
            else if (e.prev != 0 && e.prev < ZORVA_ECURVE_MAX_DIST)
                gaps->below[s] = end - e.prev;
            else if (e.prev == ZORVA_ECURVE_MAX_DIST && is_nonempty(table[end - e.prev].count))
                gaps->below[s] = end - e.prev;
        }
        gaps->above[s] = none;
        const zorva_prefix start = (s + 1) * span;
        if (start < ZORVA_PREFIX_COUNT) {
            const pfxtable e = table[start];
            const zorva_prefix hop = start + e.next;
            if (is_nonempty(e.count))
                gaps->above[s] = start;
            else if (e.next != 0 && (e.next < ZORVA_ECURVE_MAX_DIST || is_nonempty(table[hop].count)))
                gaps->above[s] = hop;
        }
    }
    for (zorva_prefix s = 1; s < spans; s++)
        if (gaps->below[s] == none)
            gaps->below[s] = gaps->below[s - 1];
    for (zorva_prefix s = spans - 1; s-- > 0;)
        if (gaps->above[s] == none)
            gaps->above[s] = gaps->above[s + 1];
    ecurve->gaps = gaps;
    return 0;
}

namespace {

// The first non-empty prefix at or above p, else ZORVA_PREFIX_COUNT, by the
// distances of a sound table: a few entries per gap, not every one.
zorva_prefix next_nonempty_by_distance(const pfxtable *table, zorva_prefix p)
{
    while (p < ZORVA_PREFIX_COUNT) {
        const pfxtable e = table[p];
        if (is_nonempty(e.count))
            return p;
        if (e.next == 0) // beyond the last
            return ZORVA_PREFIX_COUNT;
        p += e.next;
    }
    return p;
}

} // namespace

int zorva_ecurve_index_ranks(zorva_ecurve *ecurve, int threads,
                             const std::vector<std::vector<zorva_ecurve_nonempty>> *listed)
{
    free_ranks(ecurve->ranks);
    ecurve->ranks = nullptr;
    if (ecurve->suffix_count == 0)
        return 0;
    owner<zorva_ecurve_ranks, free_ranks> ranks(
        static_cast<zorva_ecurve_ranks *>(std::calloc(1, sizeof(zorva_ecurve_ranks))));
    if (!ranks)
        return zorva_error(ZORVA_ENOMEM);
    constexpr zorva_prefix span = ZORVA_ECURVE_RANK_SPAN, lines = ZORVA_ECURVE_RANK_LINES;
    ranks->lines = static_cast<zorva_ecurve_rank_line *>(alloc_huge(lines * sizeof(zorva_ecurve_rank_line)));
    if (!ranks->lines)
        return zorva_error(ZORVA_ENOMEM);
    const pfxtable *table = ecurve->prefixes;
    // Without a table only a check's listing tells the prefixes, and it is
    // missing only for want of memory.
    if (!table && (!listed || listed->empty()))
        return zorva_error(ZORVA_ENOMEM);
    const int pieces = std::max(1, threads);
    const zorva_prefix piece_lines = (lines + pieces - 1) / pieces;
    std::vector<std::vector<zorva_ecurve_nonempty>> walked;
    if (!listed || listed->empty()) {
        // The non-empty prefixes of each piece of the table, found along the
        // distances.
        bool fits = true;
        try {
            walked.resize(pieces);
        } catch (const std::bad_alloc &) {
            return zorva_error(ZORVA_ENOMEM);
        }
#pragma omp parallel for num_threads(threads) schedule(static, 1) reduction(&& : fits)
        for (int c = 0; c < pieces; c++) {
            const zorva_prefix from = std::min(lines, c * piece_lines) * span;
            const zorva_prefix to = std::min<zorva_prefix>(std::min(lines, (c + 1) * piece_lines) * span, ZORVA_PREFIX_COUNT);
            try {
                for (zorva_prefix p = next_nonempty_by_distance(table, from); p < to;
                     p = next_nonempty_by_distance(table, p + 1))
                    walked[c].push_back({p, table[p].first});
            } catch (const std::bad_alloc &) {
                fits = false;
            }
        }
        if (!fits)
            return zorva_error(ZORVA_ENOMEM);
        listed = &walked;
    }
    const std::vector<std::vector<zorva_ecurve_nonempty>> &found = *listed;
    std::vector<size_t> offset;
    try {
        offset.assign(found.size() + 1, 0);
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
    for (size_t c = 0; c < found.size(); c++)
        offset[c + 1] = offset[c] + found[c].size();
    const size_t count = offset.back();
    ranks->count = count;
    ranks->nonempty = static_cast<zorva_ecurve_nonempty *>(alloc_huge((count + 1) * sizeof(zorva_ecurve_nonempty)));
    if (!ranks->nonempty)
        return zorva_error(ZORVA_ENOMEM);
    zorva_ecurve_nonempty *ne = ranks->nonempty;
    const auto found_pieces = static_cast<int64_t>(found.size());
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int64_t c = 0; c < found_pieces; c++)
        std::copy(found[c].begin(), found[c].end(), ne + offset[c]);
    ne[count] = {ZORVA_PREFIX_COUNT, static_cast<uint32_t>(ecurve->suffix_count)};
    // Each piece of lines from the prefixes in it.
    zorva_ecurve_rank_line *line = ranks->lines;
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int c = 0; c < pieces; c++) {
        const zorva_prefix first_line = std::min(lines, c * piece_lines);
        const zorva_prefix end_line = std::min(lines, (c + 1) * piece_lines);
        size_t k = std::lower_bound(ne, ne + count, first_line * span,
                                    [](const zorva_ecurve_nonempty &e, zorva_prefix p) { return e.prefix < p; }) -
                   ne;
        for (zorva_prefix l = first_line; l < end_line; l++) {
            zorva_ecurve_rank_line out{};
            out.below = static_cast<uint32_t>(k);
            // The entry after the last stops it.
            const zorva_prefix end = std::min<zorva_prefix>((l + 1) * span, ZORVA_PREFIX_COUNT);
            for (; ne[k].prefix < end; k++) {
                const zorva_prefix at = ne[k].prefix - l * span;
                out.bits[at / 64] |= uint64_t{1} << (at % 64);
            }
            uint32_t set = 0;
            for (unsigned w = 0; w < ZORVA_ECURVE_RANK_WORDS; w++) {
                out.before[w] = static_cast<uint16_t>(set);
                set += zorva_ecurve_bits_set(out.bits[w]);
            }
            line[l] = out;
        }
    }
    ecurve->ranks = ranks.release();
    return 0;
}

bool zorva_ecurve_suffixes_valid(const zorva_suffix *first, const zorva_suffix *last)
{
    bool valid = true;
    // No early exit: the loop stays branch-free and fast on valid data.
    for (const zorva_suffix *s = first; s < last; s++)
        valid &= letters_valid(*s);
    return valid;
}

void *zorva_ecurve_realloc_array(void *array, size_t bytes)
{
    void *grown = std::realloc(array, bytes);
    if (grown)
        advise_huge(grown, bytes);
    return grown;
}
