/*
 * Keeps the distances of the 12 suffix positions in two parallel arrays: the values as given, and
 * what each adds to a sum. Loading checks the number of values, then stores each through
 * zorva_substmat_set, which keeps the two arrays in step. Single reads and suffix alignment use
 * the values as given.
 */
#include "substmat.h"
#include "substmat_internal.h"

#include "error.h"
#include "io_internal.h"
#include "matrix.h"
#include "owner_internal.h"
#include "word.h"

#include <cstdarg>
#include <memory>
#include <new>
#include <utility>

namespace {

using namespace zorva_substmat_layout;

constexpr unsigned long file_values = positions * ZORVA_ALPHABET_SIZE * ZORVA_ALPHABET_SIZE;

// Position 1 with x = 2 and y = 3 gives 640 + (2 << 5 | 3) = 707.
constexpr size_t entry_index(unsigned pos, zorva_amino x, zorva_amino y)
{
    return size_t{pos} * row_length + pair_index(static_cast<size_t>(x), static_cast<size_t>(y));
}

} // namespace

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
    // An infinite or NaN distance becomes 0 here, so that sums can add it without a test; changing
    // dists alone would leave them on the old value.
    substmat->counted[entry_index(pos, x, y)] = zorva_substmat_counted(dist);
}

void zorva_substmat_align_suffixes(const zorva_substmat *substmat, zorva_suffix s1, zorva_suffix s2,
                                   double *dists)
{
    zorva_substmat_align_rows(zorva_substmat_query_rows(substmat, s1), s2, dists);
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
    owner<zorva_substmat, zorva_substmat_destroy> substmat(zorva_substmat_create());
    if (!substmat)
        return nullptr;
    const std::optional<std::string> path = format_path(fmt, ap);
    owner<zorva_matrix, zorva_matrix_destroy> values(zorva_matrix_loadv(type, fmt, ap));
    if (!values)
        return nullptr;
    unsigned long rows = 0, cols = 0;
    zorva_matrix_dimensions(values.get(), &rows, &cols);
    // Only the count matters, not the shape. The matrix loader refuses counts
    // that overflow, so the product is exact.
    if (rows * cols != file_values) {
        zorva_errorf(ZORVA_EINVAL, "%s: invalid substmat (%lu elements instead of %lu)", path->c_str(),
                     rows * cols, file_values);
        return nullptr;
    }
    // The file lists y in the outer and x in the inner loop of each position.
    unsigned long flat = 0;
    // The running index follows the file's order, not the memory's: the value for position 1, x =
    // 2, y = 3 is read at 400 + 3 * 20 + 2 = 462 and stored at 707.
    for (unsigned pos = 0; pos < positions; ++pos)
        for (zorva_amino y = 0; y < ZORVA_ALPHABET_SIZE; ++y)
            for (zorva_amino x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
                zorva_substmat_set(substmat.get(), pos, x, y, zorva_matrix_get(values.get(), 0, flat++));
    // The caller owns the matrix from here; on the earlier returns the owner destroys it.
    return substmat.release();
}
