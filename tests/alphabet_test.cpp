/*
 * Checks that an alphabet is built only from 20 distinct letters and translates between characters
 * and positions in both directions. Refused strings must give a null pointer together with an
 * error code, message and location; accepted ones are tested over the full range of character
 * codes and just outside the range of positions. The owner type destroys each alphabet at the end
 * of its scope.
 */
#include "libzorva/alphabet.h"
#include "libzorva/error.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char *kLetters = "ACDEFGHIKLMNPQRSTVWY";

using Alphabet = owner<zorva_alphabet, zorva_alphabet_destroy>;

// Letters are compared without regard to case, so an 'a' after an 'A' is a duplicate, and the
// message names it in upper case.
TEST(Alphabet, RefusesBadStringsWithTheFirstFault)
{
    const struct {
        const char *letters;
        const char *message;
    } cases[] = {
        {"ACDEFGHIKLMNPQRSTVW", "string too short: 19 characters instead of 20"},
        {"ACDEFGHIKLMNPQRSTVWYX", "string too short: 21 characters instead of 20"},
        {"", "string too short: 0 characters instead of 20"},
        // The length is checked before the letters.
        {"AA", "string too short: 2 characters instead of 20"},
        {"ACDEFGHIKLMNPQRSTVWa", "duplicate character 'A'"},
        {"aCDEFGHIKLMNPQRSTVWA", "duplicate character 'A'"},
        {"ACDEFGHIKLMNPQRSTVW1", "invalid character '1'"},
        {"AC*EFGHIKLMNPQRSTVWY", "invalid character '*'"},
        // The first fault in string order wins.
        {"ACCEFGHIKLMNPQRSTVW*", "duplicate character 'C'"},
        {"AC EFGHIKLMNPQRSTVWA", "invalid character ' '"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        // Cleared for each case, so that an error left by the one before cannot satisfy the check
        // below.
        zorva_errno = ZORVA_SUCCESS;
        Alphabet alpha(zorva_alphabet_create(c.letters));
        EXPECT_EQ(alpha, nullptr);
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_STREQ(zorva_errmsg, c.message);
        EXPECT_NE(std::strstr(zorva_errloc, "zorva_alphabet_create()"), nullptr) << zorva_errloc;
    }
}

// Every character code, also given as a negative (signed char) value, maps to
// its position in the string or to -1.
TEST(Alphabet, MapsEveryCharacterCode)
{
    for (const char *letters : {kLetters, "YWVTSRQPNMLKIHGFEDCA"}) {
        SCOPED_TRACE(letters);
        Alphabet alpha(zorva_alphabet_create(letters));
        ASSERT_NE(alpha, nullptr) << zorva_errmsg;
        EXPECT_STREQ(zorva_alphabet_str(alpha.get()), letters);
        for (int c = 0; c < 256; ++c) {
            // Given code 0, strchr would find the string's terminator and yield position 20, so
            // that code is handled apart.
            const char *found = c == 0 ? nullptr : std::strchr(letters, c);
            const int expected = found ? static_cast<int>(found - letters) : -1;
            EXPECT_EQ(zorva_alphabet_char_to_amino(alpha.get(), c), expected) << "code " << c;
            // Shifting by 256 gives the negative form of a code: 'A' is 65 and also -191, and both
            // must map alike.
            EXPECT_EQ(zorva_alphabet_char_to_amino(alpha.get(), c - 256), expected) << "code " << c;
        }
        for (int a = 0; a < ZORVA_ALPHABET_SIZE; ++a)
            EXPECT_EQ(zorva_alphabet_amino_to_char(alpha.get(), a), letters[a]);
        EXPECT_EQ(zorva_alphabet_amino_to_char(alpha.get(), -1), -1);
        EXPECT_EQ(zorva_alphabet_amino_to_char(alpha.get(), ZORVA_ALPHABET_SIZE), -1);
    }
}

// The string keeps its spelling but lookup takes upper case only. Position 1 therefore gives 'c',
// which itself maps to -1, while 'C' maps to 1.
TEST(Alphabet, LowerCaseStringMapsOnlyUpperCaseLetters)
{
    Alphabet alpha(zorva_alphabet_create("acdefghiklmnpqrstvwY"));
    ASSERT_NE(alpha, nullptr) << zorva_errmsg;
    EXPECT_STREQ(zorva_alphabet_str(alpha.get()), "acdefghiklmnpqrstvwY");
    EXPECT_EQ(zorva_alphabet_char_to_amino(alpha.get(), 'C'), 1);
    EXPECT_EQ(zorva_alphabet_char_to_amino(alpha.get(), 'c'), -1);
    EXPECT_EQ(zorva_alphabet_char_to_amino(alpha.get(), 'Y'), 19);
    EXPECT_EQ(zorva_alphabet_char_to_amino(alpha.get(), 'y'), -1);
    EXPECT_EQ(zorva_alphabet_amino_to_char(alpha.get(), 1), 'c');
    EXPECT_EQ(zorva_alphabet_amino_to_char(alpha.get(), 19), 'Y');
}

} // namespace
