// A model directory and family-labelled training data for the database
// builder's tests.
//
// Each family's proteins use only its own letters, so that no word is shared
// between families and every word of a family sorts next to words of the
// same family (its first letter alone picks the family): all words of the
// training set survive the builder's filters, which makes what is stored
// predictable.
#pragma once

#include "testdb.h"
#include "testutil.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace makedb_test {

using testdb::alphabet;
using testdb::random_text;
using testdb::Rng;

inline std::string matrix_text(const std::vector<double> &values)
{
    std::string s = "[";
    s += std::to_string(values.size()) + ", 1]\n";
    char buf[64];
    for (double v : values) {
        std::snprintf(buf, sizeof buf, "%.6f\n", v);
        s += buf;
    }
    return s;
}

// A model whose substitution score is `same` for equal and `other` for
// different amino acids at every position, with uniform letter frequencies
// and ORF thresholds of 0.
inline void write_model(const std::string &dir, double same = 1.0, double other = -1.0)
{
    testutil::fs::create_directories(dir);
    testutil::write_file(dir + "/alphabet", std::string(alphabet) + "\n");
    std::vector<double> subst;
    for (int pos = 0; pos < 12; ++pos)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                subst.push_back(x == y ? same : other);
    testutil::write_file(dir + "/substmat", matrix_text(subst));
    testutil::write_file(dir + "/codon_scores", matrix_text(std::vector<double>(64, 1.0)));
    testutil::write_file(dir + "/aa_probs", matrix_text(std::vector<double>(20, 0.05)));
    // The classification programs load ORF thresholds even for proteins.
    for (const char *name : {"/orf_thresh_e1", "/orf_thresh_e2"})
        testutil::write_file(dir + name, matrix_text({0.0}));
}

struct TrainingSequence {
    std::string family;
    std::string data;
};

// Families "fam0", "fam1", ... with disjoint letter sets (four letters each,
// at most five families), `per_family` sequences of `length` letters each,
// interleaved in the file.
inline std::vector<TrainingSequence> family_sequences(int families, int per_family, size_t length,
                                                      uint64_t seed = 1)
{
    Rng rng(seed);
    std::vector<TrainingSequence> out;
    for (int i = 0; i < per_family; ++i)
        for (int f = 0; f < families; ++f)
            out.push_back({"fam" + std::to_string(f),
                           random_text(rng, length, std::string(alphabet).substr(4 * f, 4))});
    return out;
}

inline std::string fasta(const std::vector<TrainingSequence> &seqs)
{
    std::string s;
    int n = 0;
    for (const auto &seq : seqs)
        s += ">" + seq.family + " training_" + std::to_string(++n) + " description\n" + seq.data + "\n";
    return s;
}

// A family "lone" of one protein of `length` letters and a family "crowd"
// that holds, for each of its windows, the window with its last letter
// raised by one and by two (the neighbours in the forward ecurve) and with
// its first letter raised by one and by two (in the reverse ecurve). Every
// lone word thus sorts right before two crowd words, so the neighbour filter
// keeps none of them. The lone protein is the first sequence.
inline std::vector<TrainingSequence> lone_protein_in_a_crowd(size_t length, uint64_t seed = 3)
{
    const std::string letters = alphabet;
    Rng rng(seed);
    // Letters below the last two, so that both raised letters exist.
    const std::string lone = random_text(rng, length, letters.substr(0, 18));
    std::vector<TrainingSequence> seqs{{"lone", lone}};
    for (size_t i = 0; i + 18 <= lone.size(); ++i) {
        const std::string w = lone.substr(i, 18);
        for (size_t step : {1, 2})
            for (size_t at : {size_t{17}, size_t{0}}) {
                std::string b = w;
                b[at] = letters[letters.find(w[at]) + step];
                seqs.push_back({"crowd", b});
            }
    }
    return seqs;
}

} // namespace makedb_test
