/*
 * Position-specific substitution distances: for each of the 12 positions of
 * a word suffix, a 20 x 20 table of doubles indexed by the two amino acids
 * that meet there, the first one being the query's.
 *
 * A substitution matrix belongs to whoever created or loaded it and is
 * released with zorva_substmat_destroy. Concurrent reads (get, align) are
 * safe; set needs exclusive use.
 */
#ifndef ZORVA_SUBSTMAT_H
#define ZORVA_SUBSTMAT_H

#include "common.h"
#include "io.h"

#include <stdarg.h>

ZORVA_BEGIN_DECLS

typedef struct zorva_substmat_s zorva_substmat;

/* A matrix of zeros; null after reporting ZORVA_ENOMEM. */
ZORVA_API zorva_substmat *zorva_substmat_create(void);

/* Accepts null. */
ZORVA_API void zorva_substmat_destroy(zorva_substmat *substmat);

/* Nothing is checked: pos is 0 to 11, x and y are 0 to 19. */
ZORVA_API double zorva_substmat_get(const zorva_substmat *substmat, unsigned pos, zorva_amino x,
                                    zorva_amino y);
ZORVA_API void zorva_substmat_set(zorva_substmat *substmat, unsigned pos, zorva_amino x,
                                  zorva_amino y, double dist);

/* Fills dists[0..11] with the distances between the letters of the two
 * suffixes, position 0 pairing their first letters; s1's letter is x. The
 * suffixes must be valid (every 5-bit group 0 to 19). */
ZORVA_API void zorva_substmat_align_suffixes(const zorva_substmat *substmat, zorva_suffix s1,
                                             zorva_suffix s2, double *dists);

/* Loads a matrix file of 4800 values (any shape): 12 blocks of 400, one per
 * position, in which the value for (x, y) stands at offset y * 20 + x. Null
 * after reporting the stream's or matrix's error, or ZORVA_EINVAL for
 * another number of values. */
ZORVA_API zorva_substmat *zorva_substmat_load(zorva_io_type type, const char *fmt, ...)
    ZORVA_PRINTF(2, 3);
ZORVA_API zorva_substmat *zorva_substmat_loadv(zorva_io_type type, const char *fmt, va_list ap)
    ZORVA_PRINTF(2, 0);

ZORVA_END_DECLS

#endif
