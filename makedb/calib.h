// Calibrates a database's protein score thresholds: random protein sequences
// drawn from the model's amino-acid frequencies are classified against the
// database, and the scores exceeded by one in a hundred (level 2) or one in a
// thousand (level 3) random sequences become the thresholds, per length.
//
// Uses every available core (the OpenMP thread limit) unless told otherwise;
// the shared database and model parts are only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Writes "prot_thresh_e2" and "prot_thresh_e3", and "control_thresh_e2" and
// "control_thresh_e3" for the scores of the shuffle control, into dbdir, calibrated with
// the model in modeldir and its 20-letter alphabet. 0, or -1 after the
// library error was recorded.
int calib(const char *alphabet, const char *dbdir, const char *modeldir);

// The files calibration writes, level 2 first: the thresholds of plain
// scores, then those of the shuffle control's scores.
inline constexpr const char *calib_threshold_files[] = {"prot_thresh_e2", "prot_thresh_e3", "control_thresh_e2",
                                                        "control_thresh_e3"};

// The pieces below are calibration's internals, reachable for tests.

// Calibrated lengths are 2^5 to 2^11; row r of a threshold file holds the
// threshold for sequences of length r.
inline constexpr int calib_lengths = 7;
inline constexpr int calib_min_log2_length = 5;
inline constexpr size_t calib_threshold_rows = 5000;

// Seeds the clock gives are at most this, so that any seed printed is a
// valid int for the command line.
inline constexpr uint64_t calib_max_seed = 0x7fffffff;

struct calib_settings {
    // Random sequences of the longest length; each shorter length gets as
    // many more as makes the same number of letters.
    size_t longest_sequences = 200000;
    // Threads to use; 0 takes the OpenMP thread limit.
    int threads = 0;
    // The random seed: the same seed gives the same thresholds on any number
    // of threads. Without one the clock gives it, and it is printed on the
    // standard error stream so that the calibration can be repeated.
    std::optional<uint64_t> seed;
};

int calib_with(const char *alphabet, const char *dbdir, const char *modeldir,
               const calib_settings &settings);

// The threshold of every length below calib_threshold_rows from the
// thresholds at the calibrated lengths: a natural cubic spline over log2 of
// the length, lengths below 20 treated as 20.
std::vector<double> interpolate_thresholds(const double (&thresh)[calib_lengths]);
