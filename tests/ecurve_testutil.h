// Word sets, ecurve building and an independent model of the lookup, shared by
// the ecurve tests and benchmarks.
#pragma once

#include "libzorva/ecurve.h"
#include "libzorva/ecurve_internal.h"
#include "libzorva/list.h"
#include "libzorva/owner_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace ecurve_testutil {

inline constexpr const char *alphabet = "ACDEFGHIKLMNPQRSTVWY";
inline constexpr zorva_prefix last_prefix = ZORVA_PREFIX_COUNT - 1;

struct stored_word {
    zorva_prefix prefix;
    zorva_suffix suffix;
    zorva_family family;

    bool operator<(const stored_word &o) const
    {
        return prefix != o.prefix ? prefix < o.prefix : suffix < o.suffix;
    }
};

inline zorva_suffix random_suffix(std::mt19937_64 &rng)
{
    std::uniform_int_distribution<int> letter(0, 19);
    zorva_suffix s = 0;
    for (int i = 0; i < ZORVA_SUFFIX_LENGTH; i++)
        s = (s << ZORVA_AMINO_BITS) | static_cast<zorva_suffix>(letter(rng));
    return s;
}

// count distinct random suffixes under each prefix, sorted; families vary.
inline std::vector<stored_word> words_at(const std::vector<std::pair<zorva_prefix, int>> &prefixes,
                                         uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<stored_word> words;
    for (const auto &[prefix, count] : prefixes) {
        std::set<zorva_suffix> suffixes;
        while (static_cast<int>(suffixes.size()) < count)
            suffixes.insert(random_suffix(rng));
        for (zorva_suffix s : suffixes)
            words.push_back({prefix, s, static_cast<zorva_family>(rng() % 65534)});
    }
    std::sort(words.begin(), words.end());
    return words;
}

// Stored prefixes chosen so that every kind of entry is met: a prefix of one
// word, neighbouring prefixes, a prefix deep enough for a long binary search,
// gaps and edges longer than one 65,535-prefix hop, and many small prefixes
// close together (which also keeps the table quick to compress).
inline std::vector<stored_word> varied_words()
{
    std::vector<std::pair<zorva_prefix, int>> prefixes = {
        {150000, 1}, {150001, 3}, {150003, 300}, {400000, 2}, {62500000, 5}};
    std::mt19937_64 rng(7);
    std::set<zorva_prefix> more;
    while (more.size() < 2000)
        more.insert(400001 + static_cast<zorva_prefix>(rng() % 1000000));
    for (zorva_prefix p : more)
        prefixes.push_back({p, 1 + static_cast<int>(rng() % 4)});
    std::sort(prefixes.begin(), prefixes.end());
    return words_at(prefixes, 11);
}

using list_ptr = owner<zorva_list, zorva_list_destroy>;

inline list_ptr suffix_list(const stored_word *begin, const stored_word *end)
{
    list_ptr list(zorva_list_create(sizeof(zorva_ecurve_suffixentry)));
    for (const stored_word *w = begin; w != end; ++w) {
        const zorva_ecurve_suffixentry entry{w->suffix, w->family};
        zorva_list_append(list.get(), &entry);
    }
    return list;
}

// Builds and finalises an ecurve of sorted words; null on any failure.
inline zorva_ecurve_ptr build(const std::vector<stored_word> &words,
                              const char *letters = alphabet)
{
    zorva_ecurve_ptr ecurve(zorva_ecurve_create(letters, 0));
    if (!ecurve)
        return nullptr;
    for (size_t i = 0; i < words.size();) {
        size_t j = i;
        while (j < words.size() && words[j].prefix == words[i].prefix)
            j++;
        list_ptr list = suffix_list(&words[i], words.data() + j);
        if (zorva_ecurve_add_prefix(ecurve.get(), words[i].prefix, list.get()) != 0)
            return nullptr;
        i = j;
    }
    if (zorva_ecurve_finalize(ecurve.get()) != 0)
        return nullptr;
    return ecurve;
}

struct lookup_result {
    int result;
    zorva_word lower, upper;
    zorva_family lower_class, upper_class;

    bool operator==(const lookup_result &o) const
    {
        return result == o.result && lower.prefix == o.lower.prefix &&
               lower.suffix == o.lower.suffix && upper.prefix == o.upper.prefix &&
               upper.suffix == o.upper.suffix && lower_class == o.lower_class &&
               upper_class == o.upper_class;
    }
};

inline lookup_result lookup(const zorva_ecurve *ecurve, zorva_word query)
{
    lookup_result r;
    r.result = zorva_ecurve_lookup(ecurve, &query, &r.lower, &r.lower_class, &r.upper,
                                   &r.upper_class);
    return r;
}

// Whether two ecurves have the same rank index (or neither has one).
inline bool same_ranks(const zorva_ecurve *a, const zorva_ecurve *b)
{
    const zorva_ecurve_ranks *x = a->ranks, *y = b->ranks;
    if (!x || !y)
        return x == y;
    return x->count == y->count &&
           std::memcmp(x->lines, y->lines, ZORVA_ECURVE_RANK_LINES * sizeof(zorva_ecurve_rank_line)) == 0 &&
           std::memcmp(x->nonempty, y->nonempty, (x->count + 1) * sizeof(zorva_ecurve_nonempty)) == 0;
}

// What a lookup must answer, worked out on the sorted word list alone: inside
// a stored prefix the neighbours never leave it; elsewhere they are the
// nearest words of the nearest prefixes, or the first/last word at the edges.
inline lookup_result expected_lookup(const std::vector<stored_word> &words, zorva_word q)
{
    auto as_result = [](int result, const stored_word &lo, const stored_word &hi) {
        return lookup_result{result, {lo.prefix, lo.suffix}, {hi.prefix, hi.suffix}, lo.family,
                             hi.family};
    };
    const auto by_prefix = [](const stored_word &w, zorva_prefix p) { return w.prefix < p; };
    const auto begin = std::lower_bound(words.begin(), words.end(), q.prefix, by_prefix);
    const auto end = std::lower_bound(words.begin(), words.end(), q.prefix + 1, by_prefix);
    if (begin != end) {
        if (q.suffix < begin->suffix)
            return as_result(ZORVA_ECURVE_INEXACT, *begin, *begin);
        if (q.suffix > end[-1].suffix)
            return as_result(ZORVA_ECURVE_INEXACT, end[-1], end[-1]);
        const auto hit = std::lower_bound(begin, end, stored_word{q.prefix, q.suffix, 0});
        if (hit->suffix == q.suffix)
            return as_result(ZORVA_ECURVE_EXACT, *hit, *hit);
        return as_result(ZORVA_ECURVE_INEXACT, hit[-1], *hit);
    }
    if (begin == words.begin())
        return as_result(ZORVA_ECURVE_OOB, words.front(), words.front());
    if (begin == words.end())
        return as_result(ZORVA_ECURVE_OOB, words.back(), words.back());
    return as_result(ZORVA_ECURVE_INEXACT, begin[-1], *begin);
}

// Queries around every stored prefix and word (one below, each word, between
// neighbours, above; the prefixes beside it) plus random ones.
inline std::vector<zorva_word> probe_words(const std::vector<stored_word> &words, int random_count,
                                           uint64_t seed)
{
    std::vector<zorva_word> probes;
    constexpr zorva_suffix max_suffix = (zorva_suffix{1} << 60) - 1;
    for (size_t i = 0; i < words.size(); i++) {
        const stored_word &w = words[i];
        probes.push_back({w.prefix, w.suffix});
        if (w.suffix > 0)
            probes.push_back({w.prefix, w.suffix - 1});
        if (w.suffix < max_suffix)
            probes.push_back({w.prefix, w.suffix + 1});
        if (i + 1 < words.size() && words[i + 1].prefix == w.prefix)
            probes.push_back({w.prefix, w.suffix + (words[i + 1].suffix - w.suffix) / 2});
        for (zorva_prefix p : {w.prefix - 1, w.prefix + 1, w.prefix - 70000, w.prefix + 70000})
            if (p < ZORVA_PREFIX_COUNT)
                probes.push_back({p, w.suffix});
    }
    for (zorva_prefix p : {zorva_prefix{0}, zorva_prefix{1}, zorva_prefix{65535}, zorva_prefix{65536},
                           last_prefix - 1, last_prefix}) {
        probes.push_back({p, 0});
        probes.push_back({p, max_suffix});
    }
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<zorva_prefix> prefix(0, last_prefix);
    for (int i = 0; i < random_count; i++)
        probes.push_back({prefix(rng), rng() & max_suffix});
    return probes;
}

} // namespace ecurve_testutil
