// The word iterator's layout and its step, for the classifier's word loop:
// a call per word costs more than the letter it reads. Not installed.
#pragma once

#include "alphabet_internal.h"
#include "word.h"

#include <cstddef>

namespace zorva_word_layout {

inline constexpr zorva_suffix amino_mask = (zorva_suffix{1} << ZORVA_AMINO_BITS) - 1;
inline constexpr zorva_suffix suffix_mask = (zorva_suffix{1} << (ZORVA_AMINO_BITS * ZORVA_SUFFIX_LENGTH)) - 1;
// Shift of the suffix's first letter (the word's 7th).
inline constexpr int suffix_top_shift = ZORVA_AMINO_BITS * (ZORVA_SUFFIX_LENGTH - 1);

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

} // namespace zorva_word_layout

struct zorva_worditer_s {
    const char *sequence;
    // Position of the next character to read; stays on the terminating NUL
    // once reached, so further calls never read past it.
    size_t index;
    const zorva_alphabet *alphabet;
    zorva_word fwd, rev;
};

// zorva_worditer_next, inlined.
inline int zorva_worditer_step(zorva_worditer *iter, size_t *index, zorva_word *fwd, zorva_word *rev)
{
    using namespace zorva_word_layout;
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
