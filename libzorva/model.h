/*
 * Model directory: the data a classification needs besides the database, the
 * substitution matrix, the codon scores and the ORF score thresholds.
 *
 * zorva_model_load reads a whole directory in one call; every file may be
 * plain or gzip-compressed. The model owns what it loaded, and the accessors
 * lend it out until zorva_model_destroy. A loaded model is only read: any
 * number of threads may share it without locking.
 */
#ifndef ZORVA_MODEL_H
#define ZORVA_MODEL_H

#include "common.h"
#include "matrix.h"
#include "substmat.h"

ZORVA_BEGIN_DECLS

typedef struct zorva_model_s zorva_model;

/* Loads "substmat" and "codon_scores" (64 values) from the directory at path,
 * and at ORF threshold level 1 or 2 also "orf_thresh_e1" or "orf_thresh_e2"
 * (level 0 loads no thresholds). Null after reporting an error; nothing is
 * left behind. */
ZORVA_API zorva_model *zorva_model_load(const char *path, int orf_thresh_level);

/* Frees the model and everything it owns; null is accepted. */
ZORVA_API void zorva_model_destroy(zorva_model *model);

/* The parts of a model, owned by it. Each reports ZORVA_EINVAL and returns
 * null when model is null. */
ZORVA_API zorva_substmat *zorva_model_substitution_matrix(const zorva_model *model);
ZORVA_API zorva_matrix *zorva_model_codon_scores(const zorva_model *model);
/* Null without report when the model was loaded at level 0. */
ZORVA_API zorva_matrix *zorva_model_orf_threshold(const zorva_model *model);

ZORVA_END_DECLS

#endif
