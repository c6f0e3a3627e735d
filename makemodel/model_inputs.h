// Readers for the public tables a model is built from: a substitution matrix
// in NCBI text form, codon counts of coding sequences (from a FASTA file or
// from codon usage tables) with their trinucleotide background, and
// amino-acid frequencies (from a protein FASTA file or a table).
//
// Every file is read through the library's gzip streams, so plain and
// compressed files are both accepted. A reader that meets a bad input throws
// input_error with a message naming the file (and line) and the problem.
#pragma once

#include "libzorva/alphabet.h"
#include "libzorva/codon.h"

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library's last error as one line, for messages of our own.
std::string library_error();

// Scores of a substitution matrix by letter pair (query letter first).
struct score_matrix {
    std::map<std::pair<char, char>, double> scores;
    double at(char x, char y) const { return scores.at({x, y}); }
};

// Reads a matrix in NCBI text form: '#' comment lines, a line of column
// letters, then one line per row letter with one score per column. Every
// letter of the alphabet must be a row and a column.
score_matrix read_ncbi_matrix(const char *path, const zorva_alphabet *alpha);

// Reads a matrix file of `n` values (any shape), in flat order.
std::vector<double> read_values(const char *path, size_t n);

// Codons are numbered 16 x first + 4 x second + third with A, C, G, T = 0 to 3
// (AAA, AAC, ..., TTT).
inline constexpr int codon_count = ZORVA_CODONS;

// Codon counts in coding sequences beside the background frequency of the
// same trinucleotides, summed over several sources.
struct codon_usage {
    std::array<double, codon_count> coding{};     // codon counts
    std::array<double, codon_count> background{}; // trinucleotide counts (or weights)
};

// Adds the internal codons (neither the first nor the last codon) of every
// in-frame coding sequence of a FASTA file to usage.coding. Codons with any
// letter other than A, C, G, T (U read as T) are skipped; a sequence whose
// length is no multiple of 3 is an error.
void add_coding_sequences(const char *path, codon_usage *usage);

// Adds every trinucleotide of both strands of every sequence of a FASTA file
// to usage.background.
void add_background(const char *path, codon_usage *usage);

// Adds a codon usage table: tab-separated with a header line naming at
// least the columns "codon", "count" and "genome_trinucleotide_freq", and
// one line per codon ('#' lines are comments). The counts go to coding; the
// frequencies, weighted by the table's total count so that each source
// weighs the same in both parts, go to background.
void add_codon_usage_table(const char *path, codon_usage *usage);

// log2 of the coding frequency over the background frequency of each codon,
// with a pseudocount of 0.5 on the codon counts (and on background counts
// when they are counts, not frequencies). Throws input_error when there are
// no coding codons or a background frequency is zero.
std::array<double, codon_count> codon_log_odds(const codon_usage &usage, bool background_counted);

// Amino-acid composition of a protein FASTA file, in alphabet order,
// normalised to sum 1; letters outside the alphabet are not counted.
std::array<double, ZORVA_ALPHABET_SIZE> protein_composition(const char *path,
                                                           const zorva_alphabet *alpha);

// A table of amino-acid frequencies: lines whose first field is one letter
// of the alphabet give its value in the second field; other lines (headers,
// '#' comments, letters outside the alphabet) are passed over. Every letter
// of the alphabet must appear once; the values are normalised to sum 1.
std::array<double, ZORVA_ALPHABET_SIZE> read_aa_table(const char *path, const zorva_alphabet *alpha);
