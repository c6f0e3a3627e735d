/*
 * DNA classifier: classifies a DNA or RNA read through the proteins encoded
 * by its open reading frames, keeping per family the best ORF.
 *
 * A DNA classifier borrows its protein classifier (which must outlive it) and
 * owns the codon score table it computes at creation. Each result owns a
 * copy of its ORF string: before destroying a result list, the caller frees
 * every element with zorva_dnaresult_free (for instance through
 * zorva_list_map), then destroys the list with zorva_list_destroy.
 *
 * Thread safety: classification only reads the classifier and its protein
 * classifier, so any number of threads may classify with one classifier at
 * once, each with its own result list; the ORF filter and the protein filter
 * are then called concurrently.
 */
#ifndef ZORVA_DNACLASS_H
#define ZORVA_DNACLASS_H

#include "common.h"
#include "matrix.h"
#include "orf.h"
#include "protclass.h"

ZORVA_BEGIN_DECLS

typedef enum zorva_dnaclass_mode {
    /* One result per family found, in ascending family order. */
    ZORVA_DNACLASS_ALL = 0,
    /* At most one: the best family (lowest on ties). */
    ZORVA_DNACLASS_MAX = 1
} zorva_dnaclass_mode;

struct zorva_dnaresult {
    zorva_family family;
    /* The best protein score of the family over the read's ORFs. */
    double score;
    /* The ORF that first reached that score, with its own string. */
    struct zorva_orf orf;
};

typedef struct zorva_dnaclass_s zorva_dnaclass;

/* codon_scores may be null (every codon scores 0), orf_filter too (every ORF
 * is classified). Null after reporting ZORVA_EINVAL (no protein classifier)
 * or ZORVA_ENOMEM. */
ZORVA_API zorva_dnaclass *zorva_dnaclass_create(zorva_dnaclass_mode mode, const zorva_protclass *pc,
                                                const zorva_matrix *codon_scores, zorva_orffilter *orf_filter,
                                                void *orf_filter_arg);
/* Frees the classifier only; null is accepted. */
ZORVA_API void zorva_dnaclass_destroy(zorva_dnaclass *dc);

/* Classifies a NUL-terminated nucleotide string into *results, a list of
 * struct zorva_dnaresult: created when *results is null, else its results
 * are freed and it is refilled. Returns 0, or the failing step's result
 * after it was reported; the list stays with the caller either way. */
ZORVA_API int zorva_dnaclass_classify(const zorva_dnaclass *dc, const char *seq, zorva_list **results);

/* Receives the results of read i of a zorva_dnaclass_classify_many call:
 * the list and its results' ORF strings stay the call's, valid until done
 * returns (zorva_dnaresult_copy keeps one). 0 goes on; anything else ends
 * the call, which returns it. */
typedef int zorva_dnaclass_done(size_t i, const zorva_list *results, void *arg);

/* Classifies the count NUL-terminated reads seqs[0] to seqs[count - 1] in
 * order, each exactly as zorva_dnaclass_classify would, into *results
 * (created when null, else its results are freed and it is refilled for
 * each read), and calls done (which may be null) after each read. The
 * words of many reads' ORFs are looked up in one stream, so that the
 * lookups of one read run on into the next one's: short reads classify
 * faster than one call each. The filters meet each read's calls in the
 * order zorva_dnaclass_classify makes them, but those of the reads around
 * it may come in between. Returns 0 once done has been called for every
 * read; else what done returned, or the failing step's result after it was
 * reported: done has then met no read from the failing one on (and may
 * have missed some before it). The list stays with the caller either way. */
ZORVA_API int zorva_dnaclass_classify_many(const zorva_dnaclass *dc, const char *const *seqs, size_t count,
                                           zorva_list **results, zorva_dnaclass_done *done, void *done_arg);

ZORVA_API void zorva_dnaresult_init(struct zorva_dnaresult *result);
/* Frees the result's ORF string. */
ZORVA_API void zorva_dnaresult_free(struct zorva_dnaresult *result);
/* Copies src with a fresh copy of its ORF string: 0, or -1 after reporting
 * ZORVA_ENOMEM. */
ZORVA_API int zorva_dnaresult_copy(struct zorva_dnaresult *dest, const struct zorva_dnaresult *src);

ZORVA_END_DECLS

#endif
