#include "substmat.h"

#include "error.h"
#include "matrix.h"
#include "word.h"

#include <cstdarg>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr unsigned kPositions = ZORVA_SUFFIX_LENGTH;
// A pair's index within a position is x << 5 | y: a shift and an or instead
// of a multiplication by 20.
constexpr unsigned kPairBits = ZORVA_AMINO_BITS;
constexpr unsigned kRowLength = ZORVA_ALPHABET_SIZE << kPairBits;
constexpr zorva_suffix kAminoMask = (zorva_suffix{1} << ZORVA_AMINO_BITS) - 1;
constexpr unsigned long kFileValues = kPositions * ZORVA_ALPHABET_SIZE * ZORVA_ALPHABET_SIZE;

constexpr size_t pair_index(size_t x, size_t y)
{
    return x << kPairBits | y;
}

constexpr size_t entry_index(unsigned pos, zorva_amino x, zorva_amino y)
{
    return size_t{pos} * kRowLength + pair_index(static_cast<size_t>(x), static_cast<size_t>(y));
}

// The letter at suffix position Pos (0 is the highest 5-bit group).
template <size_t Pos>
constexpr size_t letter(zorva_suffix s)
{
    return static_cast<size_t>(s >> (ZORVA_AMINO_BITS * (kPositions - 1 - Pos)) & kAminoMask);
}

// Unrolled with constant shifts: no loop counter, no branch, twelve
// independent loads whose row offsets fold into the addressing.
template <size_t... Pos>
inline void align(const double *dists, zorva_suffix s1, zorva_suffix s2, double *out,
                  std::index_sequence<Pos...>)
{
    ((out[Pos] = dists[Pos * kRowLength + pair_index(letter<Pos>(s1), letter<Pos>(s2))]), ...);
}

} // namespace

struct zorva_substmat_s {
    alignas(64) double dists[kPositions * kRowLength];
};

zorva_substmat *zorva_substmat_create(void)
{
    auto *m = new (std::nothrow) zorva_substmat{};
    if (!m)
        zorva_error(ZORVA_ENOMEM);
    return m;
}

void zorva_substmat_destroy(zorva_substmat *substmat)
{
    delete substmat;
}

double zorva_substmat_get(const zorva_substmat *substmat, unsigned pos, zorva_amino x, zorva_amino y)
{
    return substmat->dists[entry_index(pos, x, y)];
}

void zorva_substmat_set(zorva_substmat *substmat, unsigned pos, zorva_amino x, zorva_amino y,
                        double dist)
{
    substmat->dists[entry_index(pos, x, y)] = dist;
}

void zorva_substmat_align_suffixes(const zorva_substmat *substmat, zorva_suffix s1, zorva_suffix s2,
                                   double *dists)
{
    align(substmat->dists, s1, s2, dists, std::make_index_sequence<kPositions>{});
}

zorva_substmat *zorva_substmat_load(zorva_io_type type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_substmat *m = zorva_substmat_loadv(type, fmt, ap);
    va_end(ap);
    return m;
}

zorva_substmat *zorva_substmat_loadv(zorva_io_type type, const char *fmt, va_list ap)
{
    std::unique_ptr<zorva_substmat, decltype(&zorva_substmat_destroy)> substmat(zorva_substmat_create(),
                                                                            zorva_substmat_destroy);
    if (!substmat)
        return nullptr;
    std::unique_ptr<zorva_matrix, decltype(&zorva_matrix_destroy)> values(zorva_matrix_loadv(type, fmt, ap),
                                                                        zorva_matrix_destroy);
    if (!values)
        return nullptr;
    unsigned long rows = 0, cols = 0;
    zorva_matrix_dimensions(values.get(), &rows, &cols);
    // Only the count matters, not the shape. The matrix loader refuses counts
    // that overflow, so the product is exact.
    if (rows * cols != kFileValues) {
        zorva_errorf(ZORVA_EINVAL, "invalid substmat (%lu elements instead of %lu)", rows * cols,
                     kFileValues);
        return nullptr;
    }
    // The file lists y in the outer and x in the inner loop of each position.
    unsigned long flat = 0;
    for (unsigned pos = 0; pos < kPositions; ++pos)
        for (zorva_amino y = 0; y < ZORVA_ALPHABET_SIZE; ++y)
            for (zorva_amino x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
                zorva_substmat_set(substmat.get(), pos, x, y, zorva_matrix_get(values.get(), 0, flat++));
    return substmat.release();
}
