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

// Both words of the same 18 letters, moved on by one letter: the forward
// word appends it, the reversed one prepends it. The letter each prefix
// gives up is read off the other word's suffix, where it still is, so the
// step takes no remainder: the forward prefix loses the window's first
// letter (the reversed suffix's last), the reversed prefix its last digit,
// the window's 13th letter, which the forward suffix holds. The same values
// as append and prepend.
constexpr void push(zorva_word &fwd, zorva_word &rev, zorva_amino amino)
{
    constexpr int thirteenth_shift = ZORVA_AMINO_BITS * (ZORVA_WORD_LENGTH - 1 - 2 * ZORVA_PREFIX_LENGTH);
    const auto first = static_cast<zorva_prefix>(rev.suffix & amino_mask);
    const auto seventh = static_cast<zorva_prefix>(fwd.suffix >> suffix_top_shift & amino_mask);
    const auto thirteenth = static_cast<zorva_prefix>(fwd.suffix >> thirteenth_shift & amino_mask);
    fwd.prefix = fwd.prefix * ZORVA_ALPHABET_SIZE - first * ZORVA_PREFIX_COUNT + seventh;
    fwd.suffix = (fwd.suffix << ZORVA_AMINO_BITS & suffix_mask) | static_cast<zorva_suffix>(amino);
    rev.prefix = static_cast<zorva_prefix>(amino) * ZORVA_PREFIX_FIRST_WEIGHT + rev.prefix / ZORVA_ALPHABET_SIZE;
    rev.suffix = rev.suffix >> ZORVA_AMINO_BITS | static_cast<zorva_suffix>(thirteenth) << suffix_top_shift;
}

} // namespace zorva_word_layout

struct zorva_worditer_s {
    const char *sequence;
    // Position of the next character to read; stays on the terminating NUL
    // once reached, so further calls never read past it.
    size_t index;
    const zorva_alphabet *alphabet;
    // The words of the last 18 valid letters read (all amino 0 at first, so
    // that push always finds the two words of one window).
    zorva_word fwd, rev;
};

// Hands the next words of the sequence to put(index, fwd, rev), as
// zorva_worditer_next yields them, until max (at least 1) were put or the
// sequence is exhausted; returns how many were put, fewer than max only at
// the sequence's end. Inlined into the classifier's word loop: a call per
// word costs more than the letter it reads.
template <typename Put> inline size_t zorva_worditer_take(zorva_worditer *iter, size_t max, Put put)
{
    using namespace zorva_word_layout;
    // After a word, one more valid letter completes the next window.
    int n = iter->index == 0 ? 0 : ZORVA_WORD_LENGTH - 1;
    const char *const seq = iter->sequence;
    const zorva_alphabet *const alpha = iter->alphabet;
    size_t i = iter->index, count = 0;
    zorva_word f = iter->fwd, r = iter->rev;
    for (char c; (c = seq[i]) != '\0';) {
        ++i;
        const zorva_amino amino = alphabet_amino(alpha, c);
        if (amino < 0) {
            n = 0;
            continue;
        }
        push(f, r, amino);
        if (++n < ZORVA_WORD_LENGTH)
            continue;
        n = ZORVA_WORD_LENGTH - 1;
        put(i - ZORVA_WORD_LENGTH, f, r);
        if (++count == max)
            break;
    }
    iter->index = i;
    iter->fwd = f;
    iter->rev = r;
    return count;
}
