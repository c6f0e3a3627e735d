/*
 * Checks the keep-or-drop decisions of the protein and ORF score filters, with and without a
 * threshold matrix. The matrices come from one helper that encodes row and column in each value,
 * so a score just at or just below an entry shows which cell the filter compared with. Two
 * wrappers fill in the arguments that do not matter to a case, leaving length, score, GC content
 * and matrix to vary.
 */
#include "libzorva/filter.h"
#include "libzorva/matrix.h"
#include "libzorva/orf.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Matrix = owner<zorva_matrix, zorva_matrix_destroy>;

// A matrix whose value at (r, c) is 1000 * r + c, so that the entry a filter
// compares with tells its row and column.
Matrix indexed_matrix(unsigned long rows, unsigned long cols)
{
    std::vector<double> values(rows * cols);
    for (unsigned long r = 0; r < rows; ++r)
        for (unsigned long c = 0; c < cols; ++c)
            values[r * cols + c] = 1000.0 * r + c;
    return Matrix(zorva_matrix_create(rows, cols, values.data()));
}

// The sequence and the count 3 stay fixed while len varies freely, so len need not match the four
// letters passed.
bool prot_keeps(zorva_matrix *thresh, size_t len, double score)
{
    return zorva_protfilter_threshold("ACDE", len, 3, score, thresh);
}

TEST(ProteinFilter, WithoutMatrixKeepsScoresAboveTheMinimum)
{
    // The bounds pin a strict comparison: a score of exactly 0.00001 is dropped, while 0.0000101
    // is kept.
    EXPECT_FALSE(prot_keeps(nullptr, 50, 0.0));
    EXPECT_FALSE(prot_keeps(nullptr, 50, 0.00001));
    EXPECT_TRUE(prot_keeps(nullptr, 50, 0.0000101));
    EXPECT_FALSE(prot_keeps(nullptr, 50, -3.0));
}

TEST(ProteinFilter, RowIsTheLengthClampedToTheLastRow)
{
    // 1 column of 5000 rows: the threshold for length r is 1000 * r.
    Matrix thresh = indexed_matrix(5000, 1);
    struct Case {
        size_t len;
        double threshold;
    } cases[] = {{0, 0.0}, {1, 1000.0}, {250, 250000.0}, {4999, 4999000.0},
                 {5000, 4999000.0}, {7000, 4999000.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        // With a matrix the comparison is inclusive: for length 250 a score of 250000 passes and
        // 249999.999 does not.
        EXPECT_TRUE(prot_keeps(thresh.get(), c.len, c.threshold));
        EXPECT_TRUE(prot_keeps(thresh.get(), c.len, c.threshold + 0.5));
        EXPECT_FALSE(prot_keeps(thresh.get(), c.len, c.threshold - 0.001));
    }
}

TEST(ProteinFilter, ReadsOnlyTheFirstColumn)
{
    Matrix thresh = indexed_matrix(10, 3);
    // Row 4 holds 4000, 4001 and 4002, so a score of 4000 passes only against column 0.
    EXPECT_TRUE(prot_keeps(thresh.get(), 4, 4000.0));
    EXPECT_FALSE(prot_keeps(thresh.get(), 4, 3999.5));
}

bool orf_keeps(zorva_matrix *thresh, size_t orf_length, double score, size_t seq_len, double gc)
{
    // The extra element leaves room for the terminator even when orf_length is 0. The ORF only
    // points into this vector, which must outlive the filter call.
    std::vector<char> data(orf_length + 1, 'A');
    data[orf_length] = '\0';
    zorva_orf orf;
    zorva_orf_init(&orf);
    orf.data = data.data();
    orf.length = orf_length;
    orf.score = score;
    return zorva_orffilter_threshold(&orf, "ACGT", seq_len, gc, thresh);
}

TEST(OrfFilter, ShortOrfsAreDroppedWithOrWithoutMatrix)
{
    Matrix thresh = indexed_matrix(101, 1001);
    EXPECT_FALSE(orf_keeps(nullptr, ZORVA_ORF_MIN_LENGTH - 1, 1e9, 150, 0.5));
    // The largest entry is 100 * 1000 + 1000 = 101000, so a score of 1e9 can fail only because of
    // the ORF's length.
    EXPECT_FALSE(orf_keeps(thresh.get(), ZORVA_ORF_MIN_LENGTH - 1, 1e9, 150, 0.5));
    EXPECT_FALSE(orf_keeps(nullptr, 0, 1e9, 150, 0.5));
    EXPECT_TRUE(orf_keeps(nullptr, ZORVA_ORF_MIN_LENGTH, -1e9, 150, 0.5));
}

TEST(OrfFilter, RowIsTheGcPercentAndColumnTheReadLengthBothClamped)
{
    Matrix thresh = indexed_matrix(101, 1001);
    struct Case {
        double gc;
        size_t seq_len;
        double threshold;
    } cases[] = {
        {0.0, 0, 0.0},
        {0.5, 150, 50150.0},
        {0.509, 150, 50150.0},  // truncated, not rounded
        {0.999, 150, 99150.0},
        {1.0, 150, 100150.0},   // GC 100 % is row 100
        {0.25, 1000, 25000.0 + 1000},
        {0.25, 1001, 25000.0 + 1000}, // beyond the last column
        {0.25, 50000, 25000.0 + 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "gc " << c.gc << ", length " << c.seq_len);
        EXPECT_TRUE(zorva_orf_threshold_passes(thresh.get(), c.threshold, c.seq_len, c.gc));
        EXPECT_FALSE(zorva_orf_threshold_passes(thresh.get(), c.threshold - 0.001, c.seq_len, c.gc));
        // The same limits must hold through the whole filter, with an ORF long enough that only
        // the threshold decides.
        EXPECT_TRUE(orf_keeps(thresh.get(), 40, c.threshold, c.seq_len, c.gc));
        EXPECT_FALSE(orf_keeps(thresh.get(), 40, c.threshold - 0.001, c.seq_len, c.gc));
    }
}

TEST(OrfFilter, RowsBeyondTheMatrixUseItsLastRow)
{
    // A matrix of fewer rows than GC percentages.
    Matrix thresh = indexed_matrix(50, 10);
    // GC 0.8 asks for row 80, which becomes row 49; with column 5 the entry is 49 * 1000 + 5 =
    // 49005.
    EXPECT_TRUE(zorva_orf_threshold_passes(thresh.get(), 49005.0, 5, 0.8));
    EXPECT_FALSE(zorva_orf_threshold_passes(thresh.get(), 49004.9, 5, 0.8));
}

TEST(OrfFilter, WithoutMatrixEveryScorePasses)
{
    EXPECT_TRUE(zorva_orf_threshold_passes(nullptr, -1e300, 150, 0.5));
}

} // namespace
