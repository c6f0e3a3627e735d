/*
 * Low-complexity and tandem-repeat masking of protein sequences.
 *
 * Repeated and compositionally biased stretches (runs of one letter, short
 * motifs repeated in tandem, serine-rich or cysteine-rich regions) share
 * words with unrelated proteins far more often than letter-by-letter random
 * sequences do, so their word matches say little about a family. The masker
 * finds them with a hidden Markov model: besides a background state it has
 * one repeat state per period k (1 to max_period), in which a letter tends to
 * resemble the letter k positions before it, with the BLOSUM62 likelihood
 * ratio of the pair as emission ratio against the background. A letter is
 * masked when the posterior probability of the repeat states at its position
 * reaches min_posterior. Masking lower-cases the letter: a lower-case letter
 * never belongs to an alphabet, so no word spans it, and the sequence keeps
 * its length.
 *
 * Only the upper-case letters of the 20 standard amino acids take part; any
 * other character is neutral (it resembles everything as much as chance) and
 * is left as it is.
 *
 * A masker is immutable after creation: any number of threads may mask with
 * one masker at once. Its creator releases it with zorva_masker_destroy.
 */
#ifndef ZORVA_MASK_H
#define ZORVA_MASK_H

#include "common.h"

ZORVA_BEGIN_DECLS

struct zorva_mask_params {
    /* Longest repeat period looked for, in letters (at least 1). */
    int max_period;
    /* Probability of a repeat starting after a background letter (0 to 1). */
    double repeat_start;
    /* Probability of a repeat ending after each of its letters (0 to 1). */
    double repeat_end;
    /* Each period is this much less likely to start than the one below it
     * (above 0, at most 1). */
    double period_decay;
    /* A letter is masked when it lies in a repeat with at least this
     * posterior probability. */
    double min_posterior;
};

/* The defaults: periods up to 50, start 0.005, end 0.05, decay 0.9,
 * posterior 0.5. */
ZORVA_API void zorva_mask_params_default(struct zorva_mask_params *params);

typedef struct zorva_masker_s zorva_masker;

/* A masker with the given parameters (null for the defaults). Null after
 * reporting ZORVA_EINVAL (a parameter out of range) or ZORVA_ENOMEM. */
ZORVA_API zorva_masker *zorva_masker_create(const struct zorva_mask_params *params);

/* Frees the masker; null is accepted. */
ZORVA_API void zorva_masker_destroy(zorva_masker *masker);

/* Masks the first len characters of seq in place; returns the number of
 * letters masked, or (size_t)-1 after reporting ZORVA_ENOMEM. */
ZORVA_API size_t zorva_masker_mask(const zorva_masker *masker, char *seq, size_t len);

ZORVA_END_DECLS

#endif
