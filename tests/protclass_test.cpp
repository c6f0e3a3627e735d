#include "classifier_fixtures.h"

#include "libzorva/ecurve_internal.h"
#include "libzorva/error.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace fixtures;

namespace {

// 18 distinct letters: any other window of a sequence built from it
// mismatches it at every position.
const std::string Q = "ACDEFGHIKLMNPQRSTV";

struct result {
    zorva_family family;
    double score;
    bool operator==(const result &) const = default;
};

std::ostream &operator<<(std::ostream &os, const result &r) { return os << "{" << r.family << ", " << r.score << "}"; }

std::vector<result> results_of(zorva_list *list)
{
    std::vector<result> out;
    for (int32_t i = 0; i < zorva_list_size(list); i++) {
        zorva_protresult r;
        EXPECT_EQ(zorva_list_get(list, i, &r), 0);
        out.push_back({r.family, r.score});
    }
    return out;
}

std::vector<result> classify(const zorva_protclass *pc, const std::string &seq)
{
    zorva_list *list = nullptr;
    EXPECT_EQ(zorva_protclass_classify(pc, seq.c_str(), &list), 0) << zorva_errmsg;
    EXPECT_NE(list, nullptr);
    list_ptr owner(list);
    return results_of(list);
}

protclass_ptr make_classifier(zorva_protclass_mode mode, const ecurve_ptr &fwd, const ecurve_ptr &rev,
                              const substmat_ptr &m, zorva_protfilter *filter = nullptr, void *arg = nullptr)
{
    protclass_ptr pc(zorva_protclass_create(mode, fwd.get(), rev.get(), m.get(), filter, arg));
    EXPECT_TRUE(pc) << zorva_errmsg;
    return pc;
}

struct trace_call {
    std::string neighbour;
    zorva_family family;
    size_t index;
    bool reverse;
    std::vector<double> dists;
    bool operator==(const trace_call &) const = default;
};

void record_trace(const zorva_word *neighbour, zorva_family family, size_t index, bool reverse, const double *dists,
                  void *arg)
{
    owner<zorva_alphabet, zorva_alphabet_destroy> alpha(zorva_alphabet_create(letters));
    char text[ZORVA_WORD_LENGTH + 1];
    zorva_word_to_string(text, neighbour, alpha.get());
    static_cast<std::vector<trace_call> *>(arg)->push_back(
        {text, family, index, reverse, std::vector<double>(dists, dists + ZORVA_SUFFIX_LENGTH)});
}

// The distances of a suffix that matches everywhere but at the given positions.
std::vector<double> dists_except(std::initializer_list<unsigned> mismatches)
{
    std::vector<double> d;
    for (unsigned k = 0; k < ZORVA_SUFFIX_LENGTH; k++)
        d.push_back(match_value(k));
    for (unsigned k : mismatches)
        d[k] = mismatch_value;
    return d;
}

TEST(ProtclassTest, CreateNeedsAnEcurve)
{
    substmat_ptr m = make_substmat();
    EXPECT_EQ(zorva_protclass_create(ZORVA_PROTCLASS_ALL, nullptr, nullptr, m.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "protein classifier requires at least one ecurve");
}

// One word in each ecurve: every lookup finds it, so each family's score is
// the alignment of one suffix. Q' differs from Q at positions 4 and 14:
// position 14 is suffix letter 8 of the forward word (match value 9 lost),
// position 4 is suffix letter 7 of the reversed word (match value 8 lost).
TEST(ProtclassTest, ForwardOnlyAndReverseOnlyHits)
{
    ecurve_ptr fwd = make_ecurve({{Q, 3}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 5}});
    ecurve_ptr none;
    substmat_ptr m = make_substmat();
    const std::string q2 = "ACDEWGHIKLMNPQWSTV";

    struct {
        const ecurve_ptr &fwd, &rev;
        std::string seq;
        std::vector<result> expected;
    } cases[] = {
        {fwd, rev, Q, {{3, full_match}, {5, full_match}}},
        {fwd, rev, q2, {{3, full_match - 10}, {5, full_match - 9}}},
        {fwd, none, q2, {{3, full_match - 10}}},
        {none, rev, q2, {{5, full_match - 9}}},
    };
    for (const auto &c : cases) {
        protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, c.fwd, c.rev, m);
        EXPECT_EQ(classify(pc.get(), c.seq), c.expected) << c.seq << " fwd " << bool(c.fwd) << " rev " << bool(c.rev);
    }
}

// The matrix is read with the query's letter first and the stored word's
// second, for forward and reversed words alike: q2 has W where the stored
// words have R (forward suffix letter 8) and F (reversed suffix letter 7).
TEST(ProtclassTest, QueryLetterSelectsTheMatrixRow)
{
    ecurve_ptr fwd = make_ecurve({{Q, 3}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 5}});
    substmat_ptr m = make_substmat();
    const zorva_amino f = 4, r = 14, w = 18;
    zorva_substmat_set(m.get(), 8, w, r, 100);
    zorva_substmat_set(m.get(), 8, r, w, -50);
    zorva_substmat_set(m.get(), 7, w, f, 100);
    zorva_substmat_set(m.get(), 7, f, w, -50);
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    EXPECT_EQ(classify(pc.get(), "ACDEWGHIKLMNPQWSTV"),
              (std::vector<result>{{3, full_match - 9 + 100}, {5, full_match - 8 + 100}}));
}

TEST(ProtclassTest, TraceGivesDistancesInTheScoredWordsOrder)
{
    ecurve_ptr fwd = make_ecurve({{Q, 3}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 5}});
    substmat_ptr m = make_substmat();
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    std::vector<trace_call> calls;
    zorva_protclass_set_trace(pc.get(), record_trace, &calls);

    classify(pc.get(), "x-" "ACDEWGHIKLMNPQWSTV");
    std::vector<trace_call> expected = {
        {Q, 3, 2, false, dists_except({8})},
        {reversed(Q), 5, 2, true, dists_except({7})},
    };
    EXPECT_EQ(calls, expected);

    zorva_protclass_set_trace(pc.get(), nullptr, nullptr);
    calls.clear();
    classify(pc.get(), Q);
    EXPECT_TRUE(calls.empty());
}

// The forward word covers positions 6 to 17 with 1..12, the reversed word
// positions 0 to 11 with 12..1. Positions 6 to 11 count once, with the larger
// value: 57 + (6+5+4+4+5+6) + 57.
TEST(ProtclassTest, ForwardAndReverseWordsOfOneIndexKeepTheMaximumPerPosition)
{
    ecurve_ptr fwd = make_ecurve({{Q, 7}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 7}});
    substmat_ptr m = make_substmat();
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    EXPECT_EQ(classify(pc.get(), Q), (std::vector<result>{{7, 144}}));
}

// Position 6 is suffix letter 0 (H against H) of the forward word and suffix
// letter 5 of the reversed word; the forward word is merged first. A NaN
// there wins over the value before it and loses to the value after it; a
// position left with NaN counts nothing.
TEST(ProtclassTest, NanDistanceFollowsTheMergeOrder)
{
    ecurve_ptr fwd = make_ecurve({{Q, 7}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 7}});
    const zorva_amino h = 6; // H
    struct {
        unsigned nan_position;
        double score;
    } cases[] = {
        {0, 144},     // the reversed word's 6 replaces the forward NaN
        {5, 144 - 6}, // the reversed NaN replaces the forward 1
    };
    for (const auto &c : cases) {
        substmat_ptr m = make_substmat();
        zorva_substmat_set(m.get(), c.nan_position, h, h, std::numeric_limits<double>::quiet_NaN());
        protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
        EXPECT_EQ(classify(pc.get(), Q), (std::vector<result>{{7, c.score}})) << c.nan_position;
    }
}

TEST(ProtclassTest, WindowsOfOneFamily)
{
    ecurve_ptr fwd = make_ecurve({{Q, 7}});
    ecurve_ptr none;
    substmat_ptr m = make_substmat();
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, none, m);
    struct {
        std::string seq;
        double score;
    } cases[] = {
        // Words 20 positions apart: the first window is complete before the
        // second one starts.
        {Q + "XX" + Q, 2 * full_match},
        // The second word mismatches everywhere: only its last position,
        // 18, is new.
        {Q + "W", full_match - 1},
        // Words 1 to 17 mismatch everywhere; positions 18 to 23 see nothing
        // better, the exact word at 18 fills 24 to 35 again.
        {Q + Q, 2 * full_match - 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classify(pc.get(), c.seq), (std::vector<result>{{7, c.score}})) << c.seq;
}

// Under prefix AAAAAA the stored suffixes C D..D and D..D E surround D..D;
// the first mismatches the query at suffix letter 0, the second at 11.
TEST(ProtclassTest, ExactHitScoredOnceInexactHitTwice)
{
    const std::string lower = "AAAAAA" "CDDDDDDDDDDD", upper = "AAAAAA" "DDDDDDDDDDDE";
    const std::string lower2 = "CCCCCC" "CDDDDDDDDDDD", upper2 = "CCCCCC" "DDDDDDDDDDDE";
    ecurve_ptr fwd = make_ecurve({{lower, 1}, {upper, 1}, {lower2, 4}, {upper2, 5}});
    ecurve_ptr none;
    substmat_ptr m = make_substmat();
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, none, m);
    std::vector<trace_call> calls;
    zorva_protclass_set_trace(pc.get(), record_trace, &calls);

    struct {
        std::string seq;
        std::vector<trace_call> traces;
        std::vector<result> results;
    } cases[] = {
        {lower, {{lower, 1, 0, false, dists_except({})}}, {{1, full_match}}},
        // Same family: the two neighbours' maxima cover every position.
        {"AAAAAA" "DDDDDDDDDDDD",
         {{lower, 1, 0, false, dists_except({0})}, {upper, 1, 0, false, dists_except({11})}},
         {{1, full_match}}},
        {"CCCCCC" "DDDDDDDDDDDD",
         {{lower2, 4, 0, false, dists_except({0})}, {upper2, 5, 0, false, dists_except({11})}},
         {{4, full_match - 2}, {5, full_match - 13}}},
    };
    for (const auto &c : cases) {
        calls.clear();
        EXPECT_EQ(classify(pc.get(), c.seq), c.results) << c.seq;
        EXPECT_EQ(calls, c.traces) << c.seq;
    }
}

// Words whose own prefix holds nothing, or whose suffix lies outside its
// prefix's range, take their neighbours from the edges: one word scored once,
// except in a gap between two prefixes, where the word below and the word
// above are both scored even though their suffixes are equal.
TEST(ProtclassTest, NeighboursOutsideTheQuerysPrefixOrRange)
{
    const std::string low = "CCCCCC" "DDDDDDDDDDDD", low2 = "CCCCCC" "FFFFFFFFFFFF";
    const std::string high = "FFFFFF" "FFFFFFFFFFFF", high2 = "FFFFFF" "GGGGGGGGGGGG";
    ecurve_ptr fwd = make_ecurve({{low, 1}, {low2, 2}, {high, 3}, {high2, 4}});
    ecurve_ptr none;
    substmat_ptr m = make_substmat();
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, none, m);
    std::vector<trace_call> calls;
    zorva_protclass_set_trace(pc.get(), record_trace, &calls);
    const std::vector<double> all_mismatch(ZORVA_SUFFIX_LENGTH, mismatch_value);

    struct {
        const char *what;
        std::string seq;
        std::vector<trace_call> traces;
        std::vector<result> results;
    } cases[] = {
        {"below the first prefix", "AAAAAA" "DDDDDDDDDDDD",
         {{low, 1, 0, false, dists_except({})}}, {{1, full_match}}},
        {"above the last prefix", "YYYYYY" "GGGGGGGGGGGG",
         {{high2, 4, 0, false, dists_except({})}}, {{4, full_match}}},
        {"in the gap", "DDDDDD" "FFFFFFFFFFFF",
         {{low2, 2, 0, false, dists_except({})}, {high, 3, 0, false, dists_except({})}},
         {{2, full_match}, {3, full_match}}},
        {"below the prefix's range", "CCCCCC" "CCCCCCCCCCCC",
         {{low, 1, 0, false, all_mismatch}}, {{1, -12}}},
        {"above the prefix's range", "CCCCCC" "YYYYYYYYYYYY",
         {{low2, 2, 0, false, all_mismatch}}, {{2, -12}}},
    };
    for (const auto &c : cases) {
        calls.clear();
        EXPECT_EQ(classify(pc.get(), c.seq), c.results) << c.what;
        EXPECT_EQ(calls, c.traces) << c.what;
    }
}

TEST(ProtclassTest, MaxModeKeepsTheBestAndTheLowestFamilyOnTies)
{
    ecurve_ptr fwd = make_ecurve({{Q, 9}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 4}});
    substmat_ptr m = make_substmat();
    protclass_ptr all = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    protclass_ptr max = make_classifier(ZORVA_PROTCLASS_MAX, fwd, rev, m);

    EXPECT_EQ(classify(all.get(), Q), (std::vector<result>{{4, full_match}, {9, full_match}}));
    EXPECT_EQ(classify(max.get(), Q), (std::vector<result>{{4, full_match}}));
    // Position 4 only weakens the reversed word: the later family wins.
    EXPECT_EQ(classify(max.get(), "ACDEWGHIKLMNPQRSTV"), (std::vector<result>{{9, full_match}}));
    EXPECT_EQ(classify(max.get(), "ACDEFGHIKLMNPQWSTV"), (std::vector<result>{{4, full_match}}));
}

struct filter_log {
    zorva_family keep; // 0xFFFF keeps nothing
    std::vector<std::string> seqs;
    std::vector<size_t> lengths;
    std::vector<result> offered;
};

bool logging_filter(const char *seq, size_t len, zorva_family family, double score, void *arg)
{
    auto *log = static_cast<filter_log *>(arg);
    log->seqs.push_back(seq);
    log->lengths.push_back(len);
    log->offered.push_back({family, score});
    return family == log->keep;
}

TEST(ProtclassTest, FilterSeesEveryFamilyAndDecides)
{
    ecurve_ptr fwd = make_ecurve({{Q, 9}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 4}});
    substmat_ptr m = make_substmat();
    const std::string seq = "x-" + Q; // characters outside the alphabet count in the length

    for (zorva_protclass_mode mode : {ZORVA_PROTCLASS_ALL, ZORVA_PROTCLASS_MAX}) {
        filter_log reject_all{0xFFFF, {}, {}, {}};
        protclass_ptr pc = make_classifier(mode, fwd, rev, m, logging_filter, &reject_all);
        EXPECT_TRUE(classify(pc.get(), seq).empty()) << mode;
        EXPECT_EQ(reject_all.offered, (std::vector<result>{{4, full_match}, {9, full_match}})) << mode;
        EXPECT_EQ(reject_all.seqs, (std::vector<std::string>{seq, seq}));
        EXPECT_EQ(reject_all.lengths, (std::vector<size_t>{20, 20}));

        // The best family that passes, even where a better one was dropped.
        filter_log keep9{9, {}, {}, {}};
        pc = make_classifier(mode, fwd, rev, m, logging_filter, &keep9);
        EXPECT_EQ(classify(pc.get(), "ACDEFGHIKLMNPQWSTV"), (std::vector<result>{{9, full_match - 10}})) << mode;
    }

    // No word, no filter call.
    filter_log none{4, {}, {}, {}};
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m, logging_filter, &none);
    EXPECT_TRUE(classify(pc.get(), Q.substr(0, 17)).empty());
    EXPECT_TRUE(none.offered.empty());
}

// With a masker, no word reaches into the masked run; the results are those
// of the unmasked letters alone, while the filter still gets the whole
// sequence and its length.
TEST(ProtclassTest, MaskedLettersStartNoWord)
{
    // An ordinary protein's start, then a run that the masker takes.
    const std::string protein = "MQIKNILVVCIGNICRSPMAEYLLKQQYPQLNIESAGISG", run(30, 'S');
    ecurve_ptr fwd = make_ecurve({{protein.substr(0, 18), 3}, {run.substr(0, 18), 7}});
    ecurve_ptr rev = make_ecurve({{reversed(protein.substr(0, 18)), 3}, {run.substr(0, 18), 7}});
    substmat_ptr m = make_substmat();
    std::unique_ptr<zorva_masker, decltype(&zorva_masker_destroy)> masker(zorva_masker_create(nullptr),
                                                                          zorva_masker_destroy);
    ASSERT_TRUE(masker);
    const std::string seq = protein + run;
    std::string masked = seq;
    zorva_masker_mask(masker.get(), masked.data(), masked.size());
    const size_t kept = masked.find_first_of("abcdefghijklmnopqrstuvwxyz");
    ASSERT_GT(kept, protein.size() - 5);
    ASSERT_LT(kept, protein.size() + 3);
    ASSERT_EQ(masked.find_first_not_of("abcdefghijklmnopqrstuvwxyz", kept), std::string::npos) << masked;
    const std::string unmasked = seq.substr(0, kept);

    struct run_log {
        std::vector<trace_call> trace;
        filter_log filter{0, {}, {}, {}};
    };
    auto run_classifier = [&](const std::string &text, const zorva_masker *with) {
        run_log log;
        protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m, logging_filter, &log.filter);
        log.filter.keep = 0xFFFF;
        zorva_protclass_set_masker(pc.get(), masker.get());
        zorva_protclass_set_masker(pc.get(), with);
        zorva_protclass_set_trace(pc.get(), record_trace, &log.trace);
        classify(pc.get(), text);
        return log;
    };
    const run_log with_mask = run_classifier(seq, masker.get());
    const run_log alone = run_classifier(unmasked, nullptr);
    const run_log without_mask = run_classifier(seq, nullptr);

    EXPECT_EQ(with_mask.trace, alone.trace);
    EXPECT_EQ(with_mask.filter.offered, alone.filter.offered);
    EXPECT_EQ(with_mask.filter.seqs, std::vector<std::string>(with_mask.filter.offered.size(), seq));
    EXPECT_EQ(with_mask.filter.lengths, std::vector<size_t>(with_mask.filter.offered.size(), seq.size()));
    EXPECT_FALSE(with_mask.trace.empty());
    for (const trace_call &t : with_mask.trace)
        EXPECT_LE(t.index + ZORVA_WORD_LENGTH, kept);
    // Unmasked, the run's own windows find the run's word.
    EXPECT_EQ(without_mask.trace.back().index, seq.size() - ZORVA_WORD_LENGTH);
    EXPECT_EQ(without_mask.trace.back().family, 7);
}

// The words of every window of text, forward and reversed, for one family.
void add_windows(const std::string &text, zorva_family family,
                 std::vector<std::pair<std::string, zorva_family>> &fwd,
                 std::vector<std::pair<std::string, zorva_family>> &rev)
{
    for (size_t i = 0; i + ZORVA_WORD_LENGTH <= text.size(); i++) {
        const std::string w = text.substr(i, ZORVA_WORD_LENGTH);
        fwd.push_back({w, family});
        rev.push_back({reversed(w), family});
    }
}

std::map<zorva_family, double> by_family(const std::vector<result> &results)
{
    std::map<zorva_family, double> m;
    for (const result &r : results)
        m[r.family] = r.score;
    return m;
}

bool at_least(const char *, size_t, zorva_family, double score, void *arg)
{
    return score >= *static_cast<double *>(arg);
}

TEST(ProtclassTest, ShuffleIsAFixedPermutationOfTheLetters)
{
    const std::string seq = "MQIKNILVVCIGNICRSPMAEYLLKQQYPQLNIESAGISGxx*";
    std::string a = seq, b = seq;
    zorva_protclass_shuffle(a.data(), a.size());
    zorva_protclass_shuffle(b.data(), b.size());
    EXPECT_EQ(a, b); // decided by the content alone
    EXPECT_NE(a, seq);
    std::string sorted_a = a, sorted_seq = seq;
    std::sort(sorted_a.begin(), sorted_a.end());
    std::sort(sorted_seq.begin(), sorted_seq.end());
    EXPECT_EQ(sorted_a, sorted_seq);
    // Another sequence of the same letters meets another shuffle.
    std::string c = seq.substr(1) + seq[0];
    zorva_protclass_shuffle(c.data(), c.size());
    EXPECT_NE(c, a);
    std::string one = "M", none;
    zorva_protclass_shuffle(one.data(), one.size());
    zorva_protclass_shuffle(none.data(), none.size());
    EXPECT_EQ(one, "M");
}

// Family 1 holds the words of a sequence of three letters only, family 2
// those of an ordinary protein. Another three-letter sequence reaches family
// 1 through its composition alone, and so does its shuffle; the protein
// reaches family 2 and its shuffle hardly does.
TEST(ProtclassTest, ShuffleControlDropsCompositionAloneAndKeepsHomology)
{
    const std::string hydrophobic = "LILVIIVILVIVIIILLIIIVLIVIIVVVIVVLIIIVILLIVIVLVVIIVVVILIVVIVI";
    const std::string alike = "VILVVLLLVLLLIIVIIVLVLLVLLVIIVLILILLIVIVVLLVLVLVLIILLVVIIVVLV";
    const std::string protein = "WRLPNARNGYESCHLFIPPSDGRPVKFQVKQNPIFDGFIIASWGKLAFQVNYWMFTYCRV";
    std::vector<std::pair<std::string, zorva_family>> fwd_words, rev_words;
    add_windows(hydrophobic, 1, fwd_words, rev_words);
    add_windows(protein, 2, fwd_words, rev_words);
    ecurve_ptr fwd = make_ecurve(fwd_words), rev = make_ecurve(rev_words);
    substmat_ptr m = make_substmat();

    protclass_ptr plain = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    protclass_ptr controlled = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    zorva_protclass_set_shuffle_control(controlled.get(), true);

    // Without a filter every family passes: each score is its raw score less
    // what the shuffled copy scores for it (nothing when that is below 0).
    for (const std::string &seq : {alike, protein}) {
        std::string shuffled = seq;
        zorva_protclass_shuffle(shuffled.data(), shuffled.size());
        const auto raw = by_family(classify(plain.get(), seq));
        const auto control = by_family(classify(plain.get(), shuffled));
        std::map<zorva_family, double> expected;
        for (const auto &[family, score] : raw) {
            auto it = control.find(family);
            expected[family] = score - (it == control.end() ? 0.0 : std::max(0.0, it->second));
        }
        EXPECT_EQ(by_family(classify(controlled.get(), seq)), expected) << seq;
    }

    // With a threshold that the composition match passes by far uncorrected,
    // the correction removes it and keeps the protein's own family (whose
    // shuffle, of the same letters, keeps some of its score too).
    double threshold = by_family(classify(plain.get(), alike)).at(1) / 2;
    protclass_ptr plain_t = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m, at_least, &threshold);
    protclass_ptr controlled_t = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m, at_least, &threshold);
    zorva_protclass_set_shuffle_control(controlled_t.get(), true);
    EXPECT_EQ(by_family(classify(plain_t.get(), alike)).count(1), 1u);
    EXPECT_EQ(by_family(classify(controlled_t.get(), alike)).count(1), 0u);
    const auto kept = by_family(classify(controlled_t.get(), protein));
    ASSERT_EQ(kept.count(2), 1u);
    EXPECT_GE(kept.at(2), threshold);

    // The best family of the corrected scores in MAX mode.
    protclass_ptr best = make_classifier(ZORVA_PROTCLASS_MAX, fwd, rev, m);
    zorva_protclass_set_shuffle_control(best.get(), true);
    for (const std::string &seq : {alike, protein}) {
        const auto all = classify(controlled.get(), seq);
        ASSERT_FALSE(all.empty());
        const result top = *std::max_element(all.begin(), all.end(),
                                             [](const result &a, const result &b) { return a.score < b.score; });
        EXPECT_EQ(classify(best.get(), seq), std::vector<result>{top}) << seq;
    }

    // Only the sequence itself is traced, not its shuffle.
    std::vector<trace_call> traced_plain, traced_controlled;
    zorva_protclass_set_trace(plain.get(), record_trace, &traced_plain);
    zorva_protclass_set_trace(controlled.get(), record_trace, &traced_controlled);
    classify(plain.get(), protein);
    classify(controlled.get(), protein);
    EXPECT_FALSE(traced_plain.empty());
    EXPECT_EQ(traced_controlled, traced_plain);
}

// A loaded ecurve is looked up through its rank index, a mapped one through
// its table, each with its own prefetching: the results and the neighbours
// traced, in their order, are the same, with and without the shuffle
// control, for sequences of a few words and for one longer than a block of
// words.
TEST(ProtclassTest, TablesAndRankIndexesGiveTheSameResults)
{
    std::mt19937_64 rng(5);
    const auto random_protein = [&](size_t n) {
        std::string p(n, 'A');
        for (char &c : p)
            c = letters[rng() % 20];
        return p;
    };
    std::vector<std::pair<std::string, zorva_family>> fwd_words, rev_words;
    std::vector<std::string> proteins;
    for (zorva_family f = 1; f <= 6; f++) {
        proteins.push_back(random_protein(300));
        add_windows(proteins.back(), f, fwd_words, rev_words);
    }
    ecurve_ptr fwd = make_ecurve(fwd_words), rev = make_ecurve(rev_words);
    ASSERT_TRUE(fwd->ranks && rev->ranks);
    zorva_ecurve fwd_table = *fwd, rev_table = *rev;
    fwd_table.ranks = rev_table.ranks = nullptr;
    substmat_ptr m = make_substmat();

    std::vector<std::string> queries = {random_protein(20), random_protein(100), random_protein(5000)};
    for (const std::string &p : proteins) {
        std::string q = p.substr(rng() % 100, 120);
        for (char &c : q)
            if (rng() % 8 == 0)
                c = letters[rng() % 20];
        queries.push_back(q);
    }
    for (bool control : {false, true}) {
        protclass_ptr ranked(zorva_protclass_create(ZORVA_PROTCLASS_ALL, fwd.get(), rev.get(), m.get(), nullptr, nullptr));
        protclass_ptr table(zorva_protclass_create(ZORVA_PROTCLASS_ALL, &fwd_table, &rev_table, m.get(), nullptr, nullptr));
        ASSERT_TRUE(ranked && table);
        std::vector<trace_call> traced_ranked, traced_table;
        zorva_protclass_set_trace(ranked.get(), record_trace, &traced_ranked);
        zorva_protclass_set_trace(table.get(), record_trace, &traced_table);
        zorva_protclass_set_shuffle_control(ranked.get(), control);
        zorva_protclass_set_shuffle_control(table.get(), control);
        for (const std::string &q : queries) {
            traced_ranked.clear();
            traced_table.clear();
            const std::vector<result> want = classify(table.get(), q);
            EXPECT_FALSE(want.empty()) << q;
            EXPECT_EQ(classify(ranked.get(), q), want) << control << " " << q;
            EXPECT_TRUE(traced_ranked == traced_table) << control << " " << q;
        }
    }
}

// Scoring chosen families gives each exactly what an unfiltered
// classification reports for it, whatever the classifier's filter, trace or
// shuffle control, for any choice and order of families, and 0 for one the
// sequence does not reach.
TEST(ProtclassTest, ScoreFamiliesGivesTheUnfilteredScoreOfEachFamilyAsked)
{
    const std::string a = "WRLPNARNGYESCHLFIPPSDGRPVKFQVKQNPIFDGFIIASWGKLAFQVNYWMFTYCRV";
    const std::string b = "MQIKNILVVCIGNICRSPMAEYLLKQQYPQLNIESAGISGHTRWEDCAKKLPQ";
    std::vector<std::pair<std::string, zorva_family>> fwd_words, rev_words;
    add_windows(a, 3, fwd_words, rev_words);
    add_windows(b, 9, fwd_words, rev_words);
    add_windows(a.substr(10, 30) + b.substr(5, 30), 6, fwd_words, rev_words);
    ecurve_ptr fwd = make_ecurve(fwd_words), rev = make_ecurve(rev_words);
    substmat_ptr m = make_substmat();
    protclass_ptr plain = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    double threshold = 1e9; // passes nothing
    protclass_ptr other = make_classifier(ZORVA_PROTCLASS_MAX, fwd, rev, m, at_least, &threshold);
    zorva_protclass_set_shuffle_control(other.get(), true);
    std::vector<trace_call> traced;
    zorva_protclass_set_trace(other.get(), record_trace, &traced);

    const std::vector<std::vector<zorva_family>> asked = {{}, {3}, {9, 3}, {3, 6, 9}, {6, 6}, {9, 6, 3, 6}, {4, 9}, {200}};
    std::string shuffled = a + b;
    zorva_protclass_shuffle(shuffled.data(), shuffled.size());
    for (const std::string &seq : {a, b, a + b, shuffled, std::string(a, 0, 17)}) {
        const auto expected = by_family(classify(plain.get(), seq));
        if (seq.size() == a.size() + b.size()) {
            ASSERT_GE(expected.size(), 3u) << "the fixture should reach every family";
        }
        for (const zorva_protclass *pc : {plain.get(), other.get()})
            for (const auto &families : asked) {
                std::vector<double> scores(families.size(), -1.0);
                ASSERT_EQ(zorva_protclass_score_families(pc, seq.c_str(), families.data(), families.size(),
                                                         scores.data()),
                          0)
                    << zorva_errmsg;
                for (size_t i = 0; i < families.size(); i++) {
                    const auto it = expected.find(families[i]);
                    EXPECT_EQ(scores[i], it == expected.end() ? 0.0 : it->second)
                        << seq << ", family " << families[i];
                }
            }
    }
    EXPECT_TRUE(traced.empty());
}

TEST(ProtclassTest, ResultListIsReusedAcrossCalls)
{
    ecurve_ptr fwd = make_ecurve({{Q, 9}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 4}});
    substmat_ptr m = make_substmat();
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);

    zorva_list *list = nullptr;
    ASSERT_EQ(zorva_protclass_classify(pc.get(), Q.c_str(), &list), 0);
    list_ptr owner(list);
    EXPECT_EQ(results_of(list).size(), 2u);

    ASSERT_EQ(zorva_protclass_classify(pc.get(), "ACDEFGHIKLMNPQWSTV", &list), 0);
    EXPECT_EQ(list, owner.get());
    EXPECT_EQ(results_of(list), (std::vector<result>{{4, full_match}, {9, full_match - 10}}));

    for (const char *nothing : {"", "ACDEFGHIKLMNPQRST", "ACDEFGHIKLXMNPQRSTV"}) {
        ASSERT_EQ(zorva_protclass_classify(pc.get(), nothing, &list), 0);
        EXPECT_TRUE(results_of(list).empty()) << nothing;
    }
}

// An ecurve without words has no neighbours to give: it must not invent a
// family 0.
TEST(ProtclassTest, EcurveWithoutWordsIsSkipped)
{
    ecurve_ptr empty = make_ecurve({});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 5}});
    substmat_ptr m = make_substmat();

    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, empty, rev, m);
    EXPECT_EQ(classify(pc.get(), Q), (std::vector<result>{{5, full_match}}));
    pc = make_classifier(ZORVA_PROTCLASS_ALL, empty, empty, m);
    EXPECT_TRUE(classify(pc.get(), Q).empty());
}

// Classification keeps all its state in the call: threads sharing one
// classifier get what a lone thread gets.
TEST(ProtclassTest, ThreadsShareOneClassifier)
{
    ecurve_ptr fwd = make_ecurve({{Q, 9}, {"AAAAAA" "CDDDDDDDDDDD", 2}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 4}, {"WWWWWW" "DDDDDDDDDDDE", 6}});
    substmat_ptr m = make_substmat();
    protclass_ptr pc = make_classifier(ZORVA_PROTCLASS_ALL, fwd, rev, m);
    const std::vector<std::string> seqs = {Q + Q, "ACDEFGHIKLMNPQWSTV", Q + "XX" + reversed(Q), "AAAAAA" "DDDDDDDDDDDDWW"};
    std::vector<std::vector<result>> expected;
    for (const std::string &seq : seqs)
        expected.push_back(classify(pc.get(), seq));

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            zorva_list *list = nullptr;
            for (int round = 0; round < 200; round++) {
                size_t i = (round + t) % seqs.size();
                if (zorva_protclass_classify(pc.get(), seqs[i].c_str(), &list) != 0 || results_of(list) != expected[i])
                    mismatches[t]++;
            }
            zorva_list_destroy(list);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(ProtclassTest, ResultHelpers)
{
    zorva_protresult r{7, 3.5};
    zorva_protresult_init(&r);
    EXPECT_EQ(r.family, 0);
    EXPECT_EQ(r.score, 0.0);
    zorva_protresult src{12, -2.25}, dest{};
    EXPECT_EQ(zorva_protresult_copy(&dest, &src), 0);
    EXPECT_EQ(dest.family, 12);
    EXPECT_EQ(dest.score, -2.25);
    zorva_protresult_free(&dest);
}

} // namespace
