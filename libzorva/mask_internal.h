// The masker's internals, reachable for tests. Not installed.
#pragma once

#include "mask.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The positions whose emission rows the masker builds at a time.
inline constexpr size_t zorva_mask_block_positions = 4096;

// The periods are worked through in groups of this many, so the period count
// is padded to a multiple of it (the padding never starts a repeat). The sums
// over periods add group by group into this many partial sums, so it also
// fixes the order of every floating-point sum.
inline constexpr size_t zorva_mask_lanes = 8;

inline constexpr int zorva_mask_letters = 20;
// Code of every character outside the 20 letters.
inline constexpr uint8_t zorva_mask_neutral = zorva_mask_letters;
// Each row of emission ratios is padded to whole vectors of 8.
inline constexpr int zorva_mask_ratio_stride = 24;

// The implementations of the masking loops; all mask the same letters.
// avx512 is the AVX2 loops with the emission rows filled 16 at a time.
enum class zorva_mask_kernel { portable, avx2, avx512 };

struct zorva_masker_s {
    zorva_mask_params params;
    uint8_t codes[256];
    // Emission ratio of a letter given the letter one period before it;
    // the neutral code resembles everything as much as chance (1).
    alignas(32) float ratio[zorva_mask_letters + 1][zorva_mask_ratio_stride];
    // Probability of entering the repeat state of period k + 1 from the
    // background, padded with zeros to whole groups of lanes.
    std::vector<float> enter;
    zorva_mask_kernel kernel;
};

// Whether this processor runs the kernel.
bool zorva_mask_kernel_runs(zorva_mask_kernel kernel);

// zorva_masker_mask with the emission rows built `block` positions (at least
// 1) at a time: every block gives the same letters.
size_t zorva_masker_mask_blocked(const zorva_masker *masker, char *seq, size_t len, size_t block);
// The same with a given kernel, which must run here; with posteriors (null
// or len values), also the posterior probability of the background state at
// each position, on which the masking decides.
size_t zorva_masker_mask_blocked(const zorva_masker *masker, char *seq, size_t len, size_t block,
                                 zorva_mask_kernel kernel, double *posteriors);

// One sequence of a batch.
struct zorva_mask_job {
    char *seq; // masked in place
    size_t len;
    size_t masked; // set to what zorva_masker_mask would return
    double *posteriors; // null, or len values as for zorva_masker_mask_blocked
};

// Each step of the masker waits for the one before it, so sequences masked
// side by side, their steps taken in turn, take little longer than one.
inline constexpr size_t zorva_mask_max_ways = 4;
inline constexpr size_t zorva_mask_default_ways = 3;

// Masks the jobs' sequences, several at a time, each exactly as
// zorva_masker_mask would (sequences may be empty). 0, or -1 after reporting
// ZORVA_ENOMEM (the jobs then hold anything).
int zorva_masker_mask_each(const zorva_masker *masker, zorva_mask_job *jobs, size_t count);
// The same with blocks of `block` positions and a given kernel, which must
// run here, `ways` sequences (1 to zorva_mask_max_ways) at a time.
int zorva_masker_mask_each(const zorva_masker *masker, zorva_mask_job *jobs, size_t count, size_t block,
                           zorva_mask_kernel kernel, size_t ways);
