// Small hand-made databases for the classifier tests: ecurves holding a few
// words given as text, and a substitution matrix whose distances are easy to
// add up by hand.
#pragma once

#include "libzorva/ecurve.h"
#include "libzorva/list.h"
#include "libzorva/owner_internal.h"
#include "libzorva/protclass.h"
#include "libzorva/substmat.h"
#include "libzorva/word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

inline constexpr const char *letters = "ACDEFGHIKLMNPQRSTVWY";

using ecurve_ptr = owner<zorva_ecurve, zorva_ecurve_destroy>;
using substmat_ptr = owner<zorva_substmat, zorva_substmat_destroy>;
using protclass_ptr = owner<zorva_protclass, zorva_protclass_destroy>;
using list_ptr = owner<zorva_list, zorva_list_destroy>;

inline zorva_word word_of(const std::string &text)
{
    owner<zorva_alphabet, zorva_alphabet_destroy> alpha(zorva_alphabet_create(letters));
    zorva_word w{};
    EXPECT_EQ(zorva_word_from_string(&w, text.c_str(), alpha.get()), 0) << text;
    return w;
}

inline std::string reversed(std::string s)
{
    std::reverse(s.begin(), s.end());
    return s;
}

// An ecurve holding the given 18-letter words with their families (in any
// order; no word twice). With no words it is the empty, finalised ecurve.
inline ecurve_ptr make_ecurve(const std::vector<std::pair<std::string, zorva_family>> &words)
{
    std::map<zorva_prefix, std::vector<zorva_ecurve_suffixentry>> by_prefix;
    for (const auto &[text, family] : words) {
        zorva_word w = word_of(text);
        by_prefix[w.prefix].push_back({w.suffix, family});
    }
    ecurve_ptr e(zorva_ecurve_create(letters, 0));
    EXPECT_TRUE(e);
    list_ptr list(zorva_list_create(sizeof(zorva_ecurve_suffixentry)));
    for (auto &[prefix, entries] : by_prefix) {
        std::sort(entries.begin(), entries.end(),
                  [](const auto &a, const auto &b) { return a.suffix < b.suffix; });
        zorva_list_clear(list.get());
        for (const auto &entry : entries)
            zorva_list_append(list.get(), &entry);
        EXPECT_EQ(zorva_ecurve_add_prefix(e.get(), prefix, list.get()), 0);
    }
    EXPECT_EQ(zorva_ecurve_finalize(e.get()), 0);
    return e;
}

// Distance at suffix position k: k + 1 where the letters agree, -1 elsewhere.
// All sums are small integers, exact in any order.
inline double match_value(unsigned k) { return k + 1.0; }
inline constexpr double mismatch_value = -1.0;

inline substmat_ptr make_substmat()
{
    substmat_ptr m(zorva_substmat_create());
    EXPECT_TRUE(m);
    for (unsigned k = 0; k < ZORVA_SUFFIX_LENGTH; k++)
        for (zorva_amino x = 0; x < 20; x++)
            for (zorva_amino y = 0; y < 20; y++)
                zorva_substmat_set(m.get(), k, x, y, x == y ? match_value(k) : mismatch_value);
    return m;
}

// The sum of all match values: the score of one exact hit.
inline constexpr double full_match = 78.0;

} // namespace fixtures
