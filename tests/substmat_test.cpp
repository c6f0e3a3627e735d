/*
 * Checks a score table with one entry for each of 12 suffix positions and each pair of 20 letters,
 * from single entries through aligning two suffixes to loading from a file. A suffix packs its 12
 * letters into five bits each, with position 0 in the highest bits, and aligning two of them
 * yields one score per position. The tests fill tables with values that reveal their own place, so
 * a swapped index or a wrong shift shows up as a wrong number. The loading tests write matrix text
 * to a temporary file and check the transposed layout, the required number of values and the
 * errors reported.
 */
#include "libzorva/error.h"
#include "libzorva/owner_internal.h"
#include "libzorva/substmat.h"

#include "testutil.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace {

using Substmat = owner<zorva_substmat, zorva_substmat_destroy>;

// A distinct value for every (position, x, y).
double tag(unsigned pos, int x, int y)
{
    // x * 20 + y stays below 400, so positions 1000 apart cannot overlap; (3, 2, 7) gives 3047.25.
    // The quarter keeps even the first entry different from the zero of a new table, and all
    // values are exact as doubles.
    return pos * 1000.0 + x * 20.0 + y + 0.25;
}

Substmat tagged()
{
    Substmat m(zorva_substmat_create());
    for (unsigned pos = 0; pos < 12; ++pos)
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                zorva_substmat_set(m.get(), pos, x, y, tag(pos, x, y));
    return m;
}

zorva_suffix random_suffix(std::mt19937_64 &rng)
{
    // Five bits could hold values up to 31, but the tables have entries only for letters 0 to 19.
    std::uniform_int_distribution<int> pick(0, 19);
    zorva_suffix s = 0;
    // Each round moves the earlier letters up, so the first one drawn ends in bits 55 to 59 and
    // the last in bits 0 to 4.
    for (int i = 0; i < 12; ++i)
        s = s << 5 | static_cast<zorva_suffix>(pick(rng));
    return s;
}

TEST(Substmat, StartsAtZeroAndKeepsEveryEntryApart)
{
    Substmat m(zorva_substmat_create());
    ASSERT_NE(m, nullptr);
    for (unsigned pos = 0; pos < 12; ++pos)
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                ASSERT_EQ(zorva_substmat_get(m.get(), pos, x, y), 0.0);
    // Reading back only after every entry has been set shows that no write landed on another
    // entry.
    m = tagged();
    for (unsigned pos = 0; pos < 12; ++pos)
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                ASSERT_EQ(zorva_substmat_get(m.get(), pos, x, y), tag(pos, x, y)) << pos << " " << x << " " << y;
}

// Position 0 pairs the suffixes' first (highest) letters; x comes from s1.
TEST(Substmat, AlignPairsLettersPositionByPosition)
{
    Substmat m = tagged();
    double d[12];

    // The 3 sits in the lowest five bits of the second suffix, so it must appear as y at position
    // 11 alone.
    zorva_substmat_align_suffixes(m.get(), 0, 3, d);
    for (unsigned i = 0; i < 11; ++i)
        EXPECT_EQ(d[i], tag(i, 0, 0)) << i;
    EXPECT_EQ(d[11], tag(11, 0, 3));

    // Position 0 is reached by a shift of 5 * 11 = 55 bits.
    const zorva_suffix first2 = zorva_suffix{2} << 55, first7 = zorva_suffix{7} << 55;
    zorva_substmat_align_suffixes(m.get(), first2, first7, d);
    EXPECT_EQ(d[0], tag(0, 2, 7));
    EXPECT_EQ(d[11], tag(11, 0, 0));

    std::mt19937_64 rng(7);
    const zorva_suffix s = random_suffix(rng);
    zorva_substmat_align_suffixes(m.get(), s, s, d);
    for (unsigned i = 0; i < 12; ++i) {
        // Position i lies 5 * (11 - i) bits up: 55 for the first letter, 0 for the last.
        const int a = static_cast<int>(s >> (5 * (11 - i)) & 31);
        EXPECT_EQ(d[i], tag(i, a, a)) << i;
    }
}

// The unrolled form must give exactly what the plain per-position walk gives.
TEST(Substmat, AlignMatchesThePlainWalkBitForBit)
{
    std::mt19937_64 rng(20261220);
    std::uniform_real_distribution<double> value(-3.0, 5.0);
    Substmat m(zorva_substmat_create());
    for (unsigned pos = 0; pos < 12; ++pos)
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                zorva_substmat_set(m.get(), pos, x, y, value(rng));
    for (int n = 0; n < 2000; ++n) {
        zorva_suffix s1 = random_suffix(rng), s2 = random_suffix(rng);
        double expected[12], got[12];
        // The walk below shifts s1 and s2 away, so the originals are kept for the call under test.
        const zorva_suffix a = s1, b = s2;
        // Runs from the last position to the first because the lowest five bits hold the last
        // letter.
        for (int i = 11; i >= 0; --i) {
            expected[i] = zorva_substmat_get(m.get(), static_cast<unsigned>(i), static_cast<int>(s1 & 31),
                                             static_cast<int>(s2 & 31));
            s1 >>= 5;
            s2 >>= 5;
        }
        zorva_substmat_align_suffixes(m.get(), a, b, got);
        // Comparing bytes also catches a difference between 0.0 and -0.0, which == would accept.
        ASSERT_EQ(std::memcmp(expected, got, sizeof got), 0) << std::hex << a << " " << b;
    }
}

// A matrix file with the given header and the values value(0) .. value(n - 1).
std::string matrix_text(const std::string &header, size_t n, double (*value)(size_t))
{
    std::string text = header + "\n";
    char line[64];
    for (size_t i = 0; i < n; ++i) {
        // %lf keeps six decimals, so value should return numbers that need no more; otherwise the
        // loaded entry would differ from the one expected.
        std::snprintf(line, sizeof line, "%lf\n", value(i));
        text += line;
    }
    return text;
}

double eighths(size_t flat)
{
    // Multiples of 0.125 need at most three decimals and are exact in binary, so they survive the
    // way through text and can be compared with ==. The largest used for a full table is 4799 *
    // 0.125 = 599.875.
    return static_cast<double>(flat) * 0.125;
}

// Within a position's block of 400 values, (x, y) stands at y * 20 + x; the
// shape in the header does not matter, compressed or not.
TEST(SubstmatLoad, TransposesEachPositionsBlock)
{
    testutil::TempDir dir;
    const struct {
        const char *header;
        zorva_io_type type;
        bool gzip;
    } cases[] = {
        {"[1, 4800]", ZORVA_IO_STDIO, false},
        {"[4800, 1]", ZORVA_IO_GZIP, false},
        {"[12, 400]", ZORVA_IO_GZIP, true},
        {"[12,400]", ZORVA_IO_STDIO, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        const std::string path = dir.file("substmat");
        const std::string text = matrix_text(c.header, 4800, eighths);
        if (c.gzip)
            testutil::write_gzip_file(path, text);
        else
            testutil::write_file(path, text);
        Substmat m(zorva_substmat_load(c.type, "%s/%s", dir.path().c_str(), "substmat"));
        ASSERT_NE(m, nullptr) << zorva_errmsg;
        // For position 3, x = 2 and y = 7 the value stands at 3 * 400 + 7 * 20 + 2 = 1342 in the
        // file, which is 167.75.
        for (unsigned pos = 0; pos < 12; ++pos)
            for (int x = 0; x < 20; ++x)
                for (int y = 0; y < 20; ++y)
                    ASSERT_EQ(zorva_substmat_get(m.get(), pos, x, y), eighths(pos * 400 + y * 20 + x))
                        << pos << " " << x << " " << y;
    }
}

TEST(SubstmatLoad, OneValueLandsAtItsPair)
{
    testutil::TempDir dir;
    // The single non-zero value sits at row 7, column 2 of block 3. The lambda captures nothing,
    // so it converts to the plain function pointer that matrix_text takes.
    testutil::write_file(dir.file("substmat"), matrix_text("[4800, 1]", 4800, [](size_t flat) {
                             return flat == 400 * 3 + 20 * 7 + 2 ? 1.25 : 0.0;
                         }));
    Substmat m(zorva_substmat_load(ZORVA_IO_GZIP, "%s", dir.file("substmat").c_str()));
    ASSERT_NE(m, nullptr) << zorva_errmsg;
    EXPECT_EQ(zorva_substmat_get(m.get(), 3, 2, 7), 1.25);
    // Without the transposition the value would turn up here instead.
    EXPECT_EQ(zorva_substmat_get(m.get(), 3, 7, 2), 0.0);
    // Aligning reaches it with the query's letter 2 against the database's 7
    // at suffix position 3.
    double d[12];
    // Position 3 lies 5 * (11 - 3) = 40 bits up.
    zorva_substmat_align_suffixes(m.get(), zorva_suffix{2} << 40, zorva_suffix{7} << 40, d);
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(d[i], i == 3 ? 1.25 : 0.0) << i;
}

TEST(SubstmatLoad, RefusesAnotherNumberOfValues)
{
    testutil::TempDir dir;
    // Each file holds as many values as its header announces, so the text itself is well formed
    // and only the total is refused. One value too few, two too many and a single block of 400 all
    // count as wrong.
    const struct {
        const char *header;
        size_t values;
        const char *message;
    } cases[] = {
        {"[1, 4799]", 4799, "invalid substmat (4799 elements instead of 4800)"},
        {"[2, 2401]", 4802, "invalid substmat (4802 elements instead of 4800)"},
        {"[20, 20]", 400, "invalid substmat (400 elements instead of 4800)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        testutil::write_file(dir.file("substmat"), matrix_text(c.header, c.values, eighths));
        // Cleared on each round, so the code checked below cannot be left over from the previous
        // case.
        zorva_errno = ZORVA_SUCCESS;
        Substmat m(zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", dir.path().c_str()));
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_EQ(zorva_errmsg, dir.file("substmat") + ": " + c.message);
        EXPECT_NE(std::strstr(zorva_errloc, "zorva_substmat_loadv()"), nullptr) << zorva_errloc;
    }
}

// Failures of the file or its text come through as they were reported.
TEST(SubstmatLoad, PassesOnStreamAndMatrixFailures)
{
    testutil::TempDir dir;
    zorva_errno = ZORVA_SUCCESS;
    EXPECT_EQ(zorva_substmat_load(ZORVA_IO_GZIP, "%s/missing", dir.path().c_str()), nullptr);
    EXPECT_NE(zorva_errno, ZORVA_SUCCESS);

    // The header promises 12 * 400 = 4800 values but only 4000 follow, so reading runs out of text
    // and its own message is expected, not the one about the number of elements.
    testutil::write_file(dir.file("substmat"), matrix_text("[12, 400]", 4000, eighths));
    EXPECT_EQ(zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", dir.path().c_str()), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_EQ(zorva_errmsg, dir.file("substmat") + ": invalid value or EOF");
}

} // namespace
