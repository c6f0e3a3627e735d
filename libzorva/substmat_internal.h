/*
 * The layout of a substitution matrix, for the classifier's inner loop: a
 * query word's suffix is aligned with several neighbours, so what its
 * letters select is worked out once per word rather than once per neighbour.
 * Not installed.
 *
 * Thread safety: as for substmat.h.
 */
#ifndef ZORVA_SUBSTMAT_INTERNAL_H
#define ZORVA_SUBSTMAT_INTERNAL_H

#include "substmat.h"
#include "word.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace zorva_substmat_layout {

inline constexpr unsigned positions = ZORVA_SUFFIX_LENGTH;
// A pair's index within a position is x << 5 | y: a shift and an or instead
// of a multiplication by 20.
inline constexpr unsigned pair_bits = ZORVA_AMINO_BITS;
inline constexpr unsigned row_length = ZORVA_ALPHABET_SIZE << pair_bits;

constexpr size_t pair_index(size_t x, size_t y) { return x << pair_bits | y; }

} // namespace zorva_substmat_layout

// What a distance adds to a score's sum: itself where finite, else 0.
// Adding 0 instead of skipping the position gives the same sum without a
// branch (the compiler makes this a mask): a sum that starts at +0 is never
// -0, and only -0 changes when 0 is added.
inline double zorva_substmat_counted(double d)
{
    return std::fabs(d) < std::numeric_limits<double>::infinity() ? d : 0.0;
}

struct zorva_substmat_s {
    alignas(64) double dists[zorva_substmat_layout::positions * zorva_substmat_layout::row_length];
    // zorva_substmat_counted of each distance: a family met by one
    // neighbour sums these as they are.
    alignas(64) double counted[zorva_substmat_layout::positions * zorva_substmat_layout::row_length];
};

// What a query suffix's letters select in the matrix, once per word: its
// letters shifted into the upper halves of 10-bit lanes, six positions per
// word of lanes. Or-ing in a neighbour's letters, which the suffix already
// holds ten bits apart, gives the 12 pair indexes at once; each position's
// distance is then one load at a constant offset from the matrix.
struct zorva_substmat_rows {
    const double *dists;
    uint64_t even, odd; // positions 11, 9, ... 1 and 10, 8, ... 0, from lane 0 up
};

namespace zorva_substmat_layout {

// Letters at bits 0-4, 10-14, ... 50-54: the positions 11, 9, ... 1 of a
// suffix, or with the suffix shifted down by one letter, 10, 8, ... 0.
inline constexpr uint64_t lane_letters = 0x007c1f07c1f07c1fULL;
inline constexpr unsigned lane_bits = 2 * ZORVA_AMINO_BITS;
inline constexpr uint64_t lane_mask = (uint64_t{1} << lane_bits) - 1;

// The pair index at position Pos of the lanes of both letters.
template <size_t Pos> constexpr size_t lane_pair(uint64_t even, uint64_t odd)
{
    constexpr size_t from_end = positions - 1 - Pos;
    return static_cast<size_t>(((from_end % 2 == 0 ? even : odd) >> (lane_bits * (from_end / 2))) & lane_mask);
}

// Unrolled with constant shifts and offsets: no loop counter, no branch,
// twelve independent loads.
template <size_t... Pos>
inline void align_pairs(const double *dists, uint64_t even, uint64_t odd, double *out, std::index_sequence<Pos...>)
{
    ((out[Pos] = dists[Pos * row_length + lane_pair<Pos>(even, odd)]), ...);
}

// The sum, from +0, of the counted distances in position order, or from the
// last position down: each load added as it comes, no distance stored.
template <size_t... Pos>
inline double sum_counted(const double *counted, uint64_t even, uint64_t odd, std::index_sequence<Pos...>)
{
    double s = 0.0;
    ((s += counted[Pos * row_length + lane_pair<Pos>(even, odd)]), ...);
    return s;
}

template <size_t... Pos>
inline double sum_counted_down(const double *counted, uint64_t even, uint64_t odd, std::index_sequence<Pos...>)
{
    double s = 0.0;
    ((s += counted[(positions - 1 - Pos) * row_length + lane_pair<positions - 1 - Pos>(even, odd)]), ...);
    return s;
}

} // namespace zorva_substmat_layout

inline zorva_substmat_rows zorva_substmat_query_rows(const zorva_substmat *m, zorva_suffix query)
{
    using namespace zorva_substmat_layout;
    return {m->dists, (query & lane_letters) << pair_bits, ((query >> ZORVA_AMINO_BITS) & lane_letters) << pair_bits};
}

// A query suffix's letters and a neighbour's in their lanes: all that
// aligning the two needs, so that it can wait until the neighbour is scored.
struct zorva_substmat_pairs {
    uint64_t even, odd;
};

inline zorva_substmat_pairs zorva_substmat_pair_up(const zorva_substmat_rows &rows, zorva_suffix neighbour)
{
    using namespace zorva_substmat_layout;
    return {rows.even | (neighbour & lane_letters), rows.odd | ((neighbour >> ZORVA_AMINO_BITS) & lane_letters)};
}

// The 12 distances of a pair of suffixes, as zorva_substmat_align_suffixes
// gives them.
inline void zorva_substmat_align_pairs(const zorva_substmat *m, zorva_substmat_pairs pairs, double *dists)
{
    zorva_substmat_layout::align_pairs(m->dists, pairs.even, pairs.odd, dists,
                                       std::make_index_sequence<zorva_substmat_layout::positions>{});
}

// What the 12 distances of a pair of suffixes add to a sum that starts at
// +0, zorva_substmat_counted of each added in position order (from the last
// position when down).
inline double zorva_substmat_sum_counted(const zorva_substmat *m, zorva_substmat_pairs pairs, bool down)
{
    using namespace zorva_substmat_layout;
    // Hidden from the optimiser: where a caller aligns the same pair on
    // another branch, it would otherwise work the 12 indexes out once before
    // the branch and keep them on the stack for both.
    asm("" : "+r"(pairs.even), "+r"(pairs.odd));
    if (down)
        return sum_counted_down(m->counted, pairs.even, pairs.odd, std::make_index_sequence<positions>{});
    return sum_counted(m->counted, pairs.even, pairs.odd, std::make_index_sequence<positions>{});
}

// The 12 distances between the query whose rows these are and a neighbour's
// suffix, as zorva_substmat_align_suffixes gives them.
inline void zorva_substmat_align_rows(const zorva_substmat_rows &rows, zorva_suffix neighbour, double *dists)
{
    const zorva_substmat_pairs pairs = zorva_substmat_pair_up(rows, neighbour);
    zorva_substmat_layout::align_pairs(rows.dists, pairs.even, pairs.odd, dists,
                                       std::make_index_sequence<zorva_substmat_layout::positions>{});
}

#endif
