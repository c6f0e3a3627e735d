// Learns position-specific substitution scores from a family-labelled
// training set.
//
// The classifier scores a query word against the words lying next to it in
// sorted order, one suffix position at a time. The training mirrors that:
// every word of every training sequence (forward and reversed) is looked up
// among the words of all other sequences, as if its sequence were a query
// that is not in the database, and the letter pairs it makes with its lower
// and upper neighbour are counted, apart for neighbours of its own family and
// of other families. The score of a pair at a position is the log-odds of the
// two, in the units of the published matrix that serves as the prior.
#pragma once

#include "makedb/build_ecurves.h"

#include "libzorva/alphabet.h"
#include "libzorva/word.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

inline constexpr int suffix_positions = ZORVA_SUFFIX_LENGTH;
inline constexpr size_t letter_pairs = ZORVA_ALPHABET_SIZE * ZORVA_ALPHABET_SIZE;

// One value per suffix position and letter pair, the query letter first:
// index (position * 20 + x) * 20 + y.
using pair_table = std::vector<double>;

inline size_t pair_index(int position, int x, int y)
{
    return (static_cast<size_t>(position) * ZORVA_ALPHABET_SIZE + static_cast<size_t>(x)) *
               ZORVA_ALPHABET_SIZE +
           static_cast<size_t>(y);
}

// A counted word pair, kept for judging scores on held-out families.
struct neighbour_pair {
    zorva_suffix query, neighbour;
    bool same_family;
};

struct neighbour_counts {
    pair_table same = pair_table(suffix_positions * letter_pairs);  // neighbour of the query's family
    pair_table other = pair_table(suffix_positions * letter_pairs); // of another family
    size_t words = 0;                                               // query words looked up
};

// Counts the neighbour pairs of every word of `set`, forward and reversed.
// Only words of one family stand in the database, as they do in a database
// built with every such word; an identical word in another sequence is an
// exact hit, which says nothing about substitutions and is not counted.
// The counts are symmetric in the two letters. When `pairs` is given, every
// counted pair is appended to it. Throws std::bad_alloc.
void count_neighbour_pairs(const training_set &set, neighbour_counts *counts,
                           std::vector<neighbour_pair> *pairs = nullptr);

// The sequences of `set` whose family is marked in `keep`.
training_set family_subset(const training_set &set, const std::vector<bool> &keep);

// What the published matrix says about letter pairs: its scale lambda (with
// sum p_x p_y exp(lambda S_xy) = 1 over the background p) and the pair
// frequencies p_x p_y exp(lambda S_xy) it implies for related sequences.
struct published_prior {
    double lambda;
    std::vector<double> target;     // 400, index x * 20 + y
    std::vector<double> background; // p_x p_y
};

// `scores` holds the published matrix's 400 scores (index x * 20 + y),
// `probs` the background letter probabilities. Throws input_error when no
// positive lambda exists (the expected score must be negative and some score
// positive).
published_prior make_prior(const std::vector<double> &scores,
                           const std::array<double, ZORVA_ALPHABET_SIZE> &probs);

// Per position: log((same_xy + w q_xy) / (same + w)) - log((other_xy + w b_xy) /
// (other + w)), divided by lambda; w = pseudo_pairs. With no counts this is
// the published matrix again (up to its rounding).
pair_table trained_scores(const neighbour_counts &counts, const published_prior &prior, double pseudo_pairs);

// The published scores at every position, in the layout of trained_scores.
pair_table repeated_scores(const std::vector<double> &scores);

// The chance that a pair of same-family neighbours outscores a pair of
// other-family neighbours (ties count half) when a pair's score is the sum of
// its 12 position scores; 0.5 without pairs of both kinds.
double separation(const std::vector<neighbour_pair> &pairs, const pair_table &scores);

// Whether a family goes to the held-out part: a fixed hash of its name, so
// that the split does not depend on the order of the training file.
bool held_out(const std::string &family, double share);
