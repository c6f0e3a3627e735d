#include "word.h"

#include "alphabet_internal.h"
#include "error.h"

#include <new>

namespace {

constexpr zorva_suffix amino_mask = (zorva_suffix{1} << ZORVA_AMINO_BITS) - 1;
constexpr zorva_suffix suffix_mask = (zorva_suffix{1} << (ZORVA_AMINO_BITS * ZORVA_SUFFIX_LENGTH)) - 1;
// Shift of the suffix's first letter (the word's 7th).
constexpr int suffix_top_shift = ZORVA_AMINO_BITS * (ZORVA_SUFFIX_LENGTH - 1);

constexpr void append(zorva_word &w, zorva_amino amino)
{
    w.prefix = w.prefix * ZORVA_ALPHABET_SIZE % ZORVA_PREFIX_COUNT +
               static_cast<zorva_prefix>(w.suffix >> suffix_top_shift & amino_mask);
    w.suffix = (w.suffix << ZORVA_AMINO_BITS & suffix_mask) | static_cast<zorva_suffix>(amino);
}

constexpr void prepend(zorva_word &w, zorva_amino amino)
{
    const zorva_prefix last = w.prefix % ZORVA_ALPHABET_SIZE;
    w.prefix = static_cast<zorva_prefix>(amino) * ZORVA_PREFIX_FIRST_WEIGHT + w.prefix / ZORVA_ALPHABET_SIZE;
    w.suffix = w.suffix >> ZORVA_AMINO_BITS | static_cast<zorva_suffix>(last) << suffix_top_shift;
}

} // namespace

struct zorva_worditer_s {
    const char *sequence;
    // Position of the next character to read; stays on the terminating NUL
    // once reached, so further calls never read past it.
    size_t index;
    const zorva_alphabet *alphabet;
    zorva_word fwd, rev;
};

int zorva_word_from_string(zorva_word *word, const char *str, const zorva_alphabet *alpha)
{
    int n = 0;
    for (; n < ZORVA_WORD_LENGTH && str[n] != '\0'; ++n) {
        const zorva_amino amino = alphabet_amino(alpha, str[n]);
        if (amino < 0)
            return zorva_errorf(ZORVA_EINVAL, "invalid amino acid '%c'", str[n]);
        append(*word, amino);
    }
    if (n < ZORVA_WORD_LENGTH)
        return zorva_errorf(ZORVA_EINVAL, "string too short (%d chars instead of %d)", n,
                            ZORVA_WORD_LENGTH);
    return 0;
}

int zorva_word_to_string(char *str, const zorva_word *word, const zorva_alphabet *alpha)
{
    zorva_prefix prefix = word->prefix;
    for (int i = ZORVA_PREFIX_LENGTH - 1; i >= 0; --i) {
        str[i] = alpha->str[prefix % ZORVA_ALPHABET_SIZE];
        prefix /= ZORVA_ALPHABET_SIZE;
    }
    zorva_suffix suffix = word->suffix;
    for (int i = ZORVA_WORD_LENGTH - 1; i >= ZORVA_PREFIX_LENGTH; --i) {
        const zorva_suffix amino = suffix & amino_mask;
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
    auto *iter = new (std::nothrow) zorva_worditer{seq, 0, alpha, {}, {}};
    if (!iter)
        zorva_error(ZORVA_ENOMEM);
    return iter;
}

int zorva_worditer_next(zorva_worditer *iter, size_t *index, zorva_word *fwd, zorva_word *rev)
{
    // After a word, one more valid letter completes the next window.
    int n = iter->index == 0 ? 0 : ZORVA_WORD_LENGTH - 1;
    const char *const seq = iter->sequence;
    size_t i = iter->index;
    zorva_word f = iter->fwd, r = iter->rev;
    for (;;) {
        const char c = seq[i];
        if (c == '\0') {
            iter->index = i;
            iter->fwd = f;
            iter->rev = r;
            return 1;
        }
        ++i;
        const zorva_amino amino = alphabet_amino(iter->alphabet, c);
        if (amino < 0) {
            n = 0;
            continue;
        }
        append(f, amino);
        prepend(r, amino);
        if (++n == ZORVA_WORD_LENGTH)
            break;
    }
    iter->index = i;
    iter->fwd = f;
    iter->rev = r;
    *index = i - ZORVA_WORD_LENGTH;
    *fwd = f;
    *rev = r;
    return 0;
}

void zorva_worditer_destroy(zorva_worditer *iter)
{
    delete iter;
}
