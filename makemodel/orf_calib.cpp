#include "orf_calib.h"

#include "libzorva/error.h"
#include "libzorva/orf.h"
#include "makedb/sampling.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <new>
#include <string>

namespace {

struct collector {
    std::vector<double> scores;
    bool out_of_memory = false;
};

// The iterator hands every ORF to the filter; keeping none lets it run to
// the end of the read in one call. No exception may pass through the
// library's frames, so a failed allocation is only noted.
bool collect_score(const zorva_orf *orf, const char *, size_t, double, void *arg)
{
    auto *c = static_cast<collector *>(arg);
    if (orf->length >= orf_min_length) {
        try {
            c->scores.push_back(orf->score);
        } catch (const std::bad_alloc &) {
            c->out_of_memory = true;
        }
    }
    return false;
}

// Scores of the ORFs of random reads of one composition and length. 0, or
// -1 after a report.
int sample_cell(const double *codon_table, double gc, int length, size_t nucleotides, uint64_t seed,
                collector *out)
{
    try {
        static constexpr char bases[] = "ACGT";
        const sampling::letter_choice choice({(1 - gc) / 2, gc / 2, gc / 2, (1 - gc) / 2});
        sampling::rng rng(seed);
        std::string read(static_cast<size_t>(length), 'A');
        const size_t reads = std::max<size_t>(1, nucleotides / static_cast<size_t>(length));
        for (size_t n = 0; n < reads; ++n) {
            for (char &c : read)
                c = bases[choice.pick(rng.uniform())];
            zorva_orfiter *iter = zorva_orfiter_create(read.c_str(), codon_table, collect_score, out);
            if (!iter)
                return -1;
            zorva_orf orf;
            int rc;
            while ((rc = zorva_orfiter_next(iter, &orf)) == 0) {
            }
            zorva_orfiter_destroy(iter);
            if (rc < 0)
                return -1;
            if (out->out_of_memory)
                return zorva_error(ZORVA_ENOMEM);
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

// The score reached by `share` of the scores: position share x n of the
// descending order (clamped to the last). Scores are sorted in place.
double share_threshold(std::vector<double> &scores, double share)
{
    std::sort(scores.begin(), scores.end(), std::greater<double>());
    const auto rank = static_cast<size_t>(share * static_cast<double>(scores.size()));
    return scores[std::min(rank, scores.size() - 1)];
}

} // namespace

double orf_row_gc(int row)
{
    return row >= orf_gc_rows - 1 ? 1.0 : (row + 0.5) / 100.0;
}

std::vector<int> orf_calib_lengths(const orf_calib_settings &settings)
{
    // Random ORFs are cut short by stop codons, so their score distribution
    // changes fast over short reads and hardly at all beyond a few hundred
    // nucleotides: the grid thins out where the thresholds level off.
    std::vector<int> lengths;
    for (int len = settings.first_length; len < settings.max_length;
         len += len < 200 ? 10 : len < 500 ? 50 : 100)
        lengths.push_back(len);
    lengths.push_back(settings.max_length);
    return lengths;
}

std::vector<std::vector<double>> calibrate_orf_thresholds(const double *codon_table,
                                                          const std::vector<double> &shares,
                                                          const orf_calib_settings &settings)
{
    const std::vector<int> lengths = orf_calib_lengths(settings);
    const size_t n_len = lengths.size();
    const size_t n_cells = orf_gc_rows * n_len;
    // knots[share][row * n_len + length index]
    std::vector<std::vector<double>> knots(shares.size(), std::vector<double>(n_cells, 0.0));
    std::atomic<bool> failed{false};
    // A worker's error lives in that thread's error state; the first one is
    // reported again on the calling thread.
    int failure_code = ZORVA_SUCCESS;
    std::string failure_msg;

#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, settings.threads))
    for (size_t cell = 0; cell < n_cells; ++cell) {
        if (failed.load(std::memory_order_relaxed))
            continue;
        const int row = static_cast<int>(cell / n_len);
        const int length = lengths[cell % n_len];
        collector c;
        if (sample_cell(codon_table, orf_row_gc(row), length, settings.nucleotides,
                        (settings.seed << 32) + cell, &c) < 0) {
#pragma omp critical(orf_calib_failure)
            if (!failed) {
                failure_code = zorva_errno;
                failure_msg = zorva_errmsg ? zorva_errmsg : "";
                failed = true;
            }
            continue;
        }
        for (size_t s = 0; s < shares.size(); ++s)
            knots[s][cell] = c.scores.empty() ? std::nan("") : share_threshold(c.scores, shares[s]);
    }
    if (failed) {
        zorva_errorf(static_cast<zorva_error_code>(failure_code), "%s", failure_msg.c_str());
        return {};
    }

    // Lengths too short for any ORF of the minimum length have no scores;
    // they take the value of the nearest calibrated length that has some,
    // which the length filter makes irrelevant anyway.
    const size_t cols = static_cast<size_t>(settings.max_length) + 1;
    std::vector<std::vector<double>> out(shares.size(), std::vector<double>(orf_gc_rows * cols));
    for (size_t s = 0; s < shares.size(); ++s) {
        for (int row = 0; row < orf_gc_rows; ++row) {
            double *k = &knots[s][static_cast<size_t>(row) * n_len];
            double next = 0.0;
            for (size_t i = n_len; i-- > 0;)
                next = k[i] = std::isnan(k[i]) ? next : k[i];
            double *dst = &out[s][static_cast<size_t>(row) * cols];
            size_t seg = 0;
            for (size_t col = 0; col < cols; ++col) {
                const int len = static_cast<int>(col);
                if (len <= lengths[0]) {
                    dst[col] = k[0];
                    continue;
                }
                while (seg + 1 < n_len && lengths[seg + 1] < len)
                    ++seg;
                const double t = static_cast<double>(len - lengths[seg]) /
                                 static_cast<double>(lengths[seg + 1] - lengths[seg]);
                dst[col] = k[seg] + t * (k[seg + 1] - k[seg]);
            }
        }
    }
    return out;
}
