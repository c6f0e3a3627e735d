/*
 * Learns substitution scores in stages that share the pair_index layout. Sequences are cut into
 * packed words, sorted and grouped by equal word, and for every word the nearest group on either
 * side that would remain without the word's own sequence supplies letter pairs. Those counts are
 * blended with the prior from make_prior, which must therefore exist before trained_scores runs,
 * and become log-odds. The optional list of pairs feeds separation, which rates a score table by
 * how well it ranks same-family neighbours above others.
 */
#include "substmat_training.h"

#include "model_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct word_entry {
    zorva_word word;
    zorva_family family;
    uint32_t sequence;
};

// Family and sequence come after the word itself, so equal words lie together and group_words can
// judge a whole run from its first and last entry.
bool entry_less(const word_entry &a, const word_entry &b)
{
    if (a.word.prefix != b.word.prefix)
        return a.word.prefix < b.word.prefix;
    if (a.word.suffix != b.word.suffix)
        return a.word.suffix < b.word.suffix;
    if (a.family != b.family)
        return a.family < b.family;
    return a.sequence < b.sequence;
}

// One distinct word with who has it: its family (none when several have it,
// so that it is no database word) and the range of sequence numbers.
struct word_group {
    zorva_suffix suffix;
    int family;
    // With one family these are the lowest and highest sequence number; with family -1 they are
    // merely those of the end entries, and stands_without does not read them.
    uint32_t first_sequence, last_sequence;
    size_t begin, end; // its entries
};

std::vector<word_entry> collect_words(const training_set &set)
{
    std::vector<word_entry> words;
    const size_t count = set.starts.size();
    for (size_t s = 0; s < count; ++s) {
        const size_t end = s + 1 < count ? set.starts[s + 1] : set.aminos.size();
        // The window stays inside its own sequence, so no word spans two of them. Adding the
        // length to i, rather than subtracting it from end, avoids unsigned wrap-around for
        // sequences shorter than a word.
        for (size_t i = set.starts[s]; i + ZORVA_WORD_LENGTH <= end; ++i) {
            zorva_word w;
            if (pack_word(&set.aminos[i], &w))
                words.push_back({w, set.families[s], static_cast<uint32_t>(s)});
        }
    }
    std::sort(words.begin(), words.end(), entry_less);
    return words;
}

std::vector<word_group> group_words(const std::vector<word_entry> &words)
{
    std::vector<word_group> groups;
    for (size_t i = 0; i < words.size();) {
        size_t j = i + 1;
        while (j < words.size() && words[j].word.prefix == words[i].word.prefix &&
               words[j].word.suffix == words[i].word.suffix)
            ++j;
        // Families ascend within the run, so equal ends mean that one family holds the word
        // throughout.
        const bool one_family = words[i].family == words[j - 1].family;
        // Sorted by family, then sequence: with one family the sequences ascend.
        groups.push_back({words[i].word.suffix, one_family ? static_cast<int>(words[i].family) : -1,
                          words[i].sequence, words[j - 1].sequence, i, j});
        i = j;
    }
    return groups;
}

// A database word once the query's own sequence is left out.
bool stands_without(const word_group &g, uint32_t sequence)
{
    // The word disappears only if every occurrence is in the query's sequence. For sequence 4, a
    // group spanning 4 to 4 does not stand, while one spanning 4 to 7 does.
    return g.family >= 0 && !(g.first_sequence == sequence && g.last_sequence == sequence);
}

int letter_at(zorva_suffix s, int position)
{
    // Position 0 is the letter in the highest bits, so suffixes compared as integers sort by
    // position 0 first.
    return static_cast<int>(s >> (ZORVA_AMINO_BITS * (suffix_positions - 1 - position)) &
                            ((zorva_suffix{1} << ZORVA_AMINO_BITS) - 1));
}

void add_pair(zorva_suffix query, const word_group &neighbour, zorva_family family,
              neighbour_counts *counts, std::vector<neighbour_pair> *pairs)
{
    // The neighbour has passed stands_without, so its family is not -1 here.
    const bool same = neighbour.family == static_cast<int>(family);
    pair_table &table = same ? counts->same : counts->other;
    for (int k = 0; k < suffix_positions; ++k) {
        const int x = letter_at(query, k), y = letter_at(neighbour.suffix, k);
        // Counting both orders keeps the table symmetric. A pair adds 2 to the total of each
        // position, and identical letters put both on the same diagonal cell.
        table[pair_index(k, x, y)] += 1;
        table[pair_index(k, y, x)] += 1;
    }
    if (pairs)
        pairs->push_back({query, neighbour.suffix, same});
}

void count_one_direction(const training_set &set, neighbour_counts *counts,
                         std::vector<neighbour_pair> *pairs)
{
    const std::vector<word_entry> words = collect_words(set);
    const std::vector<word_group> groups = group_words(words);
    // This includes words that are skipped below as exact hits, and adds to what earlier calls
    // counted.
    counts->words += words.size();
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t i = groups[g].begin; i < groups[g].end; ++i) {
            const word_entry &e = words[i];
            if (stands_without(groups[g], e.sequence))
                continue; // an exact hit
            // Steps down over words of several families and words found only in the query's
            // sequence. If g-1 and g-2 are such groups and g-3 stands, lower stops at g-2 and the
            // neighbour is g-3. Reaching 0 means there is no lower neighbour.
            size_t lower = g;
            while (lower > 0 && !stands_without(groups[lower - 1], e.sequence))
                --lower;
            if (lower > 0)
                add_pair(e.word.suffix, groups[lower - 1], e.family, counts, pairs);
            size_t upper = g + 1;
            while (upper < groups.size() && !stands_without(groups[upper], e.sequence))
                ++upper;
            if (upper < groups.size())
                add_pair(e.word.suffix, groups[upper], e.family, counts, pairs);
        }
    }
}

} // namespace

void count_neighbour_pairs(const training_set &set, neighbour_counts *counts,
                           std::vector<neighbour_pair> *pairs)
{
    // Both passes add to the same tables without clearing them, so a caller wanting a fresh count
    // must pass fresh counts.
    count_one_direction(set, counts, pairs);
    training_set reversed = set;
    reverse_sequences(&reversed);
    count_one_direction(reversed, counts, pairs);
}

training_set family_subset(const training_set &set, const std::vector<bool> &keep)
{
    training_set out;
    const size_t count = set.starts.size();
    for (size_t s = 0; s < count; ++s) {
        // Families keep their numbers, so keep needs an entry for each family number used in the
        // set. Sequences are renumbered by their place in the output.
        if (!keep[set.families[s]])
            continue;
        const size_t end = s + 1 < count ? set.starts[s + 1] : set.aminos.size();
        out.starts.push_back(out.aminos.size());
        out.families.push_back(set.families[s]);
        out.aminos.insert(out.aminos.end(), set.aminos.begin() + static_cast<std::ptrdiff_t>(set.starts[s]),
                          set.aminos.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

published_prior make_prior(const std::vector<double> &scores,
                           const std::array<double, ZORVA_ALPHABET_SIZE> &probs)
{
    published_prior prior;
    prior.background.resize(letter_pairs);
    for (size_t x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
        for (size_t y = 0; y < ZORVA_ALPHABET_SIZE; ++y)
            prior.background[x * ZORVA_ALPHABET_SIZE + y] = probs[x] * probs[y];
    // For probabilities summing to 1 this is 0 at lambda 0. It is convex and, with a negative
    // expected score, first falls, so it has a single positive root.
    const auto excess = [&](double lambda) {
        double sum = 0;
        for (size_t i = 0; i < letter_pairs; ++i)
            sum += prior.background[i] * std::exp(lambda * scores[i]);
        return sum - 1;
    };
    double expected = 0, top = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < letter_pairs; ++i) {
        expected += prior.background[i] * scores[i];
        top = std::max(top, scores[i]);
    }
    // The negated comparisons also refuse NaN, which would pass a plain test for the opposite.
    if (!(expected < 0) || !(top > 0))
        throw input_error("the substitution matrix needs a negative expected score and a positive score "
                          "to serve as the prior of training");
    // Doubling brackets the root before bisection: for a root at 2.5, hi goes 1, 2, 4 and the
    // search runs between 0 and 4.
    double lo = 0, hi = 1;
    while (excess(hi) <= 0)
        hi *= 2;
    for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
        const double mid = (lo + hi) / 2;
        (excess(mid) > 0 ? hi : lo) = mid;
    }
    prior.lambda = (lo + hi) / 2;
    prior.target.resize(letter_pairs);
    // Lambda is only a close approximation, so the frequencies are rescaled to sum to 1.
    double total = 0;
    for (size_t i = 0; i < letter_pairs; ++i)
        total += prior.target[i] = prior.background[i] * std::exp(prior.lambda * scores[i]);
    for (double &t : prior.target)
        t /= total;
    return prior;
}

pair_table trained_scores(const neighbour_counts &counts, const published_prior &prior, double pseudo_pairs)
{
    pair_table out(suffix_positions * letter_pairs);
    for (int k = 0; k < suffix_positions; ++k) {
        // Totals are taken per position, making each position a distribution of its own.
        double same = 0, other = 0;
        for (size_t i = 0; i < letter_pairs; ++i) {
            same += counts.same[k * letter_pairs + i];
            other += counts.other[k * letter_pairs + i];
        }
        for (size_t i = 0; i < letter_pairs; ++i) {
            const size_t at = k * letter_pairs + i;
            // With 900 counts on each side, 100 pseudo pairs and a prior of 0.01 on both, cells of
            // 19 and 9 give 0.02 and 0.01. The log of 2 over a lambda of 0.35 is about 1.98.
            // Positive pseudo_pairs keep uncounted pairs away from log 0.
            const double p_same = (counts.same[at] + pseudo_pairs * prior.target[i]) / (same + pseudo_pairs);
            const double p_other =
                (counts.other[at] + pseudo_pairs * prior.background[i]) / (other + pseudo_pairs);
            out[at] = std::log(p_same / p_other) / prior.lambda;
        }
    }
    return out;
}

pair_table repeated_scores(const std::vector<double> &scores)
{
    pair_table out;
    for (int k = 0; k < suffix_positions; ++k)
        out.insert(out.end(), scores.begin(), scores.end());
    return out;
}

double separation(const std::vector<neighbour_pair> &pairs, const pair_table &scores)
{
    std::vector<std::pair<double, bool>> scored;
    scored.reserve(pairs.size());
    for (const neighbour_pair &p : pairs) {
        double sum = 0;
        for (int k = 0; k < suffix_positions; ++k)
            sum += scores[pair_index(k, letter_at(p.query, k), letter_at(p.neighbour, k))];
        scored.emplace_back(sum, p.same_family);
    }
    // Sorting lets one sweep count the wins instead of comparing every same-family pair with every
    // other-family pair.
    std::sort(scored.begin(), scored.end());
    double same = 0, other = 0, wins = 0;
    for (size_t i = 0; i < scored.size();) {
        size_t j = i;
        double tied_same = 0, tied_other = 0;
        for (; j < scored.size() && scored[j].first == scored[i].first; ++j)
            (scored[j].second ? tied_same : tied_other) += 1;
        // Here other still holds only strictly lower scores. Others at 1 and 2 with same-family
        // pairs at 2 and 3 give 1.5 + 2 = 3.5 wins out of 4, so 0.875.
        wins += tied_same * (other + tied_other / 2);
        same += tied_same;
        other += tied_other;
        i = j;
    }
    return same > 0 && other > 0 ? wins / (same * other) : 0.5;
}

bool held_out(const std::string &family, double share)
{
    uint64_t h = 14695981039346656037ULL; // FNV-1a
    // Bytes are taken as unsigned, so letters outside ASCII hash alike whether or not char is
    // signed.
    for (const unsigned char c : family) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // A share of 0.2 holds out remainders 0 to 199999. Raising the share only adds families to the
    // held-out part.
    return static_cast<double>(h % 1000000) < share * 1e6;
}
