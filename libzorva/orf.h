/*
 * Open reading frames of a nucleotide sequence in all six frames.
 *
 * An ORF iterator walks a borrowed NUL-terminated string once, translates
 * its codons, sums their scores and hands out every maximal run of codons
 * between stop codons that the filter accepts. An ORF it fills borrows the
 * iterator's buffer for that frame until the next call or its destruction;
 * zorva_orf_copy makes an ORF that owns its string, released with
 * zorva_orf_free. The string, the score table and the filter argument must
 * outlive the iterator.
 *
 * Thread safety: an iterator is used by one thread at a time; iterators over
 * the same unchanged string may run in parallel.
 */
#ifndef ZORVA_ORF_H
#define ZORVA_ORF_H

#include "codon.h"
#include "common.h"
#include "matrix.h"

#include <stdbool.h>

ZORVA_BEGIN_DECLS

struct zorva_orf {
    char *data;         /* upper-case amino-acid letters, NUL-terminated */
    size_t start;       /* input index after the previous stop of the frame, or the frame offset */
    size_t length;      /* number of letters in data */
    double score;       /* sum of the scores of every codon appended */
    unsigned int frame; /* 0-2 given strand, 3-5 reverse complement (3 + k pairs with k) */
};

/* Decides whether an ORF is handed out; seq_len counts every character of
 * seq, gc is its GC content. */
typedef bool zorva_orffilter(const struct zorva_orf *orf, const char *seq, size_t seq_len, double gc,
                             void *arg);

typedef struct zorva_orfiter_s zorva_orfiter;

/* Sets every field to zero or null. */
ZORVA_API void zorva_orf_init(struct zorva_orf *orf);

/* Frees data and sets it to null. */
ZORVA_API void zorva_orf_free(struct zorva_orf *orf);

/* Copies src into dest with a fresh copy of its string. -1 after reporting
 * ZORVA_ENOMEM, dest untouched. */
ZORVA_API int zorva_orf_copy(struct zorva_orf *dest, const struct zorva_orf *src);

/* Fills scores[codon] for all ZORVA_CODON_MASKS (4096) codon values: the
 * mean of the matrix entries (one per concrete codon, AAA to TTT) of the
 * non-stop codons the mask covers, 0 when none. A null matrix gives all
 * zeros. */
ZORVA_API void zorva_orf_codonscores(double *scores, const zorva_matrix *codon_scores);

/* codon_scores (ZORVA_CODON_MASKS doubles) and filter may be null. Null
 * after reporting ZORVA_ENOMEM. */
ZORVA_API zorva_orfiter *zorva_orfiter_create(const char *seq, const double *codon_scores,
                                              zorva_orffilter *filter, void *filter_arg);

/* 0: an ORF was written to orf; 1: no more ORFs; -1: failure (reported). */
ZORVA_API int zorva_orfiter_next(zorva_orfiter *iter, struct zorva_orf *orf);

/* Accepts null. */
ZORVA_API void zorva_orfiter_destroy(zorva_orfiter *iter);

ZORVA_END_DECLS

#endif
