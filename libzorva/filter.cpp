/*
 * Looks up a score bound in a threshold matrix once per sequence and returns it as a small value
 * that does the comparing. The public filters build that value anew on each call, so both routes
 * decide alike.
 */
#include "filter.h"
#include "filter_internal.h"

zorva_protthreshold zorva_protthreshold_of(const zorva_matrix *thresh, size_t len)
{
    if (!thresh)
        return {ZORVA_PROT_MIN_SCORE, true};
    unsigned long rows, cols;
    zorva_matrix_dimensions(thresh, &rows, &cols);
    const unsigned long row = len < rows ? len : rows - 1;
    return {zorva_matrix_get(thresh, row, 0), false};
}

bool zorva_protfilter_threshold(const char *, size_t len, zorva_family, double score, void *arg)
{
    return zorva_protthreshold_of(static_cast<const zorva_matrix *>(arg), len).keeps(score);
}

zorva_orfthreshold zorva_orfthreshold_of(const zorva_matrix *thresh, size_t seq_len, double gc)
{
    if (!thresh)
        return {true, 0.0};
    unsigned long rows, cols;
    zorva_matrix_dimensions(thresh, &rows, &cols);
    // A gc of 0.456 selects row 45. A gc of 1.0 selects row 100, which only a matrix of 101 or
    // more rows has; a smaller one uses its last row.
    unsigned long row = static_cast<unsigned long>(gc * 100);
    if (row >= rows)
        row = rows - 1;
    const unsigned long col = seq_len < cols ? seq_len : cols - 1;
    return {false, zorva_matrix_get(thresh, row, col)};
}

bool zorva_orffilter_threshold(const zorva_orf *orf, const char *, size_t seq_len, double gc, void *arg)
{
    return zorva_orfthreshold_of(static_cast<const zorva_matrix *>(arg), seq_len, gc).keeps(*orf);
}

bool zorva_orf_threshold_passes(const zorva_matrix *thresh, double score, size_t seq_len, double gc)
{
    return zorva_orfthreshold_of(thresh, seq_len, gc).passes(score);
}
