// Ecurves of many random words for the ecurve benchmarks.
#pragma once

#include "tests/ecurve_testutil.h"

#include <algorithm>
#include <random>
#include <vector>

namespace ecurve_benchutil {

using ecurve_testutil::stored_word;

// About n distinct words spread uniformly over all prefixes, sorted.
inline std::vector<stored_word> random_words(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<zorva_prefix> prefix(0, ZORVA_PREFIX_COUNT - 1);
    std::vector<stored_word> words(n);
    for (stored_word &w : words)
        w = {prefix(rng), ecurve_testutil::random_suffix(rng), static_cast<zorva_family>(rng() % 1000)};
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end(),
                            [](const stored_word &a, const stored_word &b) {
                                return a.prefix == b.prefix && a.suffix == b.suffix;
                            }),
                words.end());
    return words;
}

inline zorva_ecurve_ptr random_ecurve(size_t n, uint64_t seed)
{
    return ecurve_testutil::build(random_words(n, seed));
}

} // namespace ecurve_benchutil
