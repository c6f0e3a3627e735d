/*
 * The nucleotide and codon lookup tables, built by the compiler from their
 * rules, and the inline codon operations they are built from.
 *
 * Internal to the library (C++ only, not installed). The tables are constant
 * and may be read from any thread.
 */
#ifndef ZORVA_CODON_TABLES_H
#define ZORVA_CODON_TABLES_H

#include "codon.h"

#include <array>
#include <string_view>

constexpr zorva_codon codon_append(zorva_codon codon, zorva_nt nt)
{
    return ((codon << 4) | static_cast<zorva_codon>(nt)) & 0xFFFu;
}

constexpr zorva_codon codon_prepend(zorva_codon codon, zorva_nt nt)
{
    return (static_cast<zorva_codon>(nt) << 8) | (codon >> 4);
}

constexpr zorva_nt codon_get_nt(zorva_codon codon, unsigned int pos)
{
    return pos < 3 ? static_cast<zorva_nt>((codon >> (4 * pos)) & 0xFu) : 0;
}

constexpr bool codon_match(zorva_codon codon, zorva_codon mask)
{
    for (unsigned int pos = 0; pos < 3; pos++) {
        const zorva_nt nt = codon_get_nt(codon, pos);
        if (nt == 0 || (nt & ~codon_get_nt(mask, pos)) != 0)
            return false;
    }
    return true;
}

namespace codon_rules {

// The standard genetic code, '*' for stop, indexed 16 * first + 4 * second +
// third with the bases in the order T, C, A, G.
constexpr std::string_view standard_code =
    "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";

// Position of a single-base mask in the order T, C, A, G.
constexpr int tcag_index(zorva_nt base)
{
    switch (base) {
    case ZORVA_NT_T: return 0;
    case ZORVA_NT_C: return 1;
    case ZORVA_NT_A: return 2;
    default: return 3; // G
    }
}

// Complement of one nucleotide mask: A and T swap, C and G swap.
constexpr zorva_nt nt_complement(zorva_nt nt)
{
    return ((nt & ZORVA_NT_A) << 3) | ((nt & ZORVA_NT_T) >> 3) | ((nt & ZORVA_NT_C) << 1) |
           ((nt & ZORVA_NT_G) >> 1);
}

// The one amino acid (or '*') that every concrete codon covered by the masks
// codes for; 0 when a position is empty or the expansions disagree.
constexpr char consensus(zorva_codon codon)
{
    const zorva_nt first = codon_get_nt(codon, 2), second = codon_get_nt(codon, 1),
                   third = codon_get_nt(codon, 0);
    char common = 0;
    for (zorva_nt b1 = 1; b1 <= 8; b1 <<= 1) {
        for (zorva_nt b2 = 1; b2 <= 8; b2 <<= 1) {
            for (zorva_nt b3 = 1; b3 <= 8; b3 <<= 1) {
                if (!(first & b1) || !(second & b2) || !(third & b3))
                    continue;
                const char aa = standard_code[16 * tcag_index(b1) + 4 * tcag_index(b2) + tcag_index(b3)];
                if (common != 0 && common != aa)
                    return 0;
                common = aa;
            }
        }
    }
    return common;
}

constexpr std::array<int, 256> make_char_to_nt()
{
    std::array<int, 256> table{};
    for (int &entry : table)
        entry = ZORVA_NT_NOT_CHAR;
    constexpr std::string_view iupac = "ACGTURYSWKMBDHVN";
    constexpr int masks[] = {1, 2, 4, 8, 8, 5, 10, 6, 9, 12, 3, 14, 13, 11, 7, 15};
    for (std::size_t i = 0; i < iupac.size(); i++) {
        table[static_cast<unsigned char>(iupac[i])] = masks[i];
        table[static_cast<unsigned char>(iupac[i] - 'A' + 'a')] = masks[i];
    }
    for (char letter : std::string_view("EFIJLOPQXZ")) {
        table[static_cast<unsigned char>(letter)] = ZORVA_NT_NOT_IUPAC;
        table[static_cast<unsigned char>(letter - 'A' + 'a')] = ZORVA_NT_NOT_IUPAC;
    }
    return table;
}

constexpr std::array<int, ZORVA_CODON_MASKS> make_codon_complement()
{
    std::array<int, ZORVA_CODON_MASKS> table{};
    for (zorva_codon c = 0; c < ZORVA_CODON_MASKS; c++) {
        table[c] = static_cast<int>((nt_complement(codon_get_nt(c, 0)) << 8) |
                                    (nt_complement(codon_get_nt(c, 1)) << 4) |
                                    nt_complement(codon_get_nt(c, 2)));
    }
    return table;
}

constexpr std::array<int, ZORVA_CODON_MASKS> make_codon_is_stop()
{
    std::array<int, ZORVA_CODON_MASKS> table{};
    for (zorva_codon c = 0; c < ZORVA_CODON_MASKS; c++)
        table[c] = consensus(c) == '*';
    return table;
}

constexpr std::array<int, ZORVA_CODON_MASKS> make_codon_to_char()
{
    std::array<int, ZORVA_CODON_MASKS> table{};
    for (zorva_codon c = 0; c < ZORVA_CODON_MASKS; c++) {
        const char aa = consensus(c);
        table[c] = aa == 0 || aa == '*' ? 'X' : aa;
    }
    return table;
}

} // namespace codon_rules

// Nucleotide mask of a character's byte value, or ZORVA_NT_NOT_IUPAC / ZORVA_NT_NOT_CHAR.
inline constexpr std::array<int, 256> char_to_nt = codon_rules::make_char_to_nt();
// Reverse complement of a codon; empty positions stay empty.
inline constexpr std::array<int, ZORVA_CODON_MASKS> codon_complement = codon_rules::make_codon_complement();
// 1 when every codon the masks allow is a stop codon.
inline constexpr std::array<int, ZORVA_CODON_MASKS> codon_is_stop = codon_rules::make_codon_is_stop();
// The amino acid every codon the masks allow codes for, else 'X'.
inline constexpr std::array<int, ZORVA_CODON_MASKS> codon_to_char = codon_rules::make_codon_to_char();

#endif
