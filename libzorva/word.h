/*
 * Words: 18 consecutive amino acids packed as a 6-letter prefix (a base-20
 * number) and a 12-letter suffix (5 bits per letter), and the word iterator
 * that yields every window of 18 valid letters of a sequence.
 *
 * Words are plain values owned by the caller. A word iterator borrows its
 * sequence and alphabet (both must outlive it), is used by one thread at a
 * time and is released with zorva_worditer_destroy.
 */
#ifndef ZORVA_WORD_H
#define ZORVA_WORD_H

#include "alphabet.h"
#include "common.h"

#include <stdbool.h>

#define ZORVA_WORD_LENGTH 18
#define ZORVA_PREFIX_LENGTH 6
#define ZORVA_SUFFIX_LENGTH 12
#define ZORVA_AMINO_BITS 5
/* Number of distinct prefixes, 20 to the 6th. */
#define ZORVA_PREFIX_COUNT 64000000u
/* Weight of a prefix's first letter, 20 to the 5th. */
#define ZORVA_PREFIX_FIRST_WEIGHT 3200000u

ZORVA_BEGIN_DECLS

/* Ordering words by (prefix, suffix) as unsigned numbers orders them letter
 * by letter in alphabet order. */
struct zorva_word {
    zorva_prefix prefix;
    zorva_suffix suffix;
};

typedef struct zorva_worditer_s zorva_worditer;

/* Builds the word of the first 18 letters of str (further characters are
 * ignored). 0, or -1 after reporting ZORVA_EINVAL (word then partly updated). */
ZORVA_API int zorva_word_from_string(struct zorva_word *word, const char *str,
                                     const zorva_alphabet *alpha);

/* Writes the 18 letters and a NUL into str (room for 19 characters). 0, or -1
 * after reporting ZORVA_EINVAL for a suffix letter above 19. */
ZORVA_API int zorva_word_to_string(char *str, const struct zorva_word *word,
                                   const zorva_alphabet *alpha);

/* The following take valid words and amino acids 0 to 19 and check nothing. */

/* Shifts the word one letter left: the first letter falls out, amino becomes
 * the last. */
ZORVA_API void zorva_word_append(struct zorva_word *word, zorva_amino amino);

/* Shifts the word one letter right: the last letter falls out, amino becomes
 * the first. */
ZORVA_API void zorva_word_prepend(struct zorva_word *word, zorva_amino amino);

/* Whether the word's first letter is amino. */
ZORVA_API bool zorva_word_startswith(const struct zorva_word *word, zorva_amino amino);

/* -1, 0 or 1 as w1 orders before, equal to or after w2. */
ZORVA_API int zorva_word_cmp(const struct zorva_word *w1, const struct zorva_word *w2);

/* An iterator over the NUL-terminated sequence seq. Null after reporting
 * ZORVA_ENOMEM. */
ZORVA_API zorva_worditer *zorva_worditer_create(const char *seq, const zorva_alphabet *alpha);

/* Yields the next window of 18 consecutive valid letters: its position in the
 * text, its word and the same letters read backwards. 0 when a word was
 * produced, 1 when the sequence is exhausted (outputs untouched). Never
 * fails. */
ZORVA_API int zorva_worditer_next(zorva_worditer *iter, size_t *index, struct zorva_word *fwd,
                                  struct zorva_word *rev);

/* Frees the iterator; null is accepted. */
ZORVA_API void zorva_worditer_destroy(zorva_worditer *iter);

ZORVA_END_DECLS

#endif
