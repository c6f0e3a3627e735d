/*
 * Translates between letters and amino acid numbers with two tables held in one object: the string
 * as given, indexed by number, and an array of numbers indexed by character code. Creation checks
 * the string while it fills both, and hands the object out only when every letter has passed. The
 * lookups then just read the tables.
 */
#include "alphabet.h"

#include "alphabet_internal.h"
#include "error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Plain ASCII rules, whatever the locale: only a to z change.
constexpr int ascii_upper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

constexpr bool is_ascii_upper(int c)
{
    return c >= 'A' && c <= 'Z';
}

} // namespace

zorva_alphabet *zorva_alphabet_create(const char *s)
{
    std::unique_ptr<zorva_alphabet> alpha(new (std::nothrow) zorva_alphabet);
    if (!alpha) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    const size_t len = std::strlen(s);
    if (len != ZORVA_ALPHABET_SIZE) {
        zorva_errorf(ZORVA_EINVAL, "string too short: %lu characters instead of %d",
                     static_cast<unsigned long>(len), ZORVA_ALPHABET_SIZE);
        return nullptr;
    }
    // The length check above makes this copy of 21 bytes, terminator included, fit both strings.
    std::memcpy(alpha->str, s, ZORVA_ALPHABET_SIZE + 1);
    // -1 marks a code outside the alphabet for lookups, and during the loop below a letter not yet
    // seen.
    std::fill(std::begin(alpha->aminos), std::end(alpha->aminos), -1);
    for (int i = 0; i < ZORVA_ALPHABET_SIZE; ++i) {
        // Folding comes before the duplicate test, so "a" and "A" in one string clash. An alphabet
        // given in lower case still maps only 'A' to a number, while the way back returns 'a'.
        const int c = ascii_upper(static_cast<unsigned char>(s[i]));
        if (!is_ascii_upper(c)) {
            zorva_errorf(ZORVA_EINVAL, "invalid character '%c'", c);
            return nullptr;
        }
        if (alpha->aminos[c] != -1) {
            zorva_errorf(ZORVA_EINVAL, "duplicate character '%c'", c);
            return nullptr;
        }
        alpha->aminos[c] = i;
    }
    // Until here the unique_ptr owns the object, so the error returns above free it; now the
    // caller does.
    return alpha.release();
}

void zorva_alphabet_destroy(zorva_alphabet *alpha)
{
    delete alpha;
}

zorva_amino zorva_alphabet_char_to_amino(const zorva_alphabet *alpha, int c)
{
    return alphabet_amino(alpha, c);
}

int zorva_alphabet_amino_to_char(const zorva_alphabet *alpha, zorva_amino amino)
{
    if (amino < 0 || amino >= ZORVA_ALPHABET_SIZE)
        return -1;
    return static_cast<unsigned char>(alpha->str[amino]);
}

const char *zorva_alphabet_str(const zorva_alphabet *alpha)
{
    return alpha->str;
}
