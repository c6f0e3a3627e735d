// Learning substitution scores: which neighbour pairs a training set gives,
// and the direction of the log-odds learnt from them.
#include "makemodel/substmat_training.h"
#include "makemodel/model_inputs.h"

#include "libzorva/alphabet.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const std::string letters = "ARNDCQEGHILKMFPSTWYV";

int amino(char c) { return static_cast<int>(letters.find(c)); }

// Sequences with their family numbers, as the database builder reads them.
training_set make_set(const std::vector<std::pair<std::string, zorva_family>> &sequences)
{
    training_set set;
    for (const auto &[seq, family] : sequences) {
        set.starts.push_back(set.aminos.size());
        set.families.push_back(family);
        for (char c : seq)
            set.aminos.push_back(static_cast<int8_t>(amino(c)));
        set.aminos.push_back(-1);
    }
    return set;
}

// 18 letters that read the same backwards, so that the reversed words are
// the forward ones: prefix of six `outer`, suffix of six `inner` then six
// `outer`.
std::string palindrome(char outer, char inner)
{
    return std::string(6, outer) + std::string(6, inner) + std::string(6, outer);
}

// The non-zero cells of a table: (position, x, y) -> count.
using cells = std::map<std::tuple<int, char, char>, double>;

cells nonzero(const pair_table &t)
{
    cells out;
    for (int k = 0; k < suffix_positions; ++k)
        for (int x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
            for (int y = 0; y < ZORVA_ALPHABET_SIZE; ++y)
                if (const double v = t[pair_index(k, x, y)]; v != 0)
                    out[{k, letters[static_cast<size_t>(x)], letters[static_cast<size_t>(y)]}] = v;
    return out;
}

// Pairs of suffixes made of six `a` then six `b` against six `c` then six
// `d`, counted n times in each letter order (so symmetric) at each position.
void expect_pairs(cells *c, char a, char b, char x, char y, double n)
{
    for (int k = 0; k < suffix_positions; ++k) {
        const char p = k < 6 ? a : b, q = k < 6 ? x : y;
        (*c)[{k, p, q}] += n;
        (*c)[{k, q, p}] += n;
    }
}

struct PairCase {
    const char *name;
    std::vector<std::pair<std::string, zorva_family>> sequences;
    // expected (suffix a+b vs c+d, count per direction) for same and other family
    std::vector<std::tuple<char, char, char, char, double>> same, other;
};

// Sorted order of the words below: prefix A before prefix W; within prefix
// A, inner R before K; within W, D before E. Forward and reversed words are
// the same, so every pair is counted in both directions.
std::vector<PairCase> pair_cases()
{
    const auto f1 = palindrome('A', 'K'), f2 = palindrome('A', 'R');
    const auto g1 = palindrome('W', 'D'), g2 = palindrome('W', 'E');
    return {
        {"each word between its two neighbours",
         {{f1, 0}, {f2, 0}, {g1, 1}, {g2, 1}},
         // f2-f1 both ways, g1-g2 both ways; f1-g1 both ways
         {{'R', 'A', 'K', 'A', 2}, {'D', 'W', 'E', 'W', 2}},
         {{'K', 'A', 'D', 'W', 2}}},
        {"an identical word of another sequence is an exact hit",
         {{f1, 0}, {f2, 0}, {g1, 1}, {g2, 1}, {f1, 0}},
         // the two f1 say nothing; f2 and g1 still see an f1 beside them
         {{'R', 'A', 'K', 'A', 1}, {'D', 'W', 'E', 'W', 2}},
         {{'D', 'W', 'K', 'A', 1}}},
        {"a word of two families is no database word",
         {{f1, 0}, {f2, 0}, {g1, 1}, {g2, 1}, {f1, 1}},
         // both f1 see f2 below and g1 above, each of its own family or not
         {{'K', 'A', 'R', 'A', 1}, {'K', 'A', 'D', 'W', 1}, {'D', 'W', 'E', 'W', 2}},
         {{'K', 'A', 'R', 'A', 1}, {'K', 'A', 'D', 'W', 1}, {'R', 'A', 'D', 'W', 2}}},
    };
}

TEST(SubstmatTraining, CountsTheLetterPairsOfSortedNeighbours)
{
    for (const PairCase &c : pair_cases()) {
        SCOPED_TRACE(c.name);
        const training_set set = make_set(c.sequences);
        neighbour_counts counts;
        std::vector<neighbour_pair> pairs;
        count_neighbour_pairs(set, &counts, &pairs);
        cells same, other;
        double same_pairs = 0, other_pairs = 0;
        for (const auto &[a, b, x, y, n] : c.same) {
            expect_pairs(&same, a, b, x, y, 2 * n);
            same_pairs += 2 * n;
        }
        for (const auto &[a, b, x, y, n] : c.other) {
            expect_pairs(&other, a, b, x, y, 2 * n);
            other_pairs += 2 * n;
        }
        EXPECT_EQ(nonzero(counts.same), same);
        EXPECT_EQ(nonzero(counts.other), other);
        double listed_same = 0;
        for (const neighbour_pair &p : pairs)
            listed_same += p.same_family;
        EXPECT_EQ(listed_same, same_pairs);
        EXPECT_EQ(static_cast<double>(pairs.size()) - listed_same, other_pairs);
        EXPECT_EQ(counts.words, 2 * c.sequences.size());
    }
}

TEST(SubstmatTraining, TheQuerysOwnSequenceIsNoNeighbour)
{
    // One sequence of family 0 with 20 words, whose words would neighbour
    // each other, and one word of family 1 that falls between them (its
    // prefix W lies below the prefix starting with Y).
    const std::string s0 = palindrome('A', 'K') + "Y" + palindrome('A', 'R');
    neighbour_counts counts;
    std::vector<neighbour_pair> pairs;
    count_neighbour_pairs(make_set({{s0, 0}, {palindrome('W', 'D'), 1}}), &counts, &pairs);
    EXPECT_TRUE(nonzero(counts.same).empty());
    // Per direction: each of the 20 words meets the family-1 word on one side;
    // that word meets one word of s0 below and one above.
    EXPECT_EQ(pairs.size(), 2u * (20 + 2));
    for (const neighbour_pair &p : pairs)
        EXPECT_FALSE(p.same_family);
}

// A published matrix with one score on the diagonal and another off it, over
// a uniform background.
std::vector<double> flat_scores(double diagonal, double off)
{
    std::vector<double> s(letter_pairs, off);
    for (size_t x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
        s[x * ZORVA_ALPHABET_SIZE + x] = diagonal;
    return s;
}

std::array<double, ZORVA_ALPHABET_SIZE> uniform()
{
    std::array<double, ZORVA_ALPHABET_SIZE> p;
    p.fill(1.0 / ZORVA_ALPHABET_SIZE);
    return p;
}

TEST(SubstmatTraining, PriorScaleMakesTheImpliedFrequenciesSumToOne)
{
    const published_prior prior = make_prior(flat_scores(4, -1), uniform());
    // 20 diagonal pairs and 380 others, each of weight 1/400
    const double sum = (20 * std::exp(4 * prior.lambda) + 380 * std::exp(-prior.lambda)) / 400;
    EXPECT_NEAR(sum, 1, 1e-12);
    EXPECT_GT(prior.lambda, 0);
    EXPECT_NEAR(prior.target[0], std::exp(4 * prior.lambda) / 400, 1e-12);

    EXPECT_THROW(make_prior(flat_scores(1, 1), uniform()), input_error);   // no negative expectation
    EXPECT_THROW(make_prior(flat_scores(-1, -2), uniform()), input_error); // no positive score
}

TEST(SubstmatTraining, PairsOfOneFamilyScoreAboveUnseenPairsAndPairsAcrossFamiliesBelow)
{
    const std::vector<double> published = flat_scores(4, -1);
    const published_prior prior = make_prior(published, uniform());
    neighbour_counts counts;
    count_neighbour_pairs(make_set(pair_cases()[0].sequences), &counts);
    // K-R meets only between neighbours of one family, K-D only across
    // families, N-Q never; all three are off the diagonal with one score.
    const pair_table scores = trained_scores(counts, prior, 10);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const double kr = scores[pair_index(k, amino('K'), amino('R'))];
        const double nq = scores[pair_index(k, amino('N'), amino('Q'))];
        const double kd = scores[pair_index(k, amino('K'), amino('D'))];
        EXPECT_GT(kr, nq);
        EXPECT_GT(nq, kd);
        EXPECT_EQ(kr, scores[pair_index(k, amino('R'), amino('K'))]);
    }
    // A prior that outweighs the counts gives the published scores back.
    const pair_table heavy = trained_scores(counts, prior, 1e12);
    for (int k = 0; k < suffix_positions; ++k)
        for (int x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
            for (int y = 0; y < ZORVA_ALPHABET_SIZE; ++y)
                ASSERT_NEAR(heavy[pair_index(k, x, y)], published[static_cast<size_t>(x * 20 + y)], 1e-6);
}

TEST(SubstmatTraining, SeparationRanksSameFamilyPairsAboveOthers)
{
    pair_table scores(suffix_positions * letter_pairs, 0);
    for (int k = 0; k < suffix_positions; ++k)
        scores[pair_index(k, 1, 1)] = 1;
    const zorva_suffix all_r = 0b00001'00001'00001'00001'00001'00001'00001'00001'00001'00001'00001'00001;
    // Same-family pairs identical in R (score 12), other pairs of A (score 0).
    std::vector<neighbour_pair> pairs = {{all_r, all_r, true}, {0, 0, false}, {0, 0, false}};
    EXPECT_EQ(separation(pairs, scores), 1.0);
    pairs.push_back({0, 0, true}); // ties with both others: half a win each
    EXPECT_EQ(separation(pairs, scores), (2 + 1) / 4.0);
    pairs.push_back({all_r, all_r, false}); // ties with one and outscores two
    EXPECT_EQ(separation(pairs, scores), (2 + 0.5 + 1) / 6.0);
    EXPECT_EQ(separation({{0, 0, true}}, scores), 0.5);
}

TEST(SubstmatTraining, HeldOutFamiliesDependOnTheNameOnly)
{
    size_t held = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "family" + std::to_string(i);
        EXPECT_EQ(held_out(name, 0.3), held_out(name, 0.3));
        EXPECT_FALSE(held_out(name, 0));
        held += held_out(name, 0.3);
        if (held_out(name, 0.1)) {
            EXPECT_TRUE(held_out(name, 0.3)) << name;
        }
    }
    EXPECT_GT(held, 500u);
    EXPECT_LT(held, 700u);
}

} // namespace
