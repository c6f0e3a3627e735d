/*
 * The amino-acid alphabet: 20 letters numbered 0 to 19 by their position.
 *
 * An alphabet is created once, never changes and is released by its creator
 * with zorva_alphabet_destroy. Being immutable, it may be shared by any number
 * of threads without locking.
 */
#ifndef ZORVA_ALPHABET_H
#define ZORVA_ALPHABET_H

#include "common.h"

/* Number of letters in an alphabet; amino acid numbers run from 0 to 19. */
#define ZORVA_ALPHABET_SIZE 20

ZORVA_BEGIN_DECLS

typedef struct zorva_alphabet_s zorva_alphabet;

/* Builds an alphabet from exactly 20 distinct letters (either case; the
 * string is kept as given, only upper-case letters map to numbers). Null after
 * reporting ZORVA_ENOMEM or ZORVA_EINVAL. */
ZORVA_API zorva_alphabet *zorva_alphabet_create(const char *s);

/* Frees the alphabet; null is accepted. */
ZORVA_API void zorva_alphabet_destroy(zorva_alphabet *alpha);

/* The number of character c (taken modulo 256), or -1 when it is not an
 * upper-case letter of the alphabet. */
ZORVA_API zorva_amino zorva_alphabet_char_to_amino(const zorva_alphabet *alpha, int c);

/* The letter of amino acid number amino as given at creation, or -1 when
 * amino is not 0 to 19. */
ZORVA_API int zorva_alphabet_amino_to_char(const zorva_alphabet *alpha, zorva_amino amino);

/* The 20 letters as given at creation, NUL-terminated; owned by the alphabet. */
ZORVA_API const char *zorva_alphabet_str(const zorva_alphabet *alpha);

ZORVA_END_DECLS

#endif
