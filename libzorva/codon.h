/*
 * Nucleotide and codon codes.
 *
 * A nucleotide is a 4-bit mask of the bases it may stand for; a codon packs
 * three of them into 12 bits, the first nucleotide in the highest nibble. An
 * empty nibble marks a position not filled yet. Everything here works on
 * plain values: it owns nothing and is safe to call from any thread.
 */
#ifndef ZORVA_CODON_H
#define ZORVA_CODON_H

#include "common.h"

#include <stdbool.h>

ZORVA_BEGIN_DECLS

/* A nucleotide mask, 1 to 15, or one of the two negative "not a nucleotide" codes. */
typedef int zorva_nt;

enum {
    ZORVA_NT_NOT_IUPAC = -2, /* a letter that is no nucleotide code */
    ZORVA_NT_NOT_CHAR = -1,  /* not a letter at all */
    ZORVA_NT_A = 1,
    ZORVA_NT_C = 2,
    ZORVA_NT_G = 4,
    ZORVA_NT_T = 8,
    ZORVA_NT_U = 8,
    ZORVA_NT_N = 15
};

/* Three nucleotide masks: first in bits 8-11, second in bits 4-7, third in bits 0-3. */
typedef unsigned int zorva_codon;

/* The number of codon values (three 4-bit masks): the size of a table indexed by codon. */
#define ZORVA_CODON_MASKS 4096
/* The number of codons of the four plain bases: the length of a model's codon scores. */
#define ZORVA_CODONS 64

/* Shifts the codon left by one nucleotide: the first drops out, nt becomes the third. */
ZORVA_API void zorva_codon_append(zorva_codon *codon, zorva_nt nt);

/* Shifts the codon right by one nucleotide: the third drops out, nt (0 to 15) becomes the first. */
ZORVA_API void zorva_codon_prepend(zorva_codon *codon, zorva_nt nt);

/* The nucleotide at position 0 (third), 1 (second) or 2 (first); 0 for any other position. */
ZORVA_API zorva_nt zorva_codon_get_nt(zorva_codon codon, unsigned int pos);

/* True when every position of the codon is filled and allows no base outside the mask's. */
ZORVA_API bool zorva_codon_match(zorva_codon codon, zorva_codon mask);

ZORVA_END_DECLS

#endif
