/*
 * The layout of a substitution matrix, for the classifier's inner loop: a
 * query word's suffix is aligned with several neighbours, so the rows its
 * letters select are looked up once per word rather than once per neighbour.
 * Not installed.
 *
 * Thread safety: as for substmat.h.
 */
#ifndef ZORVA_SUBSTMAT_INTERNAL_H
#define ZORVA_SUBSTMAT_INTERNAL_H

#include "substmat.h"
#include "word.h"

#include <cstddef>
#include <utility>

namespace zorva_substmat_layout {

inline constexpr unsigned positions = ZORVA_SUFFIX_LENGTH;
// A pair's index within a position is x << 5 | y: a shift and an or instead
// of a multiplication by 20.
inline constexpr unsigned pair_bits = ZORVA_AMINO_BITS;
inline constexpr unsigned row_length = ZORVA_ALPHABET_SIZE << pair_bits;
inline constexpr zorva_suffix amino_mask = (zorva_suffix{1} << ZORVA_AMINO_BITS) - 1;

constexpr size_t pair_index(size_t x, size_t y) { return x << pair_bits | y; }

// The letter at suffix position Pos (0 is the highest 5-bit group).
template <size_t Pos> constexpr size_t letter(zorva_suffix s)
{
    return static_cast<size_t>(s >> (ZORVA_AMINO_BITS * (positions - 1 - Pos)) & amino_mask);
}

} // namespace zorva_substmat_layout

struct zorva_substmat_s {
    alignas(64) double dists[zorva_substmat_layout::positions * zorva_substmat_layout::row_length];
};

// The 12 rows of distances that the letters of a query suffix select, one
// per position: the distance to a neighbour's letter y at position k is
// rows[k][y].
struct zorva_substmat_rows {
    const double *row[zorva_substmat_layout::positions];
};

namespace zorva_substmat_layout {

template <size_t... Pos>
inline void select_rows(const zorva_substmat *m, zorva_suffix query, zorva_substmat_rows &rows,
                        std::index_sequence<Pos...>)
{
    ((rows.row[Pos] = m->dists + Pos * row_length + pair_index(letter<Pos>(query), 0)), ...);
}

// Unrolled with constant shifts: no loop counter, no branch, twelve
// independent loads.
template <size_t... Pos>
inline void align_rows(const zorva_substmat_rows &rows, zorva_suffix neighbour, double *out,
                       std::index_sequence<Pos...>)
{
    ((out[Pos] = rows.row[Pos][letter<Pos>(neighbour)]), ...);
}

} // namespace zorva_substmat_layout

inline zorva_substmat_rows zorva_substmat_query_rows(const zorva_substmat *m, zorva_suffix query)
{
    zorva_substmat_rows rows;
    zorva_substmat_layout::select_rows(m, query, rows,
                                       std::make_index_sequence<zorva_substmat_layout::positions>{});
    return rows;
}

// The 12 distances between the query whose rows these are and a neighbour's
// suffix, as zorva_substmat_align_suffixes gives them.
inline void zorva_substmat_align_rows(const zorva_substmat_rows &rows, zorva_suffix neighbour, double *dists)
{
    zorva_substmat_layout::align_rows(rows, neighbour, dists,
                                      std::make_index_sequence<zorva_substmat_layout::positions>{});
}

#endif
