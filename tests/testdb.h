// A small synthetic database and model for running the classification
// programs, built with the library's own ecurve, family map and matrix
// functions.
//
// The substitution distances are +1 for equal and -5 for different amino
// acids. A protein made of family fragments separated by letters outside the
// alphabet therefore scores exactly the length of each fragment for that
// fragment's family (every word is an exact hit), which lets tests predict
// result lines to the last digit, while unrelated sequences score far below
// zero. Codons score 1 each, so an ORF's score is its length.
#pragma once

#include "libzorva/alphabet.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/idmap.h"
#include "libzorva/list.h"
#include "libzorva/matrix.h"
#include "libzorva/word.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testdb {

inline constexpr const char *alphabet = "ACDEFGHIKLMNPQRSTVWY";

// Protein thresholds: a sequence of length r needs a score of e3_slope * r
// (level 3) or e2_slope * r (level 2); longer sequences than the matrix has
// rows use its last row.
inline constexpr double e3_slope = 0.8;
inline constexpr double e2_slope = 0.4;
inline constexpr unsigned long prot_thresh_rows = 500;
// ORF thresholds: level 2 needs an ORF score (= length) of 25, level 1 is
// out of reach.
inline constexpr double orf_thresh_e2 = 25;
inline constexpr double orf_thresh_e1 = 1e9;

// Deterministic on every platform, unlike the standard distributions.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint32_t next()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state_ >> 33);
    }
    size_t below(size_t n) { return next() % n; }

  private:
    uint64_t state_;
};

inline std::string random_text(Rng &rng, size_t len, const std::string &letters)
{
    std::string s;
    for (size_t i = 0; i < len; ++i)
        s += letters[rng.below(letters.size())];
    return s;
}

// A DNA sequence that encodes the protein, synonymous codons chosen at random.
inline std::string reverse_translate(Rng &rng, const std::string &protein)
{
    static const std::map<char, std::vector<const char *>> codons = {
        {'A', {"GCT", "GCC", "GCA", "GCG"}},
        {'C', {"TGT", "TGC"}},
        {'D', {"GAT", "GAC"}},
        {'E', {"GAA", "GAG"}},
        {'F', {"TTT", "TTC"}},
        {'G', {"GGT", "GGC", "GGA", "GGG"}},
        {'H', {"CAT", "CAC"}},
        {'I', {"ATT", "ATC", "ATA"}},
        {'K', {"AAA", "AAG"}},
        {'L', {"TTA", "TTG", "CTT", "CTC", "CTA", "CTG"}},
        {'M', {"ATG"}},
        {'N', {"AAT", "AAC"}},
        {'P', {"CCT", "CCC", "CCA", "CCG"}},
        {'Q', {"CAA", "CAG"}},
        {'R', {"CGT", "CGC", "CGA", "CGG", "AGA", "AGG"}},
        {'S', {"TCT", "TCC", "TCA", "TCG", "AGT", "AGC"}},
        {'T', {"ACT", "ACC", "ACA", "ACG"}},
        {'V', {"GTT", "GTC", "GTA", "GTG"}},
        {'W', {"TGG"}},
        {'Y', {"TAT", "TAC"}}};
    std::string dna;
    for (char aa : protein) {
        const auto &choices = codons.at(aa);
        dna += choices[rng.below(choices.size())];
    }
    return dna;
}

inline std::string reverse_complement(const std::string &dna)
{
    std::string rc(dna.rbegin(), dna.rend());
    for (char &c : rc)
        c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
    return rc;
}

inline void check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error("test database: " + what);
}

// Words of one direction, by prefix; a word seen in two families is dropped.
using word_index = std::map<zorva_prefix, std::map<zorva_suffix, int>>;

inline void store_ecurve(const word_index &words, const std::string &path, zorva_io_type type)
{
    zorva_ecurve *ec = zorva_ecurve_create(alphabet, 0);
    check(ec, "ecurve_create");
    zorva_list *list = zorva_list_create(sizeof(zorva_ecurve_suffixentry));
    for (const auto &[prefix, suffixes] : words) {
        zorva_list_clear(list);
        for (const auto &[suffix, family] : suffixes) {
            if (family < 0)
                continue;
            zorva_ecurve_suffixentry e{};
            e.suffix = suffix;
            e.family = static_cast<zorva_family>(family);
            zorva_list_append(list, &e);
        }
        if (zorva_list_size(list) > 0)
            check(zorva_ecurve_add_prefix(ec, prefix, list) == 0, "add_prefix");
    }
    zorva_list_destroy(list);
    check(zorva_ecurve_finalize(ec) == 0, "finalize");
    check(zorva_ecurve_store(ec, ZORVA_ECURVE_BINARY, type, "%s", path.c_str()) == 0,
          "store " + path);
    zorva_ecurve_destroy(ec);
}

inline void store_matrix(unsigned long rows, unsigned long cols, const std::vector<double> &values,
                         const std::string &path)
{
    zorva_matrix *m = zorva_matrix_create(rows, cols, values.data());
    check(m && zorva_matrix_store(m, ZORVA_IO_STDIO, "%s", path.c_str()) == 0, "store " + path);
    zorva_matrix_destroy(m);
}

using training_set = std::vector<std::pair<int, std::string>>;

// Database directory (which must exist) with family i named names[i]; each
// training sequence is a (family, protein) pair. The forward ecurve holds the
// words of fwd_training, the reverse ecurve the reversed words of
// rev_training. The loader reads the ecurves plain or compressed; plain ones
// load several times faster.
inline void write_database(const std::string &dir, const std::vector<std::string> &names,
                           const training_set &fwd_training, const training_set &rev_training,
                           zorva_io_type ecurve_type)
{
    zorva_alphabet *alpha = zorva_alphabet_create(alphabet);
    check(alpha, "alphabet");
    word_index fwd, rev;
    auto add = [](word_index &index, const zorva_word &w, int family) {
        auto [it, fresh] = index[w.prefix].emplace(w.suffix, family);
        if (!fresh && it->second != family)
            it->second = -1;
    };
    auto add_words = [&](word_index &index, const training_set &training, bool reversed) {
        for (const auto &[family, protein] : training) {
            zorva_worditer *it = zorva_worditer_create(protein.c_str(), alpha);
            size_t pos;
            zorva_word w_fwd, w_rev;
            while (zorva_worditer_next(it, &pos, &w_fwd, &w_rev) == 0)
                add(index, reversed ? w_rev : w_fwd, family);
            zorva_worditer_destroy(it);
        }
    };
    add_words(fwd, fwd_training, false);
    add_words(rev, rev_training, true);
    zorva_alphabet_destroy(alpha);
    store_ecurve(fwd, dir + "/fwd.ecurve", ecurve_type);
    store_ecurve(rev, dir + "/rev.ecurve", ecurve_type);

    zorva_idmap *map = zorva_idmap_create();
    for (const std::string &name : names)
        zorva_idmap_family(map, name.c_str());
    check(zorva_idmap_store(map, ZORVA_IO_GZIP, "%s/idmap", dir.c_str()) == 0, "idmap");
    zorva_idmap_destroy(map);

    std::vector<double> e2, e3;
    for (unsigned long r = 0; r < prot_thresh_rows; ++r) {
        e2.push_back(e2_slope * static_cast<double>(r));
        e3.push_back(e3_slope * static_cast<double>(r));
    }
    store_matrix(prot_thresh_rows, 1, e2, dir + "/prot_thresh_e2");
    store_matrix(prot_thresh_rows, 1, e3, dir + "/prot_thresh_e3");
}

// Both directions from the same training sequences.
inline void write_database(const std::string &dir, const std::vector<std::string> &names,
                           const training_set &training, zorva_io_type ecurve_type)
{
    write_database(dir, names, training, training, ecurve_type);
}

// One training protein per family.
inline void write_database(const std::string &dir, const std::vector<std::string> &names,
                           const std::vector<std::string> &proteins, zorva_io_type ecurve_type)
{
    training_set training;
    for (size_t f = 0; f < proteins.size(); ++f)
        training.emplace_back(static_cast<int>(f), proteins[f]);
    write_database(dir, names, training, ecurve_type);
}

// Model directory (which must exist).
inline void write_model(const std::string &dir)
{
    FILE *f = std::fopen((dir + "/alphabet").c_str(), "w");
    check(f, "alphabet file");
    std::fprintf(f, "%s\n", alphabet);
    std::fclose(f);

    std::vector<double> substmat;
    for (int pos = 0; pos < 12; ++pos)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                substmat.push_back(x == y ? 1.0 : -5.0);
    store_matrix(12, 400, substmat, dir + "/substmat");
    store_matrix(64, 1, std::vector<double>(64, 1.0), dir + "/codon_scores");
    const unsigned long gc_rows = 101, length_cols = 400;
    store_matrix(gc_rows, length_cols, std::vector<double>(gc_rows * length_cols, orf_thresh_e1),
                 dir + "/orf_thresh_e1");
    store_matrix(gc_rows, length_cols, std::vector<double>(gc_rows * length_cols, orf_thresh_e2),
                 dir + "/orf_thresh_e2");
    store_matrix(20, 1, std::vector<double>(20, 0.05), dir + "/aa_probs");
}

} // namespace testdb
