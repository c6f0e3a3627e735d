/*
 * The threshold filters the classifying programs use, so that a library user
 * who builds classifiers from a database and a model gets exactly their
 * results:
 *
 *   pc = zorva_protclass_create(mode, zorva_database_ecurve_forward(db),
 *                               zorva_database_ecurve_reverse(db),
 *                               zorva_model_substitution_matrix(model),
 *                               zorva_protfilter_threshold,
 *                               zorva_database_protein_threshold(db));
 *   dc = zorva_dnaclass_create(mode, pc, zorva_model_codon_scores(model),
 *                              zorva_orffilter_threshold,
 *                              zorva_model_orf_threshold(model));
 *
 * (the programs pass a null ORF threshold matrix in short-read mode). Each
 * filter's argument is a threshold matrix, or null, which the filter borrows
 * and only reads; it must outlive the classifier that passes it. The filters
 * keep no state, so any number of threads may call them at once on the same
 * matrix.
 */
#ifndef ZORVA_FILTER_H
#define ZORVA_FILTER_H

#include "common.h"
#include "matrix.h"
#include "orf.h"

#include <stdbool.h>

ZORVA_BEGIN_DECLS

/* The shortest ORF, in amino acids, that zorva_orffilter_threshold accepts. */
#define ZORVA_ORF_MIN_LENGTH 20

/* Without a threshold matrix, the score a family must exceed. */
#define ZORVA_PROT_MIN_SCORE 1e-5

/* A zorva_protfilter. thresh is a zorva_matrix whose row r, column 0, holds
 * the lowest score kept for a sequence of length r (sequences longer than it
 * has rows use its last row), or null: then a score is kept when it is
 * greater than ZORVA_PROT_MIN_SCORE. seq and family are not looked at. */
ZORVA_API bool zorva_protfilter_threshold(const char *seq, size_t len, zorva_family family,
                                          double score, void *thresh);

/* A zorva_orffilter. An ORF shorter than ZORVA_ORF_MIN_LENGTH is dropped;
 * any other passes when zorva_orf_threshold_passes says so for its score. */
ZORVA_API bool zorva_orffilter_threshold(const struct zorva_orf *orf, const char *seq, size_t seq_len,
                                         double gc, void *thresh);

/* Whether an ORF score reaches the threshold for a read of seq_len
 * characters with GC content gc (0 to 1): the value of thresh at row = GC
 * percent (gc * 100 truncated), column = seq_len, each clamped to the last
 * row or column. Always true when thresh is null. */
ZORVA_API bool zorva_orf_threshold_passes(const zorva_matrix *thresh, double score, size_t seq_len,
                                          double gc);

ZORVA_END_DECLS

#endif
