// Layout of an alphabet, shared by the library units that translate letters
// on their hot paths (one table read per character, no call).
#pragma once

#include "alphabet.h"

struct zorva_alphabet_s {
    // The letters as given at creation, NUL-terminated.
    char str[ZORVA_ALPHABET_SIZE + 1];
    // Amino number of each character code, -1 for characters outside the
    // alphabet; only upper-case letters are entered.
    zorva_amino aminos[256];
};

inline zorva_amino alphabet_amino(const zorva_alphabet *alpha, int c)
{
    return alpha->aminos[static_cast<unsigned char>(c)];
}
