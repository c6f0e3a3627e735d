#include "libzorva/alphabet.h"
#include "libzorva/error.h"
#include "libzorva/owner_internal.h"
#include "libzorva/word.h"
#include "libzorva/word_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Found by argument-dependent lookup, so beside the type (global).
bool operator==(const zorva_word &a, const zorva_word &b)
{
    return a.prefix == b.prefix && a.suffix == b.suffix;
}

std::ostream &operator<<(std::ostream &os, const zorva_word &w)
{
    return os << "{" << w.prefix << ", 0x" << std::hex << w.suffix << std::dec << "}";
}

namespace {

constexpr const char *kLetters = "ACDEFGHIKLMNPQRSTVWY";

using Alphabet = owner<zorva_alphabet, zorva_alphabet_destroy>;

using WordIter = owner<zorva_worditer, zorva_worditer_destroy>;

// Packs by the defining formula: base-20 digits for the first six letters,
// 5-bit fields (7th letter highest) for the last twelve.
zorva_word pack(const std::string &letters, const char *alphabet = kLetters)
{
    zorva_word w{0, 0};
    for (size_t i = 0; i < 18; ++i) {
        const zorva_prefix a = static_cast<zorva_prefix>(std::strchr(alphabet, letters.at(i)) - alphabet);
        if (i < 6) {
            zorva_prefix weight = 1;
            for (size_t k = i + 1; k < 6; ++k)
                weight *= 20;
            w.prefix += a * weight;
        } else {
            w.suffix |= zorva_suffix{a} << (5 * (17 - i));
        }
    }
    return w;
}

std::string random_letters(std::mt19937 &rng, size_t n)
{
    std::uniform_int_distribution<int> pick(0, 19);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += kLetters[pick(rng)];
    return s;
}

class WordTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(alpha, nullptr) << zorva_errmsg; }

    zorva_word from_string(const std::string &s)
    {
        zorva_word w{12345, 0x0abcdef};
        EXPECT_EQ(zorva_word_from_string(&w, s.c_str(), alpha.get()), 0) << s << ": " << zorva_errmsg;
        return w;
    }

    Alphabet alpha{zorva_alphabet_create(kLetters)};
    std::mt19937 rng{20261220};
};

TEST_F(WordTest, PacksPrefixAndSuffix)
{
    EXPECT_EQ(from_string(std::string(18, 'A')), (zorva_word{0, 0}));
    EXPECT_EQ(from_string(std::string(18, 'Y')), (zorva_word{63999999, 0x09ce739ce739ce73ULL}));
    // Letters 0 to 17 in order: 1*160000 + 2*8000 + 3*400 + 4*20 + 5, then 6 to 17 in 5-bit fields.
    EXPECT_EQ(from_string("ACDEFGHIKLMNPQRSTV"), (zorva_word{177285, 0x031d0952d8d73e11ULL}));
    for (int i = 0; i < 200; ++i) {
        const std::string s = random_letters(rng, 18);
        EXPECT_EQ(from_string(s), pack(s)) << s;
    }
}

TEST_F(WordTest, FromStringReadsOnlyTheFirst18Letters)
{
    const std::string s = random_letters(rng, 25);
    EXPECT_EQ(from_string(s), pack(s));
    // What follows the 18th letter is not looked at, valid or not.
    EXPECT_EQ(from_string(s.substr(0, 18) + "*x"), pack(s));
}

TEST_F(WordTest, FromStringRefusesShortAndInvalidText)
{
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {std::string(17, 'C'), "string too short (17 chars instead of 18)"},
        {"", "string too short (0 chars instead of 18)"},
        {"ACDa" + std::string(20, 'C'), "invalid amino acid 'a'"},
        {std::string(17, 'C') + "B", "invalid amino acid 'B'"},
        // A bad letter is found before the text runs out.
        {"AC*", "invalid amino acid '*'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        zorva_word w{};
        EXPECT_EQ(zorva_word_from_string(&w, c.text.c_str(), alpha.get()), -1);
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_STREQ(zorva_errmsg, c.message);
    }
}

TEST_F(WordTest, ToStringGivesBackTheLettersInTheAlphabetsCase)
{
    for (int i = 0; i < 100; ++i) {
        const std::string s = random_letters(rng, 18);
        const zorva_word w = from_string(s);
        char out[19];
        std::memset(out, '#', sizeof out);
        ASSERT_EQ(zorva_word_to_string(out, &w, alpha.get()), 0);
        EXPECT_EQ(std::string(out, 19), s + '\0');
    }

    Alphabet lower(zorva_alphabet_create("acdefghiklmnpqrstvwy"));
    ASSERT_NE(lower, nullptr);
    zorva_word w{};
    ASSERT_EQ(zorva_word_from_string(&w, "YWVTSRQPNMLKIHGFED", lower.get()), 0) << zorva_errmsg;
    char out[19];
    ASSERT_EQ(zorva_word_to_string(out, &w, lower.get()), 0);
    EXPECT_STREQ(out, "ywvtsrqpnmlkihgfed");
}

TEST_F(WordTest, ToStringRefusesSuffixFieldsAbove19)
{
    char out[19];
    for (int field = 0; field < 12; ++field) {
        for (zorva_suffix bad : {20, 31}) {
            const zorva_word w{0, bad << (5 * field)};
            EXPECT_EQ(zorva_word_to_string(out, &w, alpha.get()), -1) << field << " " << bad;
            EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
            EXPECT_STREQ(zorva_errmsg, "invalid word");
        }
    }
}

// One shift moves the window by one letter in either direction.
TEST_F(WordTest, AppendAndPrependShiftByOneLetter)
{
    for (int i = 0; i < 300; ++i) {
        const std::string s = random_letters(rng, 19);
        const zorva_amino first = std::strchr(kLetters, s.front()) - kLetters;
        const zorva_amino last = std::strchr(kLetters, s.back()) - kLetters;

        zorva_word w = pack(s.substr(0, 18));
        zorva_word_append(&w, last);
        EXPECT_EQ(w, pack(s.substr(1))) << s;

        w = pack(s.substr(1));
        zorva_word_prepend(&w, first);
        EXPECT_EQ(w, pack(s.substr(0, 18))) << s;
    }
}

TEST_F(WordTest, EighteenShiftsReplaceTheWholeWord)
{
    const zorva_word start = pack(std::string(18, 'Y'));
    for (int i = 0; i < 50; ++i) {
        const std::string s = random_letters(rng, 18);
        zorva_word appended = start, prepended = start;
        for (int k = 0; k < 18; ++k) {
            zorva_word_append(&appended, std::strchr(kLetters, s[k]) - kLetters);
            zorva_word_prepend(&prepended, std::strchr(kLetters, s[17 - k]) - kLetters);
        }
        EXPECT_EQ(appended, pack(s)) << s;
        EXPECT_EQ(prepended, pack(s)) << s;
    }
}

TEST_F(WordTest, StartsWithTheFirstLetterOnly)
{
    for (const char *s : {"AYYYYYYYYYYYYYYYYY", "CAAAAAAAAAAAAAAAAA", "YYYYYYYYYYYYYYYYYY", "WYYYYYYYYYYYYYYYYY"}) {
        const zorva_word w = pack(s);
        const zorva_amino first = std::strchr(kLetters, s[0]) - kLetters;
        for (zorva_amino a = 0; a < 20; ++a)
            EXPECT_EQ(zorva_word_startswith(&w, a), a == first) << s << " " << a;
    }
}

// Words order like their amino-number sequences, i.e. by position in the
// alphabet string, not by character code.
TEST_F(WordTest, CompareFollowsAlphabetOrder)
{
    const char *reversed = "YWVTSRQPNMLKIHGFEDCA";
    Alphabet back(zorva_alphabet_create(reversed));
    ASSERT_NE(back, nullptr);
    const auto amino_order = [&](const std::string &a, const std::string &b) {
        for (size_t i = 0; i < 18; ++i) {
            const auto x = std::strchr(reversed, a[i]), y = std::strchr(reversed, b[i]);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return 0;
    };
    std::vector<std::string> words = {std::string(18, 'A'), std::string(18, 'Y'),
                                      "AAAAAAAAAAAAAAAAAY", "AAAAAAYAAAAAAAAAAA", "AAAAAYAAAAAAAAAAAA"};
    for (int i = 0; i < 60; ++i) {
        std::string s = random_letters(rng, 18);
        words.push_back(s);
        // Near neighbours: differ only in one suffix or prefix letter.
        s[6 + i % 12] = kLetters[i % 20];
        words.push_back(s);
    }
    for (const auto &a : words) {
        for (const auto &b : words) {
            const zorva_word wa = pack(a, reversed), wb = pack(b, reversed);
            ASSERT_EQ(zorva_word_cmp(&wa, &wb), amino_order(a, b)) << a << " vs " << b;
        }
    }
    const zorva_word all_a = pack(std::string(18, 'A'), reversed), all_y = pack(std::string(18, 'Y'), reversed);
    EXPECT_EQ(zorva_word_cmp(&all_y, &all_a), -1);
}

// n letters, about one in one_in of them replaced by one of invalid.
std::string with_invalid(std::mt19937 &rng, size_t n, int one_in, const char *invalid)
{
    std::uniform_int_distribution<int> roll(0, one_in - 1);
    std::string seq = random_letters(rng, n);
    for (char &c : seq)
        if (roll(rng) == 0)
            c = invalid[static_cast<size_t>(roll(rng)) % std::strlen(invalid)];
    return seq;
}

// What an iterator should yield: every window of 18 letters of the alphabet.
struct Window {
    size_t index;
    zorva_word fwd, rev;
    bool operator==(const Window &o) const { return index == o.index && fwd == o.fwd && rev == o.rev; }
};

std::ostream &operator<<(std::ostream &os, const Window &w)
{
    return os << "@" << w.index << " " << w.fwd << " " << w.rev;
}

std::vector<Window> windows(const std::string &seq)
{
    std::vector<Window> out;
    for (size_t i = 0; i + 18 <= seq.size(); ++i) {
        const std::string win = seq.substr(i, 18);
        if (win.find_first_not_of(kLetters) != std::string::npos)
            continue;
        out.push_back({i, pack(win), pack(std::string(win.rbegin(), win.rend()))});
    }
    return out;
}

// The text sits in a buffer of exactly its size, so that a read past the NUL
// shows in the sanitizer build.
std::vector<Window> iterate(const zorva_alphabet *alpha, const std::string &seq, int extra_calls = 2)
{
    std::unique_ptr<char[]> text(new char[seq.size() + 1]);
    std::memcpy(text.get(), seq.c_str(), seq.size() + 1);
    WordIter it(zorva_worditer_create(text.get(), alpha));
    EXPECT_NE(it, nullptr);
    std::vector<Window> out;
    Window w{};
    while (zorva_worditer_next(it.get(), &w.index, &w.fwd, &w.rev) == 0)
        out.push_back(w);
    const Window untouched{777, {1, 2}, {3, 4}};
    for (int i = 0; i < extra_calls; ++i) {
        w = untouched;
        EXPECT_EQ(zorva_worditer_next(it.get(), &w.index, &w.fwd, &w.rev), 1);
        EXPECT_EQ(w, untouched);
    }
    return out;
}

std::vector<size_t> indexes(const std::vector<Window> &ws)
{
    std::vector<size_t> out;
    for (const auto &w : ws)
        out.push_back(w.index);
    return out;
}

TEST_F(WordTest, IteratorIndexesAroundInvalidCharacters)
{
    const std::string s40 = random_letters(rng, 40);
    std::string broken = s40;
    broken[10] = 'X';
    const struct {
        std::string seq;
        std::vector<size_t> indexes;
    } cases[] = {
        {random_letters(rng, 20), {0, 1, 2}},
        {broken, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
        {random_letters(rng, 18), {0}},
        {random_letters(rng, 17), {}},
        {"", {}},
        // A lower-case letter is not in the alphabet.
        {random_letters(rng, 9) + "a" + random_letters(rng, 18), {10}},
        {"**" + random_letters(rng, 17) + "*" + random_letters(rng, 19) + "*", {20, 21}},
        {random_letters(rng, 17) + "\xff" + random_letters(rng, 17), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seq);
        EXPECT_EQ(indexes(iterate(alpha.get(), c.seq)), c.indexes);
    }
}

// Every window of 18 valid letters gives one pair, forward and backward
// words exact, whatever the invalid characters around it.
TEST_F(WordTest, IteratorYieldsEveryValidWindowWithItsReverse)
{
    for (int i = 0; i < 40; ++i) {
        const std::string seq = with_invalid(rng, 20 + 7 * i, 30, "X*-b\n");
        SCOPED_TRACE(seq);
        EXPECT_EQ(iterate(alpha.get(), seq, i % 3), windows(seq));
    }
}

// The classifier takes words a block at a time and resumes where a full
// block stopped: every way of cutting the words into blocks gives the
// windows in order, a short count only at the end, and nothing after it.
// Lengths 17 to 19 and invalid letters next to the ends and to a block's
// last word are where the rolling words would go wrong.
TEST_F(WordTest, WordsTakenInBlocksAreTheWindows)
{
    const auto letters = [&](size_t n) { return random_letters(rng, n); };
    std::vector<std::string> seqs = {"", letters(17), letters(18), letters(19)};
    // Built by appending: GCC 12 warns wrongly on "X" + std::string.
    for (const std::vector<std::string> &parts :
         std::vector<std::vector<std::string>>{{"X", letters(18)},
                                               {letters(18), "X"},
                                               {letters(17), "*", letters(19)},
                                               {letters(19), "b", letters(18), "-", letters(17)}}) {
        std::string seq;
        for (const std::string &part : parts)
            seq += part;
        seqs.push_back(seq);
    }
    for (int i = 0; i < 12; ++i)
        seqs.push_back(with_invalid(rng, 30 + 11 * i, 25, "X*b"));
    for (const std::string &seq : seqs) {
        const std::vector<Window> expected = windows(seq);
        for (size_t block : {1, 2, 3, 17, 18, 19, 1000}) {
            SCOPED_TRACE(seq + " in blocks of " + std::to_string(block));
            std::unique_ptr<char[]> text(new char[seq.size() + 1]);
            std::memcpy(text.get(), seq.c_str(), seq.size() + 1);
            zorva_worditer iter{text.get(), 0, alpha.get(), {}, {}};
            std::vector<Window> got;
            const auto put = [&](size_t index, const zorva_word &fwd, const zorva_word &rev) {
                got.push_back({index, fwd, rev});
            };
            size_t n;
            while ((n = zorva_worditer_take(&iter, block, put)) == block)
                ASSERT_LE(got.size(), expected.size());
            EXPECT_EQ(got, expected);
            EXPECT_EQ(got.size() % block, n);
            EXPECT_EQ(zorva_worditer_take(&iter, block, put), 0u);
            EXPECT_EQ(got.size(), expected.size());
        }
    }
}

} // namespace
