/*
 * The protein threshold filter's decision for one sequence length, so that
 * the classifier reads the bound once per sequence instead of calling the
 * filter for every family. Not installed.
 */
#ifndef ZORVA_FILTER_INTERNAL_H
#define ZORVA_FILTER_INTERNAL_H

#include "filter.h"

#include <cstddef>

// The scores zorva_protfilter_threshold keeps for one length: those above
// bound when strict, else those from bound on.
struct zorva_protthreshold {
    double bound;
    bool strict;

    bool keeps(double score) const { return strict ? score > bound : score >= bound; }
};

zorva_protthreshold zorva_protthreshold_of(const zorva_matrix *thresh, size_t len);

#endif
