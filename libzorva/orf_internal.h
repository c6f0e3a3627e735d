/*
 * Reuse of an ORF iterator for the next string, so that a classifier going
 * through many reads keeps its buffers. Not installed.
 *
 * Thread safety: as for orf.h.
 */
#ifndef ZORVA_ORF_INTERNAL_H
#define ZORVA_ORF_INTERNAL_H

#include "orf.h"

// Turns the iterator into one just created with these arguments; what it
// handed out before is no longer valid.
void zorva_orfiter_restart(zorva_orfiter *iter, const char *seq, const double *codon_scores,
                           zorva_orffilter *filter, void *filter_arg);

#endif
