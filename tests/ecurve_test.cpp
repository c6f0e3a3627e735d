#include "libzorva/ecurve.h"
#include "libzorva/ecurve_internal.h"
#include "libzorva/error.h"

#include "ecurve_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace ecurve_testutil;

// Through the rank index and through the table alone, as a mapped ecurve
// looks up.
void expect_lookups_match(const zorva_ecurve *ecurve, const std::vector<stored_word> &words,
                          const std::vector<zorva_word> &probes)
{
    ASSERT_NE(ecurve->ranks, nullptr);
    zorva_ecurve table_only = *ecurve;
    table_only.ranks = nullptr;
    int failures = 0;
    for (const zorva_word &q : probes) {
        const lookup_result want = expected_lookup(words, q);
        for (const zorva_ecurve *e : {ecurve, const_cast<const zorva_ecurve *>(&table_only)}) {
            const lookup_result got = lookup(e, q);
            if (got == want || ++failures > 5)
                continue;
            ADD_FAILURE() << (e == ecurve ? "ranked" : "table") << " query (" << q.prefix << ", " << q.suffix << "): result "
                          << got.result << " lower (" << got.lower.prefix << ", "
                          << got.lower.suffix << ") upper (" << got.upper.prefix << ", "
                          << got.upper.suffix << "); expected " << want.result << " lower ("
                          << want.lower.prefix << ", " << want.lower.suffix << ") upper ("
                          << want.upper.prefix << ", " << want.upper.suffix << ")";
        }
    }
    EXPECT_EQ(failures, 0) << "of " << 2 * probes.size() << " lookups";
}

TEST(EcurveLookup, AnswersLikeTheSortedWordList)
{
    const std::vector<stored_word> words = varied_words();
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve) << zorva_errmsg;
    EXPECT_EQ(ecurve->suffix_count, words.size());
    EXPECT_TRUE(zorva_ecurve_table_valid(ecurve.get()));
    EXPECT_STREQ(zorva_alphabet_str(zorva_ecurve_alphabet(ecurve.get())), alphabet);

    // A few answers spelt out, so that the model itself is checked.
    const stored_word &single = words[0]; // alone under prefix 150000
    const stored_word &first_of_3 = words[1], &last_of_3 = words[3];
    const stored_word &last_word = words.back();
    EXPECT_EQ(lookup(ecurve.get(), {single.prefix, single.suffix}).result, ZORVA_ECURVE_EXACT);
    for (zorva_suffix s : {zorva_suffix{0}, single.suffix + 1}) {
        const lookup_result r = lookup(ecurve.get(), {single.prefix, s});
        EXPECT_EQ(r.result, ZORVA_ECURVE_INEXACT);
        EXPECT_EQ(r.lower.suffix, single.suffix);
        EXPECT_EQ(r.upper.suffix, single.suffix);
    }
    const lookup_result gap = lookup(ecurve.get(), {150002, 0});
    EXPECT_EQ(gap.result, ZORVA_ECURVE_INEXACT);
    EXPECT_EQ(gap.lower.prefix, 150001u);
    EXPECT_EQ(gap.lower.suffix, last_of_3.suffix);
    EXPECT_EQ(gap.lower_class, last_of_3.family);
    EXPECT_EQ(gap.upper.prefix, 150003u);
    const lookup_result below = lookup(ecurve.get(), {10, 5});
    EXPECT_EQ(below.result, ZORVA_ECURVE_OOB);
    EXPECT_EQ(below.lower.prefix, single.prefix);
    EXPECT_EQ(below.upper.suffix, single.suffix);
    const lookup_result above = lookup(ecurve.get(), {last_prefix, 0});
    EXPECT_EQ(above.result, ZORVA_ECURVE_OOB);
    EXPECT_EQ(above.lower.prefix, 62500000u);
    EXPECT_EQ(above.upper.suffix, last_word.suffix);
    EXPECT_EQ(above.upper_class, last_word.family);
    EXPECT_EQ(lookup(ecurve.get(), {150001, first_of_3.suffix}).lower_class, first_of_3.family);

    expect_lookups_match(ecurve.get(), words, probe_words(words, 2000, 3));
}

TEST(EcurveLookup, WordsAtBothEndsLeaveNoOutOfRange)
{
    const std::vector<stored_word> words = words_at({{0, 2}, {last_prefix, 2}}, 5);
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve) << zorva_errmsg;
    EXPECT_TRUE(zorva_ecurve_table_valid(ecurve.get()));
    for (zorva_prefix p : {1u, 65535u, 65536u, 65537u, 32000000u, last_prefix - 65536,
                           last_prefix - 1}) {
        const lookup_result r = lookup(ecurve.get(), {p, 12345});
        EXPECT_EQ(r.result, ZORVA_ECURVE_INEXACT) << p;
        EXPECT_EQ(r.lower.prefix, 0u) << p;
        EXPECT_EQ(r.lower.suffix, words[1].suffix) << p;
        EXPECT_EQ(r.upper.prefix, last_prefix) << p;
        EXPECT_EQ(r.upper.suffix, words[2].suffix) << p;
        EXPECT_EQ(r.upper_class, words[2].family) << p;
    }
    expect_lookups_match(ecurve.get(), words, probe_words(words, 2000, 4));
}

// Empty entries whose distances are capped find their neighbours through
// the gap index: the answers must be the walk's on every kind of entry, for
// neighbours exactly one capped hop away, just beyond it, on both sides of
// every span border and far beyond.
TEST(EcurveLookup, GapIndexAnswersAsTheWalk)
{
    constexpr zorva_prefix span = ZORVA_ECURVE_GAP_SPAN, hop = ZORVA_ECURVE_MAX_DIST;
    const std::vector<std::vector<std::pair<zorva_prefix, int>>> layouts = {
        {{150000, 1}, {150001, 3}, {400000, 2}, {62500000, 5}},
        {{0, 2}, {last_prefix, 2}},
        {{5 * span - 1, 1}, {5 * span - 1 + hop, 2}, {9 * span, 1}, {9 * span + hop + 1, 1}},
        {{20 * span + 7, 1}, {20 * span + 7 + 2 * hop, 1}, {700 * span - 1, 3}, {700 * span, 1}},
        {{31999999, 4}},
    };
    for (const auto &layout : layouts) {
        const std::vector<stored_word> words = words_at(layout, 9);
        const zorva_ecurve_ptr ecurve = build(words);
        ASSERT_TRUE(ecurve) << zorva_errmsg;
        ASSERT_NE(ecurve->gaps, nullptr);
        // A load builds the index on several threads: the same index.
        const zorva_ecurve_gaps built = *ecurve->gaps;
        ASSERT_EQ(zorva_ecurve_index_gaps(ecurve.get(), 5), 0);
        EXPECT_EQ(std::memcmp(&built, ecurve->gaps, sizeof built), 0);
        std::vector<zorva_word> probes = probe_words(words, 3000, 6);
        for (const auto &[stored, count] : layout) {
            for (int64_t d : {int64_t{hop} - 1, int64_t{hop}, int64_t{hop} + 1, int64_t{span} + 1,
                              2 * int64_t{hop}, 2 * int64_t{hop} + 1})
                for (int64_t p : {int64_t{stored} - d, int64_t{stored} + d})
                    if (p >= 0 && p < int64_t{ZORVA_PREFIX_COUNT})
                        probes.push_back({static_cast<zorva_prefix>(p), 77});
        }
        for (zorva_prefix s = 1; s < ZORVA_ECURVE_GAP_SPANS; s++)
            for (zorva_prefix p : {s * span - 1, s * span, s * span + 1})
                if (p < ZORVA_PREFIX_COUNT)
                    probes.push_back({p, 77});
        // Both through the table, as a mapped ecurve looks up.
        zorva_ecurve_ranks *const ranks = ecurve->ranks;
        ecurve->ranks = nullptr;
        zorva_ecurve_gaps *const gaps = ecurve->gaps;
        std::vector<lookup_result> indexed;
        for (const zorva_word &q : probes)
            indexed.push_back(lookup(ecurve.get(), q));
        ecurve->gaps = nullptr; // the walk
        int differ = 0;
        for (size_t i = 0; i < probes.size(); i++)
            if (!(indexed[i] == lookup(ecurve.get(), probes[i])) && ++differ <= 5)
                ADD_FAILURE() << "prefix " << probes[i].prefix << " answered differently";
        EXPECT_EQ(differ, 0) << "of " << probes.size();
        ecurve->gaps = gaps;
        ecurve->ranks = ranks;
        expect_lookups_match(ecurve.get(), words, probes);
    }
}

// The rank index counts the non-empty prefixes before each cache line and
// each 64-bit word within it: prefixes on both sides of those borders, at
// both ends of the table, alone, and with 1, 2 or many suffixes (the ends of
// a suffix range come from the next prefix's first), looked up as the model
// says, through the rank found by the lookup and one found beforehand; and a
// load's index, built on several threads, is the same.
TEST(EcurveLookup, RankIndexAnswersAtEveryBorder)
{
    constexpr zorva_prefix line = ZORVA_ECURVE_RANK_SPAN;
    const std::vector<std::vector<std::pair<zorva_prefix, int>>> layouts = {
        {{0, 1}, {last_prefix, 1}},
        {{0, 3}, {1, 1}, {63, 2}, {64, 1}, {line - 1, 700}, {line, 1}, {line + 1, 2}, {2 * line - 65, 1}},
        {{5 * line + 63, 2}, {5 * line + 64, 1}, {6 * line - 1, 1}, {last_prefix - 1, 2}, {last_prefix, 3}},
        {{31999999, 1}},
        {{17, 65534}},
    };
    for (const auto &layout : layouts) {
        const std::vector<stored_word> words = words_at(layout, 13);
        const zorva_ecurve_ptr ecurve = build(words);
        ASSERT_TRUE(ecurve) << zorva_errmsg;
        ASSERT_NE(ecurve->ranks, nullptr);
        EXPECT_EQ(ecurve->ranks->count, layout.size());
        zorva_ecurve_ptr again = build(words);
        ASSERT_TRUE(again);
        ASSERT_EQ(zorva_ecurve_index_ranks(again.get(), 5), 0);
        EXPECT_TRUE(same_ranks(ecurve.get(), again.get()));

        std::vector<zorva_word> probes = probe_words(words, 500, 14);
        for (const auto &[stored, count] : layout)
            for (int64_t d : std::initializer_list<int64_t>{-65, -64, -63, -2, -1, 1, 2, 63, 64, 65, line})
                if (int64_t p = int64_t{stored} + d; p >= 0 && p < int64_t{ZORVA_PREFIX_COUNT})
                    probes.push_back({static_cast<zorva_prefix>(p), 77});
        expect_lookups_match(ecurve.get(), words, probes);
        int differ = 0;
        for (const zorva_word &q : probes) {
            lookup_result r;
            r.result = zorva_ecurve_lookup_ranked(ecurve.get(), &q, zorva_ecurve_rank_of(*ecurve->ranks, q.prefix),
                                                  &r.lower, &r.lower_class, &r.upper, &r.upper_class);
            if (!(r == lookup(ecurve.get(), q)) && ++differ <= 5)
                ADD_FAILURE() << "prefix " << q.prefix << " answered differently with its rank given";
        }
        EXPECT_EQ(differ, 0) << "of " << probes.size();
    }
}

TEST(EcurveLookup, EmptyEcurveAnswersOutOfRangeWithZeroes)
{
    zorva_ecurve_ptr ecurve(zorva_ecurve_create(alphabet, 0));
    ASSERT_TRUE(ecurve);
    ASSERT_EQ(zorva_ecurve_finalize(ecurve.get()), 0);
    EXPECT_TRUE(zorva_ecurve_table_valid(ecurve.get()));
    EXPECT_EQ(ecurve->ranks, nullptr);
    for (zorva_prefix p : {0u, 31999999u, last_prefix}) {
        lookup_result r;
        std::memset(&r, 0xa5, sizeof r);
        zorva_word q{p, 99};
        r.result = zorva_ecurve_lookup(ecurve.get(), &q, &r.lower, &r.lower_class, &r.upper,
                                       &r.upper_class);
        EXPECT_TRUE((r == lookup_result{ZORVA_ECURVE_OOB, {0, 0}, {0, 0}, 0, 0})) << p;
    }
}

struct refusal {
    const char *name;
    std::vector<std::pair<zorva_prefix, int>> adds; // the last add is refused
    const char *message;
};

TEST(EcurveBuild, AddPrefixRefusals)
{
    const refusal cases[] = {
        {"empty list", {{3, 0}}, "empty suffix list"},
        {"65,535 suffixes", {{3, 65535}}, "too many suffixes"},
        {"prefix beyond the table", {{ZORVA_PREFIX_COUNT, 1}}, "prefix 64000000 out of range"},
        {"lower prefix", {{7, 1}, {5, 1}}, "new prefix must be greater than last nonempty"},
        {"same prefix twice", {{7, 1}, {7, 1}}, "new prefix must be greater than last nonempty"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_ecurve_ptr ecurve(zorva_ecurve_create(alphabet, 0));
        ASSERT_TRUE(ecurve);
        for (size_t i = 0; i < c.adds.size(); i++) {
            const auto [prefix, count] = c.adds[i];
            std::vector<stored_word> words;
            for (int k = 0; k < count; k++)
                words.push_back({prefix, static_cast<zorva_suffix>(k), 1});
            const list_ptr list = suffix_list(words.data(), words.data() + words.size());
            const int rc = zorva_ecurve_add_prefix(ecurve.get(), prefix, list.get());
            if (i + 1 < c.adds.size()) {
                ASSERT_EQ(rc, 0) << zorva_errmsg;
                continue;
            }
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
            EXPECT_STREQ(zorva_errmsg, c.message);
            EXPECT_NE(std::string(zorva_errloc).find("zorva_ecurve_add_prefix"), std::string::npos);
        }
    }
}

TEST(EcurveBuild, AddPrefixRefusesAListOfOtherValues)
{
    zorva_ecurve_ptr ecurve(zorva_ecurve_create(alphabet, 0));
    ASSERT_TRUE(ecurve);
    const list_ptr list(zorva_list_create(64));
    const char value[64] = {};
    ASSERT_EQ(zorva_list_append(list.get(), value), 0);
    EXPECT_EQ(zorva_ecurve_add_prefix(ecurve.get(), 3, list.get()), -1);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_EQ(ecurve->suffix_count, 0u);
}

TEST(EcurveBuild, CreateRefusals)
{
    EXPECT_EQ(zorva_ecurve_create(alphabet, size_t{1} << 32), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "too many suffixes");
    EXPECT_EQ(zorva_ecurve_create("ACDEFGHIKLMNPQRSTVW", 0), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "string too short: 19 characters instead of 20");
}

TEST(EcurveBuild, ArraysGrowByDoublingAndAreTrimmedAtFinalize)
{
    zorva_ecurve_ptr ecurve(zorva_ecurve_create(alphabet, 0));
    ASSERT_TRUE(ecurve);
    EXPECT_EQ(ecurve->suffix_alloc, 0u);
    const std::vector<stored_word> words = words_at({{0, 65534}, {1, 1}, {9, 2}}, 9);
    const stored_word *at = words.data();
    const std::pair<int, size_t> steps[] = {{65534, 65536}, {1, 65536}, {2, 131072}};
    for (const auto &[count, alloc] : steps) {
        const list_ptr list = suffix_list(at, at + count);
        ASSERT_EQ(zorva_ecurve_add_prefix(ecurve.get(), at->prefix, list.get()), 0) << zorva_errmsg;
        at += count;
        EXPECT_EQ(ecurve->suffix_alloc, alloc) << "after " << ecurve->suffix_count;
    }
    ASSERT_EQ(zorva_ecurve_finalize(ecurve.get()), 0);
    const size_t n = words.size();
    EXPECT_EQ(ecurve->suffix_count, n);
    EXPECT_LT(malloc_usable_size(ecurve->suffixes), n * sizeof(zorva_suffix) + 8192);
    EXPECT_LT(malloc_usable_size(ecurve->families), n * sizeof(zorva_family) + 8192);
    EXPECT_TRUE(zorva_ecurve_table_valid(ecurve.get()));
    // The arrays survived the moves.
    expect_lookups_match(ecurve.get(), words, probe_words(words, 1000, 1));
}

std::vector<zorva_ecurve_wordentry> as_entries(const std::vector<stored_word> &words)
{
    std::vector<zorva_ecurve_wordentry> entries;
    for (const stored_word &w : words)
        entries.push_back({{w.prefix, w.suffix}, w.family});
    return entries;
}

// The arrays and the whole table, for comparing two ecurves byte for byte.
void expect_same_ecurve(const zorva_ecurve *got, const zorva_ecurve *want)
{
    ASSERT_EQ(got->suffix_count, want->suffix_count);
    const size_t n = want->suffix_count;
    EXPECT_EQ(std::memcmp(got->suffixes, want->suffixes, n * sizeof(zorva_suffix)), 0);
    EXPECT_EQ(std::memcmp(got->families, want->families, n * sizeof(zorva_family)), 0);
    EXPECT_EQ(std::memcmp(got->prefixes, want->prefixes, ZORVA_PREFIX_COUNT * sizeof(zorva_ecurve_pfxtable)), 0);
}

TEST(EcurveBuild, AddWordsBuildsWhatAddPrefixBuilds)
{
    // Enough words for several threads' pieces: groups of one word at the
    // first and last prefix, full groups, a dense run and long gaps.
    std::vector<std::pair<zorva_prefix, int>> prefixes = {{0, 1}, {5, 65534}, {6, 65534}};
    std::mt19937_64 rng(3);
    std::set<zorva_prefix> dense;
    while (dense.size() < 150000)
        dense.insert(1000000 + static_cast<zorva_prefix>(rng() % 400000));
    for (zorva_prefix p : dense)
        prefixes.push_back({p, 1 + static_cast<int>(rng() % 3)});
    prefixes.push_back({40000000, 70});
    prefixes.push_back({last_prefix, 1});
    const std::vector<stored_word> words = words_at(prefixes, 5);
    const std::vector<zorva_ecurve_wordentry> entries = as_entries(words);
    const zorva_ecurve_ptr want = build(words);
    ASSERT_TRUE(want);

    const size_t n = entries.size();
    // Where the words are cut into calls: one call, cuts between prefixes,
    // and calls that hold no word.
    const size_t at_dense = static_cast<size_t>(std::find_if(words.begin(), words.end(), [](const stored_word &w) {
                                                    return w.prefix >= 1000000;
                                                }) - words.begin());
    const std::vector<std::vector<size_t>> splits = {{}, {1, 1 + 65534, at_dense}, {0, n}};
    for (const int threads : {1, 5}) {
        for (const std::vector<size_t> &split : splits) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << split.size() << " cuts");
            zorva_ecurve_ptr got(zorva_ecurve_create(alphabet, 0));
            ASSERT_TRUE(got);
            size_t from = 0;
            std::vector<size_t> ends = split;
            ends.push_back(n);
            for (const size_t to : ends) {
                ASSERT_EQ(zorva_ecurve_add_words(got.get(), entries.data() + from, to - from, threads), 0)
                    << zorva_errmsg;
                from = to;
            }
            ASSERT_EQ(zorva_ecurve_finalize(got.get()), 0);
            expect_same_ecurve(got.get(), want.get());
        }
    }
}

TEST(EcurveBuild, AddWordsRefusalsChangeNothing)
{
    struct bad_words {
        const char *name;
        std::vector<std::pair<zorva_prefix, int>> before, added; // the second call is refused
        const char *message;
    };
    // Many prefixes of one word each, then one below them all.
    std::vector<std::pair<zorva_prefix, int>> many;
    for (zorva_prefix p = 100; p < 300100; p++)
        many.push_back({p, 1});
    many.push_back({50, 1});
    const bad_words cases[] = {
        {"prefix beyond the table", {}, {{4, 1}, {ZORVA_PREFIX_COUNT, 1}}, "prefix 64000000 out of range"},
        {"65,535 suffixes", {{2, 1}}, {{3, 65535}}, "too many suffixes"},
        {"prefix not above the last added", {{7, 1}}, {{7, 2}, {9, 1}}, "new prefix must be greater than last nonempty"},
        {"prefixes out of order", {}, {{7, 1}, {9, 1}, {8, 1}}, "new prefix must be greater than last nonempty"},
        // The fault lies far into the words, in the piece of a later thread.
        {"out of order after many", {}, many, "new prefix must be greater than last nonempty"},
    };
    for (const bad_words &c : cases) {
        SCOPED_TRACE(c.name);
        // Groups as given, in the given order (not sorted), words of one group by suffix.
        const auto entries_of = [](const std::vector<std::pair<zorva_prefix, int>> &groups) {
            std::vector<zorva_ecurve_wordentry> entries;
            for (const auto &[prefix, count] : groups) {
                for (int k = 0; k < count; k++)
                    entries.push_back({{prefix, static_cast<zorva_suffix>(k)}, 1});
            }
            return entries;
        };
        const std::vector<zorva_ecurve_wordentry> before = entries_of(c.before), added = entries_of(c.added);
        zorva_ecurve_ptr ecurve(zorva_ecurve_create(alphabet, 0));
        ASSERT_TRUE(ecurve);
        ASSERT_EQ(zorva_ecurve_add_words(ecurve.get(), before.data(), before.size(), 4), 0) << zorva_errmsg;
        const std::vector<zorva_ecurve_pfxtable> table(ecurve->prefixes, ecurve->prefixes + 10);
        EXPECT_EQ(zorva_ecurve_add_words(ecurve.get(), added.data(), added.size(), 4), -1);
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_STREQ(zorva_errmsg, c.message);
        EXPECT_NE(std::string(zorva_errloc).find("zorva_ecurve_add_words"), std::string::npos);
        EXPECT_EQ(ecurve->suffix_count, before.size());
        EXPECT_EQ(std::memcmp(table.data(), ecurve->prefixes, table.size() * sizeof table[0]), 0);
        // Still fit to go on with.
        const zorva_ecurve_wordentry next{{500000, 1}, 3};
        ASSERT_EQ(zorva_ecurve_add_words(ecurve.get(), &next, 1, 4), 0) << zorva_errmsg;
        ASSERT_EQ(zorva_ecurve_finalize(ecurve.get()), 0);
        EXPECT_TRUE(zorva_ecurve_table_valid(ecurve.get()));
        EXPECT_EQ(ecurve->suffix_count, before.size() + 1);
    }
}

TEST(EcurveTable, CheckRefusesEveryInconsistency)
{
    const std::vector<stored_word> words = words_at({{100, 3}, {200, 1}, {300000, 2}}, 13);
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    ASSERT_TRUE(zorva_ecurve_table_valid(ecurve.get()));
    using edit = std::function<void(zorva_ecurve_pfxtable &)>;
    struct corruption {
        const char *name;
        zorva_prefix at;
        edit change;
    };
    const zorva_prefix last = last_prefix;
    const corruption corruptions[] = {
        {"range beyond the arrays", 300000, [](auto &e) { e.count = 3; }},
        {"ranges overlap", 200, [](auto &e) { e.first = 2; }},
        {"first range not at 0", 100, [](auto &e) { e.first = 1; }},
        {"word count not covered", 300000, [](auto &e) { e.count = 1; }},
        {"gap distance short", 150, [](auto &e) { e.prev = 49; }},
        {"gap distance zero", 150, [](auto &e) { e.next = 0; }},
        {"capped gap distance", 70200, [](auto &e) { e.next = 65534; }},
        {"gap before a prefix", 199, [](auto &e) { e.next = 2; }},
        {"edge below pointing down", 50, [](auto &e) { e.prev = 1; }},
        {"edge below too far", 0, [](auto &e) { e.next = 101; }},
        {"edge above pointing up", 400000, [](auto &e) { e.next = 1; }},
        {"edge above distance", last, [](auto &e) { e.prev = 7; }},
        {"gap marked as edge", 150, [](auto &e) { e.count = 65535; }},
        {"edge marked as gap", 50, [](auto &e) { e.count = 0; }},
        {"last entry a gap", last, [](auto &e) { e.count = 0, e.next = 1; }},
        {"non-empty entry after the edge", last, [](auto &e) { e.count = 1, e.first = 6; }},
    };
    for (const corruption &c : corruptions) {
        zorva_ecurve_pfxtable &entry = ecurve->prefixes[c.at];
        const zorva_ecurve_pfxtable saved = entry;
        c.change(entry);
        EXPECT_FALSE(zorva_ecurve_table_valid(ecurve.get())) << c.name;
        entry = saved;
    }
    EXPECT_TRUE(zorva_ecurve_table_valid(ecurve.get()));
}

// Adds a random non-zero amount to field 0 (prev, or the low half of
// first), 1 (next, or the high half) or 2 (count) of the entry.
void change_field(zorva_ecurve_pfxtable &entry, size_t field, std::mt19937_64 &rng)
{
    const uint16_t bump = static_cast<uint16_t>(1 + rng() % 65535);
    switch (field) {
    case 0: entry.prev = static_cast<uint16_t>(entry.prev + bump); break;
    case 1: entry.next = static_cast<uint16_t>(entry.next + bump); break;
    default: entry.count = static_cast<uint16_t>(entry.count + bump); break;
    }
}

// Building writes the only sound table for given arrays, so changing any
// one field of any one entry must be refused, on one thread or several:
// tried at the stored prefixes and their neighbours, where the distances
// reach their cap, where the check's chunks meet, at both ends and at random.
TEST(EcurveTable, CheckRefusesAnyOneChangedEntry)
{
    const std::vector<stored_word> words = varied_words();
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    std::vector<zorva_prefix> places = {0, 1, last_prefix - 1, last_prefix};
    // Each check reads the whole table: a sample of every kind of place.
    for (size_t i = 0; i < words.size(); i += words.size() / 4)
        for (int64_t d : {-65535, -1, 0, 1, 65535})
            if (words[i].prefix + d >= 0 && words[i].prefix + d < int64_t{ZORVA_PREFIX_COUNT})
                places.push_back(static_cast<zorva_prefix>(words[i].prefix + d));
    for (zorva_prefix c : {1u << 20, 37u << 20})
        for (zorva_prefix p : {c - 1, c})
            places.push_back(p);
    std::mt19937_64 rng(21);
    for (int i = 0; i < 6; i++)
        places.push_back(static_cast<zorva_prefix>(rng() % ZORVA_PREFIX_COUNT));
    int accepted = 0;
    for (size_t i = 0; i < places.size(); i++) {
        zorva_ecurve_pfxtable &entry = ecurve->prefixes[places[i]];
        const zorva_ecurve_pfxtable saved = entry;
        change_field(entry, i % 3, rng);
        if (zorva_ecurve_table_valid_on(ecurve.get(), 2 + static_cast<int>(i % 3)) && ++accepted <= 5)
            ADD_FAILURE() << "a change at prefix " << places[i] << " passed";
        entry = saved;
    }
    EXPECT_EQ(accepted, 0) << "of " << places.size();
    for (int threads : {1, 3, 8})
        EXPECT_TRUE(zorva_ecurve_table_valid_on(ecurve.get(), threads)) << threads;
}

// A load checks the table in stretches, in whatever order its threads place
// them, with gaps left for the end, or (keeping no table) every stretch
// handed over from wherever it was read: it must refuse exactly what the
// whole check refuses, also when a stretch ends at, just before or just
// after the changed entry, and accept the sound table however it is cut.
TEST(EcurveTable, CheckInStretchesRefusesAnyOneChangedEntry)
{
    const std::vector<stored_word> words = varied_words();
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    std::vector<zorva_prefix> places = {0, 1, last_prefix};
    for (size_t i = 0; i < words.size(); i += words.size() / 3)
        for (int64_t d : {-65535, -1, 0, 1, 65536})
            if (words[i].prefix + d >= 0 && words[i].prefix + d < int64_t{ZORVA_PREFIX_COUNT})
                places.push_back(static_cast<zorva_prefix>(words[i].prefix + d));
    places.push_back(30000000); // inside the long gap, where both distances are capped
    std::mt19937_64 rng(5);
    // Stretches that start at the place, end just after it, hold it with an
    // entry on each side, or are cut only at random; with the table, every
    // third one is left to finish(). They are added from three threads.
    // Without it, the check sees only the entries handed over: small
    // stretches come from copies of just their entries.
    zorva_ecurve untabled = *ecurve;
    untabled.prefixes = nullptr;
    const auto check_in_stretches = [&](zorva_prefix place, int cut, int threads, bool held = true) {
        std::vector<zorva_prefix> cuts = {0, ZORVA_PREFIX_COUNT};
        if (cut == 0)
            cuts.push_back(place);
        else if (cut == 1)
            cuts.push_back(place + 1);
        else if (cut == 2)
            cuts.insert(cuts.end(), {place > 0 ? place - 1 : 0, std::min(place + 2, ZORVA_PREFIX_COUNT)});
        for (int i = 0; i < 4; i++)
            cuts.push_back(static_cast<zorva_prefix>(rng() % ZORVA_PREFIX_COUNT));
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        zorva_ecurve_table_check check(held ? ecurve.get() : &untabled);
        std::vector<std::thread> adders;
        for (size_t t = 0; t < 3; t++)
            adders.emplace_back([&, t] {
                for (size_t k = t; k + 1 < cuts.size(); k += 3) {
                    const zorva_prefix from = cuts[k], to = cuts[k + 1];
                    const zorva_ecurve_pfxtable *table = ecurve->prefixes;
                    if (held) {
                        if (k % 3 != 2)
                            check.add(from, to);
                    } else if (to - from <= 65536) {
                        const std::vector<zorva_ecurve_pfxtable> copy(table + from, table + to);
                        check.add(copy.data(), from, to);
                    } else {
                        check.add(table + from, from, to);
                    }
                }
            });
        for (std::thread &a : adders)
            a.join();
        return check.finish(threads);
    };
    int accepted = 0;
    for (size_t i = 0; i < places.size(); i++) {
        zorva_ecurve_pfxtable &entry = ecurve->prefixes[places[i]];
        const zorva_ecurve_pfxtable saved = entry;
        change_field(entry, i % 3, rng);
        for (bool held : {true, false})
            for (int cut : {static_cast<int>(i % 4), static_cast<int>((i + 2) % 4)})
                if (check_in_stretches(places[i], cut, 1 + static_cast<int>(i % 3), held) && ++accepted <= 5)
                    ADD_FAILURE() << "a change at prefix " << places[i] << " passed, cut " << cut
                                  << (held ? "" : ", no table");
        entry = saved;
    }
    EXPECT_EQ(accepted, 0) << "of " << 4 * places.size();
    for (zorva_prefix place : {zorva_prefix{0}, words[0].prefix, words.back().prefix, last_prefix})
        for (bool held : {true, false})
            for (int cut = 0; cut < 4; cut++)
                EXPECT_TRUE(check_in_stretches(place, cut, 2, held)) << place << " cut " << cut << " held " << held;
}

// Keeping no table, a check sees a gap only through the entries at the
// ends of the stretches it is cut into: a stretch inside a gap, or at one
// of its ends, must find any one changed entry wherever the gap's
// distances reach, stay at or leave their cap, and however far the
// stretch reaches into the gap.
TEST(EcurveTable, CheckOfHandedOverStretchesRefusesAChangeAtAnyDistance)
{
    // Gaps of 65,534, 65,535, 65,536 and 200,000 prefixes between
    // neighbours, and edges of the same kinds.
    const zorva_prefix a = 65534, b = a + 65535, c = b + 65536, d = c + 65537, e = d + 200000;
    const std::vector<stored_word> words = words_at({{a, 1}, {b, 2}, {c, 1}, {d, 1}, {e, 3}}, 9);
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    zorva_ecurve untabled = *ecurve;
    untabled.prefixes = nullptr;
    const zorva_ecurve_pfxtable *table = ecurve->prefixes;
    // The table cut at `cuts` (with 0, the end and every 2^23 entries, so
    // that four threads share the work), the stretches of up to 2^17
    // entries copied alone.
    const auto check = [&](std::vector<zorva_prefix> cuts) {
        for (zorva_prefix p = 0; p < ZORVA_PREFIX_COUNT; p += 1u << 23)
            cuts.push_back(p);
        cuts.push_back(ZORVA_PREFIX_COUNT);
        std::erase_if(cuts, [](zorva_prefix p) { return p > ZORVA_PREFIX_COUNT; });
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        zorva_ecurve_table_check check(&untabled);
        std::vector<std::thread> adders;
        for (size_t t = 0; t < 4; t++)
            adders.emplace_back([&, t] {
                for (size_t k = t; k + 1 < cuts.size(); k += 4) {
                    const zorva_prefix from = cuts[k], to = cuts[k + 1];
                    if (to - from > (1u << 17)) {
                        check.add(table + from, from, to);
                        continue;
                    }
                    const std::vector<zorva_ecurve_pfxtable> copy(table + from, table + to);
                    check.add(copy.data(), from, to);
                }
            });
        for (std::thread &a : adders)
            a.join();
        return check.finish(2);
    };
    std::vector<zorva_prefix> places = {0, 1, e + 1, e + 65535, e + 65536, last_prefix};
    for (zorva_prefix lower : {zorva_prefix{0}, a, b, c, d})
        for (int64_t off : {1, 65534, 65535, 65536, 100000})
            if (lower + off < ZORVA_PREFIX_COUNT)
                places.push_back(static_cast<zorva_prefix>(lower + off));
    std::mt19937_64 rng(8);
    int accepted = 0;
    for (size_t i = 0; i < places.size(); i++) {
        const zorva_prefix p = places[i];
        zorva_ecurve_pfxtable &entry = ecurve->prefixes[p];
        const zorva_ecurve_pfxtable saved = entry;
        // The entry alone, first or last of a stretch, inside one, or first
        // of one that ends far into the gap; each time another field.
        const zorva_prefix before = p > 3 ? p - 3 : 0;
        const std::vector<zorva_prefix> cuttings[] = {{p, p + 1},      {p, p + 5},     {before, p + 1},
                                                      {before, p + 3}, {p, p + 70000}, {}};
        for (size_t k = 0; k < std::size(cuttings); k++) {
            const size_t field = (i + k) % 3;
            change_field(entry, field, rng);
            if (check(cuttings[k]) && ++accepted <= 5)
                ADD_FAILURE() << "a change of field " << field << " at prefix " << p << " passed, cutting " << k;
            entry = saved;
        }
    }
    EXPECT_EQ(accepted, 0) << "of " << 6 * places.size();
    for (zorva_prefix p : places)
        EXPECT_TRUE(check({p, p + 1, p + 2, p + 65536})) << p;
    EXPECT_TRUE(check({}));
}

} // namespace

namespace {

// Every letter value in every one of the twelve places, and the four bits
// above them: valid exactly for letters 0 to 19 and clear high bits, also
// when the neighbouring letters are at their largest valid value.
TEST(EcurveSuffixes, CheckRefusesEveryLetterAbove19AndTheHighBits)
{
    for (const zorva_suffix background : {zorva_suffix{0}, zorva_suffix{0x09ce739ce739ce73ULL}}) { // all letters 0 / all 19
        ASSERT_TRUE(zorva_ecurve_suffixes_valid(&background, &background + 1));
        for (int place = 0; place < ZORVA_SUFFIX_LENGTH; place++) {
            const int shift = place * ZORVA_AMINO_BITS;
            for (zorva_suffix letter = 0; letter < 32; letter++) {
                const zorva_suffix s = (background & ~(zorva_suffix{31} << shift)) | (letter << shift);
                const std::vector<zorva_suffix> range = {background, s, background};
                EXPECT_EQ(zorva_ecurve_suffixes_valid(range.data(), range.data() + 3), letter < 20)
                    << "place " << place << " letter " << letter;
                // A range that ends before the suffix does not look at it.
                EXPECT_TRUE(zorva_ecurve_suffixes_valid(range.data(), range.data() + 1));
            }
        }
        for (int bit = 60; bit < 64; bit++) {
            const zorva_suffix s = background | (zorva_suffix{1} << bit);
            EXPECT_FALSE(zorva_ecurve_suffixes_valid(&s, &s + 1)) << bit;
        }
    }
}

} // namespace
