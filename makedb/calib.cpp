#include "calib.h"
#include "model_files.h"

#include "sampling.h"

#include "libzorva/alphabet.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/list.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"
#include "libzorva/protclass.h"
#include "libzorva/substmat.h"
#include "tools/common.h"

#include <omp.h>

#include <array>
#include <atomic>
#include <cinttypes>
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
    end_progress_line();
    std::fputs("memory allocation failed\n", stderr);
    std::exit(1);
}

// A seed from the clock, small enough to be typed back as a plain int.
uint64_t clock_seed()
{
    const auto ticks = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return sampling::rng::stream_seed(ticks, 0) & calib_max_seed;
}

int store_interpolated(const double (&thresh)[calib_lengths], const char *dbdir, const char *name)
{
    const std::vector<double> values = interpolate_thresholds(thresh);
    owner<zorva_matrix, zorva_matrix_destroy> m(
        zorva_matrix_create(1, static_cast<unsigned long>(values.size()), values.data()));
    if (!m)
        return -1;
    // The matrix writer leaves a failed write unreported: name the file.
    zorva_error(ZORVA_SUCCESS);
    if (zorva_matrix_store(m.get(), ZORVA_IO_STDIO, "%s/%s", dbdir, name) == 0)
        return 0;
    if (zorva_errno == ZORVA_SUCCESS)
        return zorva_errorf(ZORVA_ERRNO, "%s/%s", dbdir, name);
    return -1;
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

namespace {

// Everything calibration reads: loaded once, then shared read-only by the
// threads.
struct calib_inputs {
    owner<zorva_substmat, zorva_substmat_destroy> substmat;
    owner<zorva_alphabet, zorva_alphabet_destroy> alpha;
    std::vector<double> probs;
    owner<zorva_ecurve, zorva_ecurve_destroy> fwd, rev;
    owner<zorva_protclass, zorva_protclass_destroy> pc;
};

int load_inputs(const char *alphabet, const char *dbdir, const char *modeldir, calib_inputs &in)
{
    in.substmat.reset(zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", modeldir));
    if (!in.substmat)
        return -1;
    in.alpha.reset(zorva_alphabet_create(alphabet));
    if (!in.alpha)
        return -1;
    if (load_frequencies(modeldir, &in.probs) != 0)
        return -1;
    in.fwd.reset(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/fwd.ecurve", dbdir));
    if (!in.fwd)
        return -1;
    in.rev.reset(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/rev.ecurve", dbdir));
    if (!in.rev)
        return -1;
    in.pc.reset(zorva_protclass_create(ZORVA_PROTCLASS_ALL, in.fwd.get(), in.rev.get(), in.substmat.get(),
                                       prot_filter, nullptr));
    return in.pc ? 0 : -1;
}

// The work: for each length, its random sequences split into fixed blocks.
// A block's sequences come from a generator of its own, derived from the
// seed and the block's number, so that the scores do not depend on which
// thread runs which block, nor in what order.
struct calib_plan {
    size_t sequences[calib_lengths];
    uint64_t seed;

    static constexpr int blocks = calib_lengths * blocks_per_length;

    calib_plan(size_t longest_sequences, uint64_t s) : seed(s)
    {
        for (int k = 0; k < calib_lengths; ++k)
            sequences[k] = longest_sequences << (calib_lengths - 1 - k);
    }

    static int length_of(int block) { return block / blocks_per_length; }
    // The block taken n-th: the lengths take turns, so that each length's
    // first blocks, which meet no floor yet, run one at a time rather than
    // one per thread.
    static int block_taken(int n) { return n % calib_lengths * blocks_per_length + n / calib_lengths; }
    static size_t length(int k) { return size_t{1} << (calib_min_log2_length + k); }
    size_t block_size(int block) const
    {
        const size_t n = sequences[length_of(block)];
        const auto b = static_cast<size_t>(block % blocks_per_length);
        return n * (b + 1) / blocks_per_length - n * b / blocks_per_length;
    }
    // Only the scores down to the level-2 rank matter; they are kept exactly.
    size_t kept(int k) const { return sequences[k] / 100 + 1; }
};

// The top scores of each length, as classified and as the shuffle control
// corrects them, shared by the threads: a block's scores come in when it
// ends. The floors the collectors have reached are published for the
// threads, whose blocks then skip scores that cannot count and shuffles that
// cannot raise any.
struct length_tops {
    std::vector<sampling::top_scores> plain, controlled;
    std::array<std::atomic<double>, calib_lengths> plain_floor, controlled_floor;

    explicit length_tops(const calib_plan &plan)
    {
        for (int k = 0; k < calib_lengths; ++k) {
            plain.emplace_back(plan.kept(k));
            controlled.emplace_back(plan.kept(k));
            plain_floor[static_cast<size_t>(k)] = plain.back().floor();
            controlled_floor[static_cast<size_t>(k)] = controlled.back().floor();
        }
    }
};

// What one thread needs to score a block: the block's collectors and the
// buffers.
struct block_worker {
    sampling::top_scores plain{0}, controlled{0};
    std::string seq, shuffled;
    zorva_list *results = nullptr;
    // The shuffle control's: the results it scores, their families, and
    // what the shuffle scores for them.
    std::vector<zorva_protresult> wanted;
    std::vector<zorva_family> families;
    std::vector<double> shuffled_scores;

    block_worker() = default;
    block_worker(const block_worker &) = delete;
    block_worker &operator=(const block_worker &) = delete;
    ~block_worker()
    {
        zorva_list_destroy(results);
    }
};

// Collects the corrected scores of the shuffle control, as the classifiers
// compute them (zorva_protclass_set_shuffle_control), for the families in
// w.results. A correction never raises a score, so the shuffle is scored
// only for the families whose score could still make the top scores, and
// not at all when none could.
int add_controlled(const calib_inputs &in, block_worker &w)
{
    sampling::top_scores &top = w.controlled;
    w.wanted.clear();
    w.families.clear();
    const auto n = zorva_list_size(w.results);
    for (int32_t r = 0; r < n; ++r) {
        zorva_protresult res;
        zorva_list_get(w.results, r, &res);
        if (res.score > top.floor()) {
            w.wanted.push_back(res);
            w.families.push_back(res.family);
        }
    }
    if (w.wanted.empty())
        return 0;
    w.shuffled = w.seq;
    zorva_protclass_shuffle(w.shuffled.data(), w.shuffled.size());
    w.shuffled_scores.resize(w.wanted.size());
    if (zorva_protclass_score_families(in.pc.get(), w.shuffled.c_str(), w.families.data(), w.families.size(),
                                       w.shuffled_scores.data()) != 0)
        return -1;
    for (size_t i = 0; i < w.wanted.size(); ++i) {
        const zorva_protresult &res = w.wanted[i];
        const double corrected = zorva_protclass_controlled_score(res.score, w.shuffled_scores[i]);
        if (prot_filter(nullptr, 0, res.family, corrected, nullptr))
            top.add(corrected);
    }
    return 0;
}

// Classifies the random sequences of one block and merges their scores into
// tops. 0, or -1 when a classification failed (reported in this thread).
int score_block(const calib_inputs &in, const sampling::letter_choice &choice, const calib_plan &plan, int block,
                block_worker &w, length_tops &tops)
{
    const int k = calib_plan::length_of(block);
    const auto kk = static_cast<size_t>(k);
    w.plain = sampling::top_scores(plan.kept(k));
    w.controlled = sampling::top_scores(plan.kept(k));
    sampling::rng rng(sampling::rng::stream_seed(plan.seed, static_cast<uint64_t>(block)));
    const char *letters = zorva_alphabet_str(in.alpha.get());
    w.seq.resize(calib_plan::length(k));
    for (size_t i = plan.block_size(block); i > 0; --i) {
        for (auto &c : w.seq)
            c = letters[choice.draw(rng)];
        if (zorva_protclass_classify(in.pc.get(), w.seq.c_str(), &w.results) != 0)
            return -1;
        w.plain.raise_floor(tops.plain_floor[kk].load(std::memory_order_relaxed));
        const auto n = zorva_list_size(w.results);
        for (int32_t r = 0; r < n; ++r) {
            zorva_protresult res;
            zorva_list_get(w.results, r, &res);
            w.plain.add(res.score);
        }
        w.controlled.raise_floor(tops.controlled_floor[kk].load(std::memory_order_relaxed));
        if (add_controlled(in, w) != 0)
            return -1;
    }
    // An exception must not leave a critical section either.
#pragma omp critical(calib_merge)
    try {
        tops.plain[kk].merge(w.plain);
        tops.controlled[kk].merge(w.controlled);
        tops.plain_floor[kk].store(tops.plain[kk].floor(), std::memory_order_relaxed);
        tops.controlled_floor[kk].store(tops.controlled[kk].floor(), std::memory_order_relaxed);
    } catch (const std::bad_alloc &) {
        out_of_memory();
    }
    return 0;
}

// Scores every block on the threads, which take blocks one at a time so that
// all stay busy to the end, and merges what they collected into tops. 0, or
// -1 with the first failure reported again in the calling thread.
int run_blocks(const calib_inputs &in, const calib_plan &plan, int threads, length_tops &tops)
{
    const sampling::letter_choice choice(in.probs);
    zorva_io_stream *err = zorva_io_stdstream(stderr);
    double perc = 0.0;
    progress(err, "calibrating", 0.0);
    worker_failure failure;
    std::atomic<bool> stop{false};
#pragma omp parallel num_threads(threads)
    {
        try {
            block_worker w;
#pragma omp for schedule(dynamic, 1)
            for (int n = 0; n < calib_plan::blocks; ++n) {
                if (stop.load(std::memory_order_relaxed))
                    continue;
                const int block = calib_plan::block_taken(n);
                bool failed = false;
                // An exception must not leave a worksharing loop's iteration.
                try {
                    failed = score_block(in, choice, plan, block, w, tops) != 0;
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
                } else if (block % blocks_per_length + 1 < blocks_per_length) {
#pragma omp critical(calib_progress)
                    {
                        perc += block_percent;
                        progress(err, nullptr, perc);
                    }
                }
            }
        } catch (const std::bad_alloc &) {
            out_of_memory();
        }
    }
    if (stop) {
        // The failing thread's report is lost with it: repeat it here.
        if (failure.message[0] == '\0')
            return zorva_error(static_cast<zorva_error_code>(failure.code));
        return zorva_errorf(static_cast<zorva_error_code>(failure.code), "%s", failure.message);
    }
    progress(err, nullptr, 100.0);
    return 0;
}

// The level-2 and level-3 thresholds of each length from its top scores,
// spread over all lengths and stored in files[0] and files[1].
int store_thresholds(const calib_plan &plan, std::vector<sampling::top_scores> &tops, const char *dbdir,
                     const char *const *files)
{
    double thresh2[calib_lengths], thresh3[calib_lengths];
    for (int k = 0; k < calib_lengths; ++k) {
        auto &top = tops[static_cast<size_t>(k)];
        // No random sequence scored at all: nothing random reaches any
        // score, so every score is significant.
        thresh2[k] = top.empty() ? 0.0 : top.at_rank(plan.sequences[k] / 100);
        thresh3[k] = top.empty() ? 0.0 : top.at_rank(plan.sequences[k] / 1000);
    }
    if (store_interpolated(thresh2, dbdir, files[0]) != 0)
        return -1;
    return store_interpolated(thresh3, dbdir, files[1]);
}

} // namespace

int calib_with(const char *alphabet, const char *dbdir, const char *modeldir, const calib_settings &settings)
{
    try {
        calib_inputs in;
        if (load_inputs(alphabet, dbdir, modeldir, in) != 0)
            return -1;
        const calib_plan plan(settings.longest_sequences, settings.seed ? *settings.seed : clock_seed());
        length_tops tops(plan);
        const int threads = settings.threads > 0 ? settings.threads : omp_get_max_threads();
        if (run_blocks(in, plan, threads, tops) != 0)
            return -1;
        if (store_thresholds(plan, tops.plain, dbdir, calib_threshold_files) != 0 ||
            store_thresholds(plan, tops.controlled, dbdir, calib_threshold_files + 2) != 0)
            return -1;
        if (!settings.seed)
            std::fprintf(stderr, "calibration seed: %" PRIu64 "\n", plan.seed);
        return 0;
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

int calib(const char *alphabet, const char *dbdir, const char *modeldir)
{
    return calib_with(alphabet, dbdir, modeldir, calib_settings{});
}
