/*
 * The threshold filters' decisions for one sequence, so that the classifier
 * reads a protein's bound once instead of calling the filter for every
 * family, and the ORF iterator a read's bound once instead of for every
 * ORF. Not installed.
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

// The ORFs zorva_orffilter_threshold keeps in one read: long enough, and
// scoring from bound on where there is a matrix.
struct zorva_orfthreshold {
    bool any_score;
    double bound;

    bool passes(double score) const { return any_score || score >= bound; }
    bool keeps(const zorva_orf &orf) const { return orf.length >= ZORVA_ORF_MIN_LENGTH && passes(orf.score); }
};

zorva_orfthreshold zorva_orfthreshold_of(const zorva_matrix *thresh, size_t seq_len, double gc);

#endif
