// Threshold calibration: letter draws, exact high quantiles with bounded
// memory, the spline over the calibrated lengths, and short calibration runs.
#include "makedb/build_ecurves.h"
#include "makedb/calib.h"
#include "makedb/sampling.h"

#include "makedb_testutil.h"
#include "testutil.h"

#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testutil::TempDir;

TEST(LetterChoice, PicksTheFirstLetterWhoseRunningSumReachesTheDraw)
{
    const sampling::letter_choice choice({0.25, 0.0, 0.5, 0.125}); // sums to 0.875
    const struct {
        double draw;
        size_t letter;
    } cases[] = {
        {0.0, 0}, {0.25, 0}, {0.2500001, 2}, {0.75, 2}, {0.8, 3}, {0.875, 3},
        {0.9, 3}, // beyond the sum: the last letter takes the remainder
        {1.0, 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(choice.pick(c.draw), c.letter) << "draw " << c.draw;
    // A draw of exactly 0 is the first letter even when it cannot be drawn.
    EXPECT_EQ(sampling::letter_choice({0.0, 1.0}).pick(0.0), 0u);
}

// The fast draw against pick on the same random bits: bits on both sides of
// each running sum's edge, both ends, and a stream of ordinary draws, for
// sums short of 1, letters that cannot be drawn, a falling sum, and 20
// uneven letters.
TEST(LetterChoice, DrawPicksWhatPickPicksForTheSameBits)
{
    std::vector<double> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back((1 + (i * 7) % 11) / 125.0);
    const std::vector<std::vector<double>> tables = {
        {0.25, 0.0, 0.5, 0.125}, {0.0, 1.0}, {1.0}, {0.3, -0.1, 0.4, 0.4}, {1e-17, 0.5, 0.5}, twenty};
    for (const auto &probs : tables) {
        const sampling::letter_choice choice(probs);
        std::vector<uint64_t> bits = {0, 1, sampling::rng::max53 - 1, sampling::rng::max53};
        double sum = 0.0;
        for (double p : probs) {
            sum += p;
            const auto edge = static_cast<int64_t>(sum * static_cast<double>(sampling::rng::max53));
            for (int64_t d = -3; d <= 3; ++d)
                if (edge + d >= 0 && edge + d <= static_cast<int64_t>(sampling::rng::max53))
                    bits.push_back(static_cast<uint64_t>(edge + d));
        }
        for (uint64_t b : bits)
            EXPECT_EQ(choice.pick_bits(b), choice.pick(sampling::rng::unit(b)))
                << "bits " << b << " of table " << &probs - tables.data();
        sampling::rng a(9), b(9);
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ(choice.draw(a), choice.pick(b.uniform())) << "draw " << i << " of table " << &probs - tables.data();
    }
}

TEST(Rng, DrawsUniformlyInTheClosedUnitInterval)
{
    sampling::rng a(42), b(42), c(43);
    double sum = 0;
    int below_tenth = 0, equal = 0;
    constexpr int n = 100000;
    for (int i = 0; i < n; ++i) {
        const double x = a.uniform();
        ASSERT_GE(x, 0.0);
        ASSERT_LE(x, 1.0);
        sum += x;
        below_tenth += x < 0.1;
        equal += b.uniform() == c.uniform();
    }
    EXPECT_NEAR(sum / n, 0.5, 0.01);
    EXPECT_NEAR(below_tenth, n / 10, n / 100);
    EXPECT_EQ(equal, 0); // different seeds give different streams
}

TEST(TopScores, GivesTheExactDescendingRankOfEverythingAdded)
{
    const struct {
        size_t count, keep, rank;
    } cases[] = {
        {1, 1, 0}, {5, 3, 2}, {3, 10, 5} /* fewer scores than the rank: the smallest */,
        {100000, 1001, 1000}, {100000, 1001, 100}, {50000, 7, 0},
    };
    makedb_test::Rng rng(3);
    for (const auto &c : cases) {
        std::vector<double> all;
        sampling::top_scores top(c.keep);
        for (size_t i = 0; i < c.count; ++i) {
            // Coarse values make ties common.
            const double score = static_cast<double>(rng.below(5000)) / 8;
            all.push_back(score);
            top.add(score);
        }
        std::sort(all.begin(), all.end(), std::greater<double>());
        EXPECT_LE(top.floor(), all[std::min(c.keep, all.size()) - 1]);
        EXPECT_EQ(top.at_rank(c.rank), all[std::min(c.rank, all.size() - 1)])
            << c.count << " scores, keeping " << c.keep << ", rank " << c.rank;
        // Once `keep` scores came, nothing below the floor is among them (the
        // ranking made it exact); before, the floor keeps nothing out.
        if (c.count >= c.keep)
            EXPECT_EQ(top.floor(), all[c.keep - 1]) << c.count << " scores, keeping " << c.keep;
        else
            EXPECT_EQ(top.floor(), -std::numeric_limits<double>::infinity());
    }
}

TEST(TopScores, MergesCollectorsOfSeveralThreads)
{
    makedb_test::Rng rng(5);
    std::vector<double> all;
    sampling::top_scores merged(101);
    for (int part = 0; part < 4; ++part) {
        sampling::top_scores top(101);
        for (int i = 0; i < 5000 * (part + 1); ++i) {
            const double score = rng.below(1000000) / 1000.0;
            all.push_back(score);
            top.add(score);
        }
        merged.merge(top);
    }
    std::sort(all.begin(), all.end(), std::greater<double>());
    EXPECT_EQ(merged.at_rank(100), all[100]);
    EXPECT_EQ(merged.at_rank(10), all[10]);
}

// How calibration's threads collect: each block's collector starts from the
// floor the shared one has reached and skips what lies below it, yet the
// merged ranks are those of every score (coarse values make ties at the
// floor common), and each merge brings the shared floor up to date.
TEST(TopScores, BlocksRaisedToTheSharedFloorMergeExactly)
{
    makedb_test::Rng rng(7);
    std::vector<double> all;
    sampling::top_scores shared(301);
    for (int block = 0; block < 40; ++block) {
        sampling::top_scores top(301);
        top.raise_floor(shared.floor());
        for (int i = 0; i < 250; ++i) {
            const double score = static_cast<double>(rng.below(400)) / 4;
            all.push_back(score);
            top.add(score);
        }
        shared.merge(top);
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end(), std::greater<double>());
        if (sorted.size() >= 301)
            EXPECT_EQ(shared.floor(), sorted[300]) << "after block " << block;
        else
            EXPECT_EQ(shared.floor(), -std::numeric_limits<double>::infinity()) << "after block " << block;
    }
    std::sort(all.begin(), all.end(), std::greater<double>());
    EXPECT_GT(shared.floor(), all.back()); // later blocks did skip scores
    for (size_t rank : {0, 30, 299, 300})
        EXPECT_EQ(shared.at_rank(rank), all[rank]) << "rank " << rank;
}

double knot_x(size_t row)
{
    return std::log2(static_cast<double>(std::max<size_t>(row, 20))) - 5;
}

TEST(InterpolateThresholds, PassesThroughTheKnotsAndIsFlatBelowLength20)
{
    const double thresh[calib_lengths] = {30.5, 41.25, 47.0, 52.0, 60.5, 61.0, 75.75};
    const auto rows = interpolate_thresholds(thresh);
    ASSERT_EQ(rows.size(), 5000u);
    for (int k = 0; k < calib_lengths; ++k)
        EXPECT_NEAR(rows[size_t{32} << k], thresh[k], 1e-9) << "length " << (32 << k);
    for (size_t r = 0; r < 20; ++r)
        EXPECT_EQ(rows[r], rows[20]) << "row " << r;
    EXPECT_NE(rows[21], rows[20]);
}

TEST(InterpolateThresholds, IsTheNaturalCubicSplineOfTheKnots)
{
    // Independent solution for unit knot spacing: the second derivatives M
    // solve M[k-1] + 4 M[k] + M[k+1] = 6 (y[k+1] - 2 y[k] + y[k-1]) with
    // M[0] = M[6] = 0.
    const double y[calib_lengths] = {10, 14, 15, 21, 20, 28, 40};
    double diag[7], rhs[7], m[7] = {};
    for (int k = 1; k <= 5; ++k) {
        diag[k] = 4;
        rhs[k] = 6 * (y[k + 1] - 2 * y[k] + y[k - 1]);
    }
    for (int k = 2; k <= 5; ++k) {
        const double f = 1 / diag[k - 1];
        diag[k] -= f;
        rhs[k] -= f * rhs[k - 1];
    }
    for (int k = 5; k >= 1; --k)
        m[k] = (rhs[k] - (k < 5 ? m[k + 1] : 0)) / diag[k];
    auto spline = [&](double x) {
        const int lo = std::clamp(static_cast<int>(std::floor(x)), 0, 5);
        const double a = lo + 1 - x, b = x - lo;
        return a * y[lo] + b * y[lo + 1] + ((a * a * a - a) * m[lo] + (b * b * b - b) * m[lo + 1]) / 6;
    };
    const auto rows = interpolate_thresholds(y);
    // Between knots, before the first (21 to 31) and beyond the last.
    for (size_t r : {21u, 25u, 31u, 45u, 100u, 300u, 700u, 1500u, 2047u, 3000u, 4999u})
        EXPECT_NEAR(rows[r], spline(knot_x(r)), 1e-9) << "row " << r;
}

TEST(InterpolateThresholds, ReproducesAStraightLineEverywhere)
{
    double thresh[calib_lengths];
    for (int k = 0; k < calib_lengths; ++k)
        thresh[k] = 5 + 3.0 * k;
    const auto rows = interpolate_thresholds(thresh);
    for (size_t r = 0; r < rows.size(); r += 97)
        EXPECT_NEAR(rows[r], 5 + 3.0 * knot_x(r), 1e-9) << "row " << r;
}

std::vector<double> load_values(const std::string &path)
{
    owner<zorva_matrix, zorva_matrix_destroy> m(zorva_matrix_load(ZORVA_IO_STDIO, "%s", path.c_str()));
    if (!m)
        return {};
    unsigned long rows, cols;
    zorva_matrix_dimensions(m.get(), &rows, &cols);
    std::vector<double> values;
    for (unsigned long r = 0; r < rows; ++r)
        for (unsigned long c = 0; c < cols; ++c)
            values.push_back(zorva_matrix_get(m.get(), r, c));
    return values;
}

// A database of five families built by the builder itself, shared by the
// tests (building one takes a while); calibration runs with few random
// sequences and writes its thresholds beside it.
class CalibrationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        db = new TempDir;
        const auto seqs = makedb_test::family_sequences(5, 6, 200);
        testutil::write_file(db->file("train.fasta"), makedb_test::fasta(seqs));
        owner<zorva_idmap, zorva_idmap_destroy> idmap(zorva_idmap_create());
        built = build_ecurves(db->file("train.fasta").c_str(), db->path().c_str(),
                              makedb_test::alphabet, idmap.get()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete db;
        db = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(built);
        for (const char *name : threshold_names)
            testutil::fs::remove(db->file(name));
    }

    int calibrate(int threads, std::optional<uint64_t> seed = std::nullopt)
    {
        calib_settings settings;
        settings.longest_sequences = 10;
        settings.threads = threads;
        settings.seed = seed;
        return calib_with(makedb_test::alphabet, db->path().c_str(), model.c_str(), settings);
    }
    // The threshold files of the last calibration, as written.
    std::string thresholds() const
    {
        std::string all;
        for (const char *name : threshold_names)
            all += testutil::read_file(threshold_file(name));
        return all;
    }
    static constexpr const char *threshold_names[] = {"prot_thresh_e2", "prot_thresh_e3", "control_thresh_e2",
                                                      "control_thresh_e3"};
    std::string threshold_file(const char *name) const { return db->file(name); }

    static TempDir *db;
    static bool built;
    TempDir model_dir;
    std::string model = model_dir.file("model");
};

TempDir *CalibrationTest::db = nullptr;
bool CalibrationTest::built = false;

TEST_F(CalibrationTest, WritesTwoThresholdFilesWithLevel3AboveLevel2)
{
    // Without a mismatch penalty every random letter that meets its like
    // scores: no length goes without scores.
    makedb_test::write_model(model, 1.0, 0.0);
    ASSERT_EQ(calibrate(3), 0) << zorva_errmsg;
    const std::string e2_text = testutil::read_file(threshold_file("prot_thresh_e2"));
    EXPECT_EQ(e2_text.substr(0, 10), "[5000, 1]\n");
    const auto e2 = load_values(threshold_file("prot_thresh_e2"));
    const auto e3 = load_values(threshold_file("prot_thresh_e3"));
    ASSERT_EQ(e2.size(), 5000u);
    ASSERT_EQ(e3.size(), 5000u);
    for (int k = 0; k < calib_lengths; ++k) {
        const size_t length = size_t{32} << k;
        EXPECT_GE(e3[length], e2[length]) << "length " << length;
        EXPECT_GT(e2[length], 0.0) << "length " << length;
    }
    for (size_t r = 0; r <= 20; ++r)
        EXPECT_EQ(e2[r], e2[20]);
}

// The shuffle control takes from each score what a shuffle of the same
// letters scores, and a random sequence's shuffle is as random as the
// sequence: its thresholds lie below the plain ones at every calibrated
// length. (With matches scoring 1 and mismatches 0, both are above 0.)
TEST_F(CalibrationTest, ControlThresholdsAreLowerThanPlainOnes)
{
    makedb_test::write_model(model, 1.0, 0.0);
    ASSERT_EQ(calibrate(3), 0) << zorva_errmsg;
    for (const char *level : {"_e2", "_e3"}) {
        const auto plain = load_values(threshold_file((std::string("prot_thresh") + level).c_str()));
        const auto control = load_values(threshold_file((std::string("control_thresh") + level).c_str()));
        ASSERT_EQ(control.size(), 5000u);
        ASSERT_EQ(plain.size(), 5000u);
        for (int k = 0; k < calib_lengths; ++k) {
            const size_t length = size_t{32} << k;
            EXPECT_LT(control[length], plain[length]) << level << " length " << length;
            EXPECT_GT(control[length], 0.0) << level << " length " << length;
        }
    }
}

TEST_F(CalibrationTest, ThresholdIsZeroWhenNoRandomSequenceScores)
{
    // Every substitution scores below zero: no family score passes.
    makedb_test::write_model(model, -1.0, -2.0);
    ASSERT_EQ(calibrate(2), 0) << zorva_errmsg;
    for (const char *name : threshold_names) {
        const auto values = load_values(threshold_file(name));
        ASSERT_EQ(values.size(), 5000u);
        EXPECT_EQ(*std::min_element(values.begin(), values.end()), 0.0) << name;
        EXPECT_EQ(*std::max_element(values.begin(), values.end()), 0.0) << name;
    }
}

// Every block of random sequences has a generator of its own, so that which
// thread draws which block changes nothing; another seed draws other
// sequences. (The files are compared whole but not printed: 10,000 lines.)
TEST_F(CalibrationTest, SameSeedGivesTheSameThresholdsOnAnyNumberOfThreads)
{
    makedb_test::write_model(model, 1.0, 0.0);
    ASSERT_EQ(calibrate(1, 1), 0) << zorva_errmsg;
    const std::string one_thread = thresholds();
    ASSERT_EQ(calibrate(8, 1), 0) << zorva_errmsg;
    EXPECT_TRUE(thresholds() == one_thread) << "seed 1 on 8 threads differs from 1 thread";
    ASSERT_EQ(calibrate(8, 2), 0) << zorva_errmsg;
    EXPECT_FALSE(thresholds() == one_thread) << "seeds 1 and 2 gave the same thresholds";
}

TEST_F(CalibrationTest, ReportsMissingOrShortModelFiles)
{
    makedb_test::write_model(model);
    testutil::write_file(model + "/aa_probs", makedb_test::matrix_text({0.5, 0.5}));
    EXPECT_EQ(calibrate(1), -1);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_NE(std::string(zorva_errmsg).find("aa_probs"), std::string::npos) << zorva_errmsg;

    testutil::fs::remove(model + "/substmat");
    EXPECT_EQ(calibrate(1), -1);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
    EXPECT_FALSE(testutil::fs::exists(threshold_file("prot_thresh_e2")));
}

} // namespace
