/*
 * Ecurve: the sorted index of a database's words, each with its family.
 *
 * A direct-address table over all 64,000,000 prefixes points into two
 * parallel arrays of suffixes and families grouped by prefix; empty prefixes
 * hold distances to their nearest non-empty neighbours. An ecurve is built
 * prefix by prefix in increasing order and then finalised, or loaded from a
 * file (ecurve_storage.h). It owns its alphabet, its table and its arrays; a
 * loaded one keeps, instead of the table, a compact index of its non-empty
 * prefixes, from which a store writes the table's entries again.
 *
 * Thread safety: building is single-threaded. A finalised ecurve is read-only:
 * any number of threads may look words up in it at once without locking.
 */
#ifndef ZORVA_ECURVE_H
#define ZORVA_ECURVE_H

#include "alphabet.h"
#include "common.h"
#include "list.h"
#include "word.h"

ZORVA_BEGIN_DECLS

typedef struct zorva_ecurve_s zorva_ecurve;

/* The value type of the lists handed to zorva_ecurve_add_prefix. */
struct zorva_ecurve_suffixentry {
    zorva_suffix suffix;
    zorva_family family;
};

/* One word with its family, for zorva_ecurve_add_words. */
struct zorva_ecurve_wordentry {
    struct zorva_word word;
    zorva_family family;
};

/* Outcomes of zorva_ecurve_lookup. */
enum {
    ZORVA_ECURVE_EXACT = 0,   /* the word is stored; both neighbours are it */
    ZORVA_ECURVE_INEXACT = 1, /* the neighbours surround the word */
    ZORVA_ECURVE_OOB = 2      /* the word lies below the first or above the last stored word */
};

/* A new ecurve over a 20-letter alphabet. With suffix_count 0 it is empty and
 * ready for zorva_ecurve_add_prefix; otherwise its arrays are allocated for
 * that many words, for loaders that fill them and the table directly.
 * Null after reporting an error. */
ZORVA_API zorva_ecurve *zorva_ecurve_create(const char *alphabet, size_t suffix_count);

/* Frees the ecurve and everything it owns; null is ignored. */
ZORVA_API void zorva_ecurve_destroy(zorva_ecurve *ecurve);

/* Appends all words with prefix pfx: a list of struct zorva_ecurve_suffixentry
 * in increasing suffix order (not checked), 1 to 65,534 of them. Prefixes are
 * added in strictly increasing order. The list is only read. After a failure
 * the ecurve is only fit for destruction. 0 or -1. */
ZORVA_API int zorva_ecurve_add_prefix(zorva_ecurve *ecurve, zorva_prefix pfx, zorva_list *suffixes);

/* Appends n words at once, sorted by prefix and within one prefix by suffix
 * (the suffix order is not checked), at most 65,534 per prefix, every prefix
 * greater than those added before: the same ecurve as one
 * zorva_ecurve_add_prefix call per prefix, built with up to `threads`
 * threads (at least one; the result does not depend on their number). Nothing is changed
 * when the words are refused; after a failure to grow the arrays the ecurve
 * is only fit for destruction. n 0 adds nothing. 0 or -1. */
ZORVA_API int zorva_ecurve_add_words(zorva_ecurve *ecurve, const struct zorva_ecurve_wordentry *words,
                                     size_t n, int threads);

/* Ends building: fills the table above the last prefix and trims the arrays.
 * Call exactly once, before any lookup. 0 or -1. */
ZORVA_API int zorva_ecurve_finalize(zorva_ecurve *ecurve);

/* Finds the stored words that surround a valid word (prefix below
 * 64,000,000, not checked) and their families; always fills all four outputs
 * and returns one of the three outcomes. It cannot fail. */
ZORVA_API int zorva_ecurve_lookup(const zorva_ecurve *ecurve, const struct zorva_word *word,
                                  struct zorva_word *lower_neighbour, zorva_family *lower_class,
                                  struct zorva_word *upper_neighbour, zorva_family *upper_class);

/* The ecurve's alphabet, owned by the ecurve: query words must be built with
 * it so that they use the ecurve's letter numbering. */
ZORVA_API zorva_alphabet *zorva_ecurve_alphabet(const zorva_ecurve *ecurve);

ZORVA_END_DECLS

#endif
