/*
 * Protein classifier: scores a protein sequence against the words of a
 * forward and a reverse ecurve and reports the families it belongs to.
 *
 * A classifier borrows its ecurves, substitution matrix and filter argument:
 * they must outlive it, and destroying the classifier leaves them alone. The
 * result list of a classification belongs to the caller, who may pass it to
 * later calls for reuse and destroys it with zorva_list_destroy.
 *
 * Thread safety: classification only reads the classifier, so any number of
 * threads may classify with one classifier at once, each with its own result
 * list; the filter and the trace callback are then called concurrently.
 * zorva_protclass_set_trace and zorva_protclass_set_masker must not race with
 * classifications.
 */
#ifndef ZORVA_PROTCLASS_H
#define ZORVA_PROTCLASS_H

#include "common.h"
#include "ecurve.h"
#include "list.h"
#include "mask.h"
#include "substmat.h"
#include "word.h"

#include <stdbool.h>

ZORVA_BEGIN_DECLS

typedef enum zorva_protclass_mode {
    /* Every family that passes the filter, in ascending family order. */
    ZORVA_PROTCLASS_ALL = 0,
    /* At most one: the best family that passes the filter (lowest on ties). */
    ZORVA_PROTCLASS_MAX = 1
} zorva_protclass_mode;

struct zorva_protresult {
    zorva_family family;
    double score;
};

/* Keeps (true) or drops a family: sequence, its strlen, family, final score. */
typedef bool zorva_protfilter(const char *seq, size_t len, zorva_family family, double score,
                              void *arg);

/* Called for every scored neighbour: the neighbour word and its family, the
 * query word's index in the sequence, whether the query word was the reversed
 * one, and the 12 suffix distances in the scored word's order. Both pointers
 * are valid only during the call. */
typedef void zorva_protclass_trace_cb(const struct zorva_word *neighbour, zorva_family family,
                                      size_t index, bool reverse, const double *dists, void *arg);

typedef struct zorva_protclass_s zorva_protclass;

/* Either ecurve may be null, not both; filter may be null (keeps everything). */
ZORVA_API zorva_protclass *zorva_protclass_create(zorva_protclass_mode mode, const zorva_ecurve *fwd,
                                                  const zorva_ecurve *rev, const zorva_substmat *substmat,
                                                  zorva_protfilter *filter, void *filter_arg);
/* Frees the classifier only; null is accepted. */
ZORVA_API void zorva_protclass_destroy(zorva_protclass *pc);
/* A null callback switches tracing off. */
ZORVA_API void zorva_protclass_set_trace(zorva_protclass *pc, zorva_protclass_trace_cb *cb, void *cb_arg);

/* With a masker (borrowed; null switches masking off), each sequence's words
 * are read from a masked copy of it, so that no word spans a masked letter;
 * the filter still gets the sequence as given and its full length. Must not
 * race with classifications. */
ZORVA_API void zorva_protclass_set_masker(zorva_protclass *pc, const zorva_masker *masker);

/* With the shuffle control on, each family that passes the filter is scored
 * again against a shuffle of the sequence (zorva_protclass_shuffle), and its
 * score becomes the difference (a negative shuffled score counting as 0),
 * which must pass the filter too; that difference is reported. A family that
 * the same letters in random order reach as well owes its score to the
 * sequence's composition (hydrophobic helices, biased or repeated letters)
 * rather than to homology. Off after creation. Must not race with
 * classifications. */
ZORVA_API void zorva_protclass_set_shuffle_control(zorva_protclass *pc, bool on);

/* The score the shuffle control reports for a family that scored raw in the
 * sequence and shuffled in its shuffle (0 where the shuffle scored nothing). */
ZORVA_API double zorva_protclass_controlled_score(double raw, double shuffled);

/* Shuffles the len characters of seq in place. The order depends only on
 * the characters themselves, so a sequence always gets the same shuffle. */
ZORVA_API void zorva_protclass_shuffle(char *seq, size_t len);

/* The scores of the count given families in a NUL-terminated sequence, as
 * the shuffle control scores a shuffle: scores[i] becomes what an unfiltered
 * classification of seq reports for families[i], 0 where seq reaches no
 * neighbour of it. The filter, the trace and the shuffle control are not
 * applied (the masker is), and the neighbours of other families are not
 * scored, so a few families cost little more than the lookups. With
 * zorva_protclass_shuffle and zorva_protclass_controlled_score, this gives
 * the corrected score of a family without classifying the shuffle in full.
 * Returns 0, or -1 after reporting an error. */
ZORVA_API int zorva_protclass_score_families(const zorva_protclass *pc, const char *seq,
                                             const zorva_family *families, size_t count, double *scores);

/* Classifies a NUL-terminated sequence into *results, a list of struct
 * zorva_protresult: created when *results is null, else emptied and refilled.
 * Returns 0, or -1 after reporting an error (the list then stays with the
 * caller). */
ZORVA_API int zorva_protclass_classify(const zorva_protclass *pc, const char *seq, zorva_list **results);

ZORVA_API void zorva_protresult_init(struct zorva_protresult *result);
/* Results own nothing: this does nothing. */
ZORVA_API void zorva_protresult_free(struct zorva_protresult *result);
ZORVA_API int zorva_protresult_copy(struct zorva_protresult *dest, const struct zorva_protresult *src);

ZORVA_END_DECLS

#endif
