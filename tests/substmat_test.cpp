#include "libzorva/error.h"
#include "libzorva/substmat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {

struct SubstmatDeleter {
    void operator()(zorva_substmat *m) const { zorva_substmat_destroy(m); }
};
using Substmat = std::unique_ptr<zorva_substmat, SubstmatDeleter>;

// A distinct value for every (position, x, y).
double tag(unsigned pos, int x, int y)
{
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
    std::uniform_int_distribution<int> pick(0, 19);
    zorva_suffix s = 0;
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

    zorva_substmat_align_suffixes(m.get(), 0, 3, d);
    for (unsigned i = 0; i < 11; ++i)
        EXPECT_EQ(d[i], tag(i, 0, 0)) << i;
    EXPECT_EQ(d[11], tag(11, 0, 3));

    const zorva_suffix first2 = zorva_suffix{2} << 55, first7 = zorva_suffix{7} << 55;
    zorva_substmat_align_suffixes(m.get(), first2, first7, d);
    EXPECT_EQ(d[0], tag(0, 2, 7));
    EXPECT_EQ(d[11], tag(11, 0, 0));

    std::mt19937_64 rng(7);
    const zorva_suffix s = random_suffix(rng);
    zorva_substmat_align_suffixes(m.get(), s, s, d);
    for (unsigned i = 0; i < 12; ++i) {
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
        const zorva_suffix a = s1, b = s2;
        for (int i = 11; i >= 0; --i) {
            expected[i] = zorva_substmat_get(m.get(), static_cast<unsigned>(i), static_cast<int>(s1 & 31),
                                             static_cast<int>(s2 & 31));
            s1 >>= 5;
            s2 >>= 5;
        }
        zorva_substmat_align_suffixes(m.get(), a, b, got);
        ASSERT_EQ(std::memcmp(expected, got, sizeof got), 0) << std::hex << a << " " << b;
    }
}

} // namespace
