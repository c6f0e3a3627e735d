#include "calib.h"

#include "owners.h"
#include "sampling.h"

#include "libzorva/alphabet.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/list.h"
#include "libzorva/matrix.h"
#include "libzorva/protclass.h"
#include "libzorva/substmat.h"
#include "tools/common.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// Progress of one finished block: each length is split into this many
// blocks, and each length is a seventh of the bar.
constexpr int blocks_per_length = 100;
constexpr double block_percent = (100.0 / calib_lengths) / 100;
constexpr double min_score = 1e-5;

bool prot_filter(const char *, size_t, zorva_family, double score, void *)
{
    return score > min_score;
}

// What one thread found, and why it stopped if it failed.
struct worker_failure {
    int code = ZORVA_SUCCESS;
    // A fixed buffer: copying into it cannot throw inside the parallel loop.
    char message[256] = "";
};

[[noreturn]] void out_of_memory()
{
    std::fputs("memory allocation failed\n", stderr);
    std::exit(1);
}

uint64_t clock_seed()
{
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

int store_interpolated(const double (&thresh)[calib_lengths], const char *dbdir, const char *name)
{
    const std::vector<double> values = interpolate_thresholds(thresh);
    owner<zorva_matrix, zorva_matrix_destroy> m(
        zorva_matrix_create(1, static_cast<unsigned long>(values.size()), values.data()));
    if (!m)
        return -1;
    return zorva_matrix_store(m.get(), ZORVA_IO_STDIO, "%s/%s", dbdir, name);
}

// Reads the 20 amino-acid frequencies in alphabet order.
int load_frequencies(const char *modeldir, std::vector<double> *probs)
{
    owner<zorva_matrix, zorva_matrix_destroy> m(
        zorva_matrix_load(ZORVA_IO_GZIP, "%s/aa_probs", modeldir));
    if (!m)
        return -1;
    unsigned long rows, cols;
    zorva_matrix_dimensions(m.get(), &rows, &cols);
    if (rows * cols < ZORVA_ALPHABET_SIZE)
        return zorva_errorf(ZORVA_EINVAL, "%s/aa_probs holds %lu values, not %d", modeldir,
                            rows * cols, ZORVA_ALPHABET_SIZE);
    for (unsigned long i = 0; i < ZORVA_ALPHABET_SIZE; ++i)
        probs->push_back(zorva_matrix_get(m.get(), 0, i));
    return 0;
}

} // namespace

std::vector<double> interpolate_thresholds(const double (&thresh)[calib_lengths])
{
    std::vector<double> knots, values;
    for (int k = 0; k < calib_lengths; ++k) {
        knots.push_back(k);
        values.push_back(thresh[k]);
    }
    const sampling::natural_spline spline(knots, values);
    std::vector<double> out(calib_threshold_rows);
    for (size_t r = 0; r < calib_threshold_rows; ++r)
        out[r] = spline(std::log2(static_cast<double>(std::max<size_t>(r, 20))) - calib_min_log2_length);
    return out;
}

int calib_with(const char *alphabet, const char *dbdir, const char *modeldir,
               const calib_settings &settings)
{
    owner<zorva_substmat, zorva_substmat_destroy> substmat(
        zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", modeldir));
    if (!substmat)
        return -1;
    owner<zorva_alphabet, zorva_alphabet_destroy> alpha(zorva_alphabet_create(alphabet));
    if (!alpha)
        return -1;
    std::vector<double> probs;
    if (load_frequencies(modeldir, &probs) != 0)
        return -1;
    owner<zorva_ecurve, zorva_ecurve_destroy> fwd(
        zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/fwd.ecurve", dbdir));
    if (!fwd)
        return -1;
    owner<zorva_ecurve, zorva_ecurve_destroy> rev(
        zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/rev.ecurve", dbdir));
    if (!rev)
        return -1;
    owner<zorva_protclass, zorva_protclass_destroy> pc(zorva_protclass_create(
        ZORVA_PROTCLASS_ALL, fwd.get(), rev.get(), substmat.get(), prot_filter, nullptr));
    if (!pc)
        return -1;

    const sampling::letter_choice choice(probs);
    size_t sequences[calib_lengths];
    for (int k = 0; k < calib_lengths; ++k)
        sequences[k] = settings.longest_sequences << (calib_lengths - 1 - k);
    // Only the scores down to the level-2 rank matter; they are kept exactly.
    std::vector<sampling::top_scores> tops;
    for (int k = 0; k < calib_lengths; ++k)
        tops.emplace_back(sequences[k] / 100 + 1);

    zorva_io_stream *err = zorva_io_stdstream(stderr);
    double perc = 0.0;
    progress(err, "calibrating", 0.0);

    const uint64_t seed = clock_seed();
    const int threads = settings.threads > 0 ? settings.threads : omp_get_max_threads();
    const char *letters = zorva_alphabet_str(alpha.get());
    worker_failure failure;
    std::atomic<bool> stop{false};
    constexpr int tasks = calib_lengths * blocks_per_length;
#pragma omp parallel num_threads(threads)
    {
        sampling::rng rng(seed ^ (static_cast<uint64_t>(omp_get_thread_num()) + 1) * 0x9e3779b97f4a7c15ULL);
        std::vector<sampling::top_scores> mine;
        std::string seq;
        zorva_list *results = nullptr;
        try {
            for (int k = 0; k < calib_lengths; ++k)
                mine.emplace_back(sequences[k] / 100 + 1);
#pragma omp for schedule(dynamic, 1)
            for (int task = 0; task < tasks; ++task) {
                if (stop.load(std::memory_order_relaxed))
                    continue;
                const int k = task / blocks_per_length, block = task % blocks_per_length;
                const size_t length = size_t{1} << (calib_min_log2_length + k);
                const size_t begin = sequences[k] * static_cast<size_t>(block) / blocks_per_length;
                const size_t end = sequences[k] * static_cast<size_t>(block + 1) / blocks_per_length;
                bool failed = false;
                // An exception must not leave a worksharing loop's iteration.
                try {
                    seq.resize(length);
                    for (size_t i = begin; i < end; ++i) {
                        for (auto &c : seq)
                            c = letters[choice.pick(rng.uniform())];
                        if (zorva_protclass_classify(pc.get(), seq.c_str(), &results) != 0) {
                            failed = true;
                            break;
                        }
                        const auto n = zorva_list_size(results);
                        for (int32_t r = 0; r < n; ++r) {
                            zorva_protresult res;
                            zorva_list_get(results, r, &res);
                            mine[static_cast<size_t>(k)].add(res.score);
                        }
                    }
                } catch (const std::bad_alloc &) {
                    out_of_memory();
                }
                if (failed) {
                    stop = true;
#pragma omp critical(calib_failure)
                    if (failure.code == ZORVA_SUCCESS) {
                        failure.code = zorva_errno;
                        std::snprintf(failure.message, sizeof failure.message, "%s", zorva_errmsg);
                    }
                } else if (block + 1 < blocks_per_length) {
#pragma omp critical(calib_progress)
                    {
                        perc += block_percent;
                        progress(err, nullptr, perc);
                    }
                }
            }
#pragma omp critical(calib_merge)
            for (int k = 0; k < calib_lengths; ++k)
                tops[static_cast<size_t>(k)].merge(mine[static_cast<size_t>(k)]);
        } catch (const std::bad_alloc &) {
            out_of_memory();
        }
        zorva_list_destroy(results);
    }
    if (stop) {
        std::fputc('\n', stderr);
        // The failing thread's report is lost with it: repeat it here.
        if (failure.message[0] == '\0')
            return zorva_error(static_cast<zorva_error_code>(failure.code));
        return zorva_errorf(static_cast<zorva_error_code>(failure.code), "%s", failure.message);
    }
    progress(err, nullptr, 100.0);

    double thresh2[calib_lengths], thresh3[calib_lengths];
    for (int k = 0; k < calib_lengths; ++k) {
        auto &top = tops[static_cast<size_t>(k)];
        // No random sequence scored at all: nothing random reaches any
        // score, so every score is significant.
        thresh2[k] = top.empty() ? 0.0 : top.at_rank(sequences[k] / 100);
        thresh3[k] = top.empty() ? 0.0 : top.at_rank(sequences[k] / 1000);
    }
    try {
        if (store_interpolated(thresh2, dbdir, "prot_thresh_e2") != 0)
            return -1;
        return store_interpolated(thresh3, dbdir, "prot_thresh_e3");
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

int calib(const char *alphabet, const char *dbdir, const char *modeldir)
{
    return calib_with(alphabet, dbdir, modeldir, calib_settings{});
}
