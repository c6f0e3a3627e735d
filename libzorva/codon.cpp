/*
 * Gives the inline constexpr codon operations C linkage, so that C callers run the same code the
 * lookup tables are built from.
 */
#include "codon.h"

#include "codon_tables.h"

void zorva_codon_append(zorva_codon *codon, zorva_nt nt)
{
    *codon = codon_append(*codon, nt);
}

void zorva_codon_prepend(zorva_codon *codon, zorva_nt nt)
{
    *codon = codon_prepend(*codon, nt);
}

zorva_nt zorva_codon_get_nt(zorva_codon codon, unsigned int pos)
{
    return codon_get_nt(codon, pos);
}

bool zorva_codon_match(zorva_codon codon, zorva_codon mask)
{
    return codon_match(codon, mask);
}
