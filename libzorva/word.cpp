/*
 * Converts words between text and their packed form, compares them, and steps through a sequence's
 * windows. Letter shifts and the window search are done by the inline functions of
 * word_internal.h, which the functions here wrap for callers outside the library.
 */
#include "word.h"
#include "word_internal.h"

#include "alphabet_internal.h"
#include "error.h"

#include <new>

using namespace zorva_word_layout;

int zorva_word_from_string(zorva_word *word, const char *str, const zorva_alphabet *alpha)
{
    int n = 0;
    for (; n < ZORVA_WORD_LENGTH && str[n] != '\0'; ++n) {
        const zorva_amino amino = alphabet_amino(alpha, str[n]);
        if (amino < 0)
            return zorva_errorf(ZORVA_EINVAL, "invalid amino acid '%c'", str[n]);
        // Whatever the word held before is shifted out by the 18 appends, so it needs no clearing
        // first.
        append(*word, amino);
    }
    if (n < ZORVA_WORD_LENGTH)
        return zorva_errorf(ZORVA_EINVAL, "string too short (%d chars instead of %d)", n,
                            ZORVA_WORD_LENGTH);
    return 0;
}

int zorva_word_to_string(char *str, const zorva_word *word, const zorva_alphabet *alpha)
{
    // Digits come off the low end, so the letters are filled in from right to left.
    zorva_prefix prefix = word->prefix;
    for (int i = ZORVA_PREFIX_LENGTH - 1; i >= 0; --i) {
        str[i] = alpha->str[prefix % ZORVA_ALPHABET_SIZE];
        prefix /= ZORVA_ALPHABET_SIZE;
    }
    zorva_suffix suffix = word->suffix;
    for (int i = ZORVA_WORD_LENGTH - 1; i >= ZORVA_PREFIX_LENGTH; --i) {
        const zorva_suffix amino = suffix & amino_mask;
        // Five bits can hold up to 31, but the alphabet has 20 letters. On this return str is
        // partly filled and has no NUL.
        if (amino >= ZORVA_ALPHABET_SIZE)
            return zorva_errorf(ZORVA_EINVAL, "invalid word");
        str[i] = alpha->str[amino];
        suffix >>= ZORVA_AMINO_BITS;
    }
    str[ZORVA_WORD_LENGTH] = '\0';
    return 0;
}

void zorva_word_append(zorva_word *word, zorva_amino amino)
{
    append(*word, amino);
}

void zorva_word_prepend(zorva_word *word, zorva_amino amino)
{
    prepend(*word, amino);
}

bool zorva_word_startswith(const zorva_word *word, zorva_amino amino)
{
    // A prefix of 6400005 divided by 3200000 gives 2, the first letter's number.
    return word->prefix / ZORVA_PREFIX_FIRST_WEIGHT == static_cast<zorva_prefix>(amino);
}

int zorva_word_cmp(const zorva_word *w1, const zorva_word *w2)
{
    if (w1->prefix != w2->prefix)
        return w1->prefix < w2->prefix ? -1 : 1;
    if (w1->suffix != w2->suffix)
        return w1->suffix < w2->suffix ? -1 : 1;
    return 0;
}

zorva_worditer *zorva_worditer_create(const char *seq, const zorva_alphabet *alpha)
{
    // Index 0 makes zorva_worditer_take ask for 18 letters before the first word; later calls need
    // one more.
    auto *iter = new (std::nothrow) zorva_worditer{seq, 0, alpha, {}, {}};
    if (!iter)
        zorva_error(ZORVA_ENOMEM);
    return iter;
}

int zorva_worditer_next(zorva_worditer *iter, size_t *index, zorva_word *fwd, zorva_word *rev)
{
    const size_t put = zorva_worditer_take(iter, 1, [&](size_t i, const zorva_word &f, const zorva_word &r) {
        *index = i;
        *fwd = f;
        *rev = r;
    });
    return put == 1 ? 0 : 1;
}

void zorva_worditer_destroy(zorva_worditer *iter)
{
    delete iter;
}
