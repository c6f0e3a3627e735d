// ORF score thresholds by GC content and read length, calibrated on random
// DNA: for each GC percent and read length, random reads of that composition
// are cut into ORFs with the model's codon scores, and the score that only a
// given share of their ORFs (of at least 20 amino acids) reaches becomes the
// threshold.
//
// Every (GC, length) cell draws from its own generator, seeded from the
// settings' seed and the cell, so the result does not depend on the number
// of threads or on the order in which they work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ORFs shorter than this are rejected by the classifiers' filter before any
// threshold applies, so they are left out of the calibration.
inline constexpr size_t orf_min_length = 20;

inline constexpr int orf_gc_rows = 101; // GC percent 0 to 100

struct orf_calib_settings {
    int max_length = 1000;      // last column; longer reads use it
    int first_length = 60;       // shortest calibrated read length
    size_t nucleotides = 500000; // random nucleotides per (GC, length) cell
    uint64_t seed = 1;
    int threads = 1;
};

// Calibrated read lengths for the settings, ascending, ending at max_length.
std::vector<int> orf_calib_lengths(const orf_calib_settings &settings);

// Threshold matrices, one per share (each share in (0, 1]: the fraction of
// random ORFs that passes), as 101 x (max_length + 1) values in row-major
// order: row = GC percent, column = read length. Columns between calibrated
// lengths are interpolated linearly; columns below the first calibrated
// length take its value. codon_table is the 4096-entry score table of the
// ORF iterator. Throws std::bad_alloc; on a failing ORF iterator returns an
// empty vector with the library error recorded.
std::vector<std::vector<double>> calibrate_orf_thresholds(const double *codon_table,
                                                          const std::vector<double> &shares,
                                                          const orf_calib_settings &settings);

// GC probability of the random reads of a row: the middle of the row's
// percent, and exactly 1 for the last row.
double orf_row_gc(int row);
