#include "mask.h"
#include "mask_internal.h"

#include "error.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Each period's arithmetic must round as written (see the masking loops).
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace {

constexpr int letters = zorva_mask_letters;
constexpr uint8_t neutral = zorva_mask_neutral;
constexpr char blosum_letters[] = "ARNDCQEGHILKMFPSTWYV";

// BLOSUM62 in half-bit units, rows and columns in the order of blosum_letters.
constexpr int8_t blosum62[letters][letters] = {
    {4, -1, -2, -2, 0, -1, -1, 0, -2, -1, -1, -1, -1, -2, -1, 1, 0, -3, -2, 0},
    {-1, 5, 0, -2, -3, 1, 0, -2, 0, -3, -2, 2, -1, -3, -2, -1, -1, -3, -2, -3},
    {-2, 0, 6, 1, -3, 0, 0, 0, 1, -3, -3, 0, -2, -3, -2, 1, 0, -4, -2, -3},
    {-2, -2, 1, 6, -3, 0, 2, -1, -1, -3, -4, -1, -3, -3, -1, 0, -1, -4, -3, -3},
    {0, -3, -3, -3, 9, -3, -4, -3, -3, -1, -1, -3, -1, -2, -3, -1, -1, -2, -2, -1},
    {-1, 1, 0, 0, -3, 5, 2, -2, 0, -3, -2, 1, 0, -3, -1, 0, -1, -2, -1, -2},
    {-1, 0, 0, 2, -4, 2, 5, -2, 0, -3, -3, 1, -2, -3, -1, 0, -1, -3, -2, -2},
    {0, -2, 0, -1, -3, -2, -2, 6, -2, -4, -4, -2, -3, -3, -2, 0, -2, -2, -3, -3},
    {-2, 0, 1, -1, -3, 0, 0, -2, 8, -3, -3, -1, -2, -1, -2, -1, -2, -2, 2, -3},
    {-1, -3, -3, -3, -1, -3, -3, -4, -3, 4, 2, -3, 1, 0, -3, -2, -1, -3, -1, 3},
    {-1, -2, -3, -4, -1, -2, -3, -4, -3, 2, 4, -2, 2, 0, -3, -2, -1, -2, -1, 1},
    {-1, 2, 0, -1, -3, 1, 1, -2, -1, -3, -2, 5, -1, -3, -1, 0, -1, -3, -2, -2},
    {-1, -1, -2, -3, -1, 0, -2, -3, -2, 1, 2, -1, 5, 0, -2, -1, -1, -1, -1, 1},
    {-2, -3, -3, -3, -2, -3, -3, -3, -1, 0, 0, -3, 0, 6, -4, -2, -2, 1, 3, -1},
    {-1, -2, -2, -1, -3, -1, -1, -2, -2, -3, -3, -1, -2, -4, 7, -1, -1, -4, -3, -2},
    {1, -1, 1, 0, -1, 0, 0, 0, -1, -2, -2, 0, -1, -2, -1, 4, 1, -3, -2, -2},
    {0, -1, 0, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -2, -1, 1, 5, -2, -2, 0},
    {-3, -3, -4, -4, -2, -2, -3, -2, -2, -3, -2, -3, -1, 1, -4, -3, -2, 11, 2, -3},
    {-2, -2, -2, -3, -2, -1, -2, -3, 2, -1, -1, -2, -1, 3, -3, -2, -2, 2, 7, -1},
    {0, -3, -3, -3, -1, -2, -2, -3, -3, 3, 1, -2, 1, -1, -2, -2, 0, -3, -1, 4},
};

// The background the matrix was derived for (marginals of its pair
// frequencies), in the same order.
constexpr double background[letters] = {
    0.074196, 0.051667, 0.044558, 0.053670, 0.024632, 0.034044, 0.054371, 0.074196, 0.026234, 0.067988,
    0.098929, 0.057975, 0.024932, 0.047362, 0.038750, 0.057375, 0.050766, 0.013217, 0.032142, 0.072995,
};

// The scale that turns scores into likelihood ratios: the positive root of
// sum p_a p_b exp(lambda S_ab) = 1 (the sum dips below 1 just above zero,
// since the expected score is negative, and grows without bound).
double score_lambda()
{
    auto excess = [](double lambda) {
        double sum = 0.0;
        for (int a = 0; a < letters; a++)
            for (int b = 0; b < letters; b++)
                sum += background[a] * background[b] * std::exp(lambda * blosum62[a][b]);
        return sum - 1.0;
    };
    double lo = 1e-3, hi = 2.0;
    for (int i = 0; i < 100; i++) {
        double mid = 0.5 * (lo + hi);
        (excess(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace

void zorva_mask_params_default(struct zorva_mask_params *params)
{
    *params = {50, 0.005, 0.05, 0.9, 0.5};
}

zorva_masker *zorva_masker_create(const struct zorva_mask_params *params)
{
    zorva_mask_params p;
    zorva_mask_params_default(&p);
    if (params)
        p = *params;
    if (p.max_period < 1)
        return zorva_errorf(ZORVA_EINVAL, "mask period must be at least 1"), nullptr;
    if (!(p.repeat_start > 0.0 && p.repeat_start < 1.0) || !(p.repeat_end > 0.0 && p.repeat_end < 1.0))
        return zorva_errorf(ZORVA_EINVAL, "mask start and end probabilities must lie between 0 and 1"), nullptr;
    if (!(p.period_decay > 0.0 && p.period_decay <= 1.0))
        return zorva_errorf(ZORVA_EINVAL, "mask period decay must be above 0 and at most 1"), nullptr;
    if (!(p.min_posterior > 0.0 && p.min_posterior <= 1.0))
        return zorva_errorf(ZORVA_EINVAL, "mask posterior must be above 0 and at most 1"), nullptr;

    auto *m = new (std::nothrow) zorva_masker_s;
    if (!m)
        return zorva_error(ZORVA_ENOMEM), nullptr;
    try {
        m->params = p;
        std::fill(std::begin(m->codes), std::end(m->codes), neutral);
        for (int a = 0; a < letters; a++)
            m->codes[static_cast<unsigned char>(blosum_letters[a])] = static_cast<uint8_t>(a);
        const double lambda = score_lambda();
        for (int a = 0; a <= letters; a++)
            for (int b = 0; b < zorva_mask_ratio_stride; b++)
                m->ratio[a][b] = b > letters                     ? 0.0f
                                 : a < letters && b < letters ? static_cast<float>(std::exp(lambda * blosum62[a][b]))
                                                              : 1.0f;
        std::vector<double> start(static_cast<size_t>(p.max_period));
        double weight = 1.0, total = 0.0;
        for (double &s : start) {
            s = weight;
            total += weight;
            weight *= p.period_decay;
        }
        for (double &s : start)
            s *= p.repeat_start / total;
        m->enter.assign((start.size() + zorva_mask_lanes - 1) / zorva_mask_lanes * zorva_mask_lanes, 0.0f);
        std::copy(start.begin(), start.end(), m->enter.begin());
        m->kernel = zorva_mask_kernel_runs(zorva_mask_kernel::avx512) ? zorva_mask_kernel::avx512
                    : zorva_mask_kernel_runs(zorva_mask_kernel::avx2) ? zorva_mask_kernel::avx2
                                                                        : zorva_mask_kernel::portable;
    } catch (const std::bad_alloc &) {
        delete m;
        return zorva_error(ZORVA_ENOMEM), nullptr;
    }
    return m;
}

void zorva_masker_destroy(zorva_masker *masker) { delete masker; }

namespace {

// Forward-backward over the background state and one repeat state per
// period, all values rescaled per position so that they stay in range
// (single precision is then plenty for a posterior compared with a
// threshold). Only the background's posterior is needed, so only its forward
// and backward values and the scale factors are kept per position; the
// repeat states live in one vector per direction.
//
// The emission ratios of position i for periods 1, 2, ... pair letter i with
// letters i - 1, i - 2, ...: for a block of positions [lo, hi) and each
// letter a, back[a] holds the ratios of a against the sequence read
// backwards from position hi - 2, so that those of periods 1 to K lie side by
// side at back[a] + hi - 1 - i. Each row ends in zeros where a period would
// reach before the sequence's start. The rows cover one block of positions at
// a time, so that their memory does not grow with the sequence; the values
// are the same whatever the block.
//
// Each period's recurrence is independent of the others, so the periods run
// side by side in vector lanes, every lane doing the scalar arithmetic of its
// period in the same order; the compiler may not contract a product and a sum
// into one rounding (no target here enables fused multiply-add, and clang is
// told so). A period that reaches before the sequence's start has a ratio of
// zero: its forward value stays exactly zero and its backward value is only
// ever multiplied by zero, so the groups of periods that all reach before the
// start are skipped, which adds nothing but exact zeros to the sums. For the
// same reason a sum starts from its first term instead of adding it to zero
// (no term is -0), which saves a step of latency.
constexpr size_t lanes = zorva_mask_lanes;
// Per-position work space of a longer sequence is given back afterwards.
constexpr size_t kept_positions = size_t{1} << 20;

typedef float float4 __attribute__((vector_size(16)));

// The lanes at p, which need not be aligned to a whole vector. No vector is
// passed by value: how it would be passed depends on the target, and these
// are compiled for the default one, then inlined into each kernel.
template <class V> [[gnu::always_inline]] inline void load(V &v, const float *p) { __builtin_memcpy(&v, p, sizeof v); }
template <class V> [[gnu::always_inline]] inline void store(float *p, const V &v) { __builtin_memcpy(p, &v, sizeof v); }

// The sum of the lanes' partial sums, always in the same tree:
// ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)). Each level adds a
// vector to its lanes swapped, which gives every pair (and then every pair
// of pairs) in one operation.
template <class V, size_t N> [[gnu::always_inline]] inline float lane_sum(const V (&acc)[N])
{
    static_assert(sizeof acc == lanes * sizeof(float) && (N == 1 || N == 2));
    if constexpr (N == 1) {
        const V pairs = acc[0] + __builtin_shufflevector(acc[0], acc[0], 1, 0, 3, 2, 5, 4, 7, 6);
        const V quads = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1, 6, 7, 4, 5);
        return quads[0] + quads[4];
    } else {
        V quads[2];
        for (size_t h = 0; h < 2; h++) {
            const V pairs = acc[h] + __builtin_shufflevector(acc[h], acc[h], 1, 0, 3, 2);
            quads[h] = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1);
        }
        return quads[0][0] + quads[1][0];
    }
}

// Grows without setting its values: each is written before it is read.
// Aligned to a cache line, so that whole rows of 16 floats are too.
template <class T> struct buffer {
    static constexpr std::align_val_t alignment{64};
    struct deleter {
        void operator()(T *p) const { ::operator delete[](p, alignment); }
    };
    std::unique_ptr<T[], deleter> values;
    size_t capacity = 0;

    T *hold(size_t count)
    {
        if (count > capacity) {
            values.reset(); // not both at once
            values.reset(static_cast<T *>(::operator new[](count * sizeof(T), alignment)));
            capacity = count;
        }
        return values.get();
    }
    void release()
    {
        values.reset();
        capacity = 0;
    }
};

// The codes of a sequence are preceded by this many of `outside`, so that
// the row fillers may read whole vectors of letters reaching before the
// sequence's start.
constexpr size_t code_margin = 32;
// The code of the positions before the start: a padding column of the ratio
// rows, zero against every letter.
constexpr uint8_t outside = zorva_mask_ratio_stride - 1;
static_assert(outside > letters);
// The rows' length is a multiple of this, so that the fillers write whole
// vectors (of up to this many floats).
constexpr size_t row_multiple = 16;

struct work_space {
    buffer<uint8_t> code;
    buffer<float> back, scale, fwd_background, bwd_background, repeat;
};
// Kept per thread, one per sequence in flight; the kernels take plain
// pointers into them, since every use of a thread-local object costs a
// lookup of its address.
thread_local work_space work[zorva_mask_max_ways];

// How much of each row of a block is read. A position reads whole groups of
// periods up to its distance from the sequence's start, from offset
// hi - 1 - i (hi - 2 - i backwards): never as far as hi + lanes, nor past the
// block's longest period. The entries from hi - 1 on pair a letter with the
// codes before the start, so they are zeros. A filler may write on up to the
// next multiple of its vector, at most row_multiple, reading as many codes
// before the start.
size_t row_entries(size_t lo, size_t hi, size_t periods)
{
    static_assert(lanes + row_multiple <= code_margin);
    return std::min(hi - lo + periods - 1, hi + lanes);
}

// The matrix is symmetric, so the ratios of a against everything are the row
// of a.
void fill_rows_plain(const zorva_masker_s &m, const uint8_t *code, float *back, size_t row_length, size_t lo,
                     size_t hi, size_t periods)
{
    const size_t length = row_entries(lo, hi, periods), before = std::min(length, hi - 1);
    for (int a = 0; a <= letters; a++) {
        float *__restrict row = back + a * row_length;
        const float *__restrict against = m.ratio[a];
        const uint8_t *__restrict last = code + hi - 1; // position hi - 1
        for (size_t t = 0; t < before; t++)
            row[t] = against[last[-1 - static_cast<ptrdiff_t>(t)]];
        std::fill(row + before, row + length, 0.0f);
    }
}

// The rows of positions [lo, hi) for the given sequence codes.
using fill_rows_fn = void(const zorva_masker_s &m, const uint8_t *code, float *back, size_t row_length, size_t lo,
                          size_t hi, size_t periods);

// What every step of one call needs, worked out once.
struct step_constants {
    const zorva_masker_s &m;
    const float *enter_at;
    size_t periods, groups, block_positions;
    float stay_background, end, stay_repeat;
    double threshold;

    step_constants(const zorva_masker_s &masker, size_t block)
        : m(masker), enter_at(masker.enter.data()), periods(masker.enter.size()), groups(periods / lanes),
          block_positions(block), stay_background(static_cast<float>(1.0 - masker.params.repeat_start)),
          end(static_cast<float>(masker.params.repeat_end)), stay_repeat(1.0f - end),
          threshold(masker.params.min_posterior)
    {
    }
};

// One sequence being masked: its forward pass, then its backward pass, one
// position per step. Each step waits for the one before it (the rescaling of
// a position needs the sum over all periods of the one before), so several
// tracks are stepped in turn and the processor overlaps their chains.
template <class vec, fill_rows_fn fill> struct track {
    static constexpr size_t width = sizeof(vec) / sizeof(float), per_group = lanes / width;
    static_assert(per_group * width == lanes);

    zorva_mask_job *job = nullptr; // null when idle
    work_space *space = nullptr;
    uint8_t *code = nullptr;
    float *back = nullptr, *scale = nullptr;
    float *fwd_background = nullptr, *bwd_at = nullptr; // the background's values per position
    float *__restrict r = nullptr; // r[k - 1] belongs to period k
    size_t n = 0, row_length = 0;
    // The rows in the buffer: those of [filled_lo, filled_hi) serve any
    // block [lo, filled_hi) with lo >= filled_lo.
    size_t filled_lo = 0, filled_hi = 0;
    size_t i = 0, lo = 0, hi = 0; // the position of the next step and its block
    bool forward = true;
    float background_value = 0.0f, repeat_sum = 0.0f, pending = 0.0f, bwd_background = 0.0f;

    // Takes a sequence of at least one position.
    [[gnu::always_inline]] inline void start(const step_constants &c, zorva_mask_job &j, work_space &w)
    {
        job = &j;
        space = &w;
        n = j.len;
        row_length = (std::min(n, c.block_positions) + c.periods + row_multiple - 1) / row_multiple * row_multiple;
        code = w.code.hold(code_margin + n) + code_margin;
        std::memset(code - code_margin, outside, code_margin);
        back = w.back.hold((letters + 1) * row_length);
        scale = w.scale.hold(n);
        fwd_background = w.fwd_background.hold(n);
        bwd_at = w.bwd_background.hold(n);
        r = w.repeat.hold(c.periods);
        std::fill(r, r + c.periods, 0.0f);
        const char *const seq = j.seq;
        const uint8_t *const codes = c.m.codes; // not reloaded after each store
        for (size_t p = 0; p < n; p++)
            code[p] = codes[static_cast<unsigned char>(seq[p])];
        filled_lo = filled_hi = 0;
        i = hi = 0;
        forward = true;
        // The repeat values are stored before the rescaling of their
        // position: the next position applies it along with its own factors.
        background_value = 1.0f;
        repeat_sum = 0.0f;
        pending = 1.0f;
    }

    [[gnu::always_inline]] inline void fill_rows(const step_constants &c, size_t from, size_t to)
    {
        if (to == filled_hi && filled_lo <= from)
            return;
        fill(c.m, code, back, row_length, from, to, c.periods);
        filled_lo = from;
        filled_hi = to;
    }

    // The letters masked, once both passes are done. (Deciding within the
    // backward steps would tie the other tracks' steps to this one's: a
    // change to the sequence that waits for the end of a step's chain holds
    // up the processor's later loads.)
    [[gnu::always_inline]] inline void mask_letters(const step_constants &c)
    {
        char *const seq = job->seq;
        double *const posteriors = job->posteriors;
        const double threshold = c.threshold;
        size_t masked = 0;
        for (size_t p = 0; p < n; p++) {
            // Exact: a product of two floats fits a double.
            const double background_posterior = double{fwd_background[p]} * bwd_at[p];
            if (posteriors)
                posteriors[p] = background_posterior;
            // Without a branch, which would be taken at random in repeats.
            const bool masks = (1.0 - background_posterior >= threshold) & (code[p] != neutral);
            seq[p] = static_cast<char>(seq[p] + masks * ('a' - 'A'));
            masked += masks;
        }
        job->masked = masked;
    }

    // Periods k + 1 to k + width of a position: their new values into r
    // (held_at) and what they add to the position's sum. Forward, a is the
    // background's value and b the repeat states' factor for staying;
    // backward, a is the factor for leaving and b that for staying.
    template <bool backward>
    [[gnu::always_inline]] static inline void periods_at(size_t k, const float *__restrict enter_at,
                                                         float *__restrict held_at, const float *__restrict ratio,
                                                         float a, float b, vec &term)
    {
        vec entering, held, q;
        load(entering, enter_at + k);
        load(held, held_at + k);
        load(q, ratio + k);
        if constexpr (backward) {
            const vec emitted = q * held;
            term = entering * emitted;
            store<vec>(held_at + k, a + b * emitted);
        } else {
            term = (entering * a + held * b) * q;
            store(held_at + k, term);
        }
    }

    // The sum over the periods of the first `groups` groups, each lane
    // adding up its own periods; the first group starts the sums instead of
    // being added to zeros.
    template <bool backward>
    [[gnu::always_inline]] static inline float sum_over_groups(size_t groups, const float *__restrict enter_at,
                                                               float *__restrict held_at,
                                                               const float *__restrict ratio, float a, float b)
    {
        vec acc[per_group] = {};
        if (groups > 0) {
            for (size_t h = 0; h < per_group; h++) {
                vec t;
                periods_at<backward>(h * width, enter_at, held_at, ratio, a, b, t);
                acc[h] = t;
            }
            for (size_t g = 1; g < groups; g++)
                for (size_t h = 0; h < per_group; h++) {
                    vec t;
                    periods_at<backward>(g * lanes + h * width, enter_at, held_at, ratio, a, b, t);
                    acc[h] += t;
                }
        }
        return lane_sum(acc);
    }

    // One position; false once the sequence is done.
    [[gnu::always_inline]] inline bool step(const step_constants &c)
    {
        if (forward)
            return step_forward(c) || start_backward(c);
        return step_backward(c);
    }

    // One position of the forward pass; false once it is done.
    [[gnu::always_inline]] inline bool step_forward(const step_constants &c)
    {
        if (i == hi) {
            hi = std::min(n, i + c.block_positions);
            fill_rows(c, i, hi);
        }
        const float *__restrict ratio = back + code[i] * row_length + (hi - 1 - i);
        const float stay = c.stay_repeat * pending;
        const size_t reached = std::min((i + lanes - 1) / lanes, c.groups); // periods up to i
        const float sum = sum_over_groups<false>(reached, c.enter_at, r, ratio, background_value, stay);
        const float b = background_value * c.stay_background + repeat_sum * c.end;
        const float inv = 1.0f / (b + sum);
        background_value = b * inv;
        repeat_sum = sum * inv;
        pending = inv;
        scale[i] = inv;
        fwd_background[i] = background_value;
        return ++i < n;
    }

    // False if the backward pass has no step (a single position).
    [[gnu::always_inline]] inline bool start_backward(const step_constants &c)
    {
        // r now holds the repeat states' backward values, all 1 at the last
        // position.
        std::fill(r, r + c.periods, 1.0f);
        bwd_background = 1.0f;
        bwd_at[n - 1] = 1.0f;
        forward = false;
        lo = n;
        i = n - 1;
        return i-- > 0;
    }

    // One position of the backward pass; false once it is done.
    [[gnu::always_inline]] inline bool step_backward(const step_constants &c)
    {
        // Emissions of position i + 1, reached from position i.
        if (i + 1 < lo) {
            hi = i + 2;
            lo = hi > c.block_positions ? hi - c.block_positions : 1;
            fill_rows(c, lo, hi);
        }
        const float *__restrict ratio = back + code[i + 1] * row_length + (hi - 2 - i);
        const float inv = scale[i + 1];
        const float leave = c.end * bwd_background * inv, stay = c.stay_repeat * inv;
        const size_t reached = std::min((i + lanes) / lanes, c.groups); // periods up to i + 1
        const float enter = sum_over_groups<true>(reached, c.enter_at, r, ratio, leave, stay);
        bwd_background = (c.stay_background * bwd_background + enter) * inv;
        bwd_at[i] = bwd_background;
        return i-- > 0;
    }

    [[gnu::always_inline]] inline void finish(const step_constants &c)
    {
        mask_letters(c);
        job = nullptr;
        if (n > kept_positions) {
            space->code.release();
            space->scale.release();
            space->fwd_background.release();
            space->bwd_background.release();
        }
    }
};

// Hands out the jobs to tracks as they become free, so that sequences of
// different lengths keep every track busy. (No lambdas here: they would be
// compiled apart from the kernel, for the default target.)
struct job_queue {
    zorva_mask_job *jobs;
    size_t count, next = 0, busy = 0;

    template <class track_type>
    [[gnu::always_inline]] inline void take(const step_constants &c, track_type &t, work_space &space)
    {
        while (next < count && jobs[next].len == 0)
            jobs[next++].masked = 0;
        if (next < count) {
            t.start(c, jobs[next++], space);
            busy++;
        }
    }

    template <class track_type>
    [[gnu::always_inline]] inline void advance(const step_constants &c, track_type &t, work_space &space)
    {
        if (t.job && !t.step(c)) {
            t.finish(c);
            busy--;
            take(c, t, space);
        }
    }

    // With a single track there is nothing to take turns with: each pass
    // is a loop of its own.
    template <class track_type>
    [[gnu::always_inline]] inline void run_alone(const step_constants &c, track_type &t, work_space &space)
    {
        for (take(c, t, space); t.job; take(c, t, space)) {
            while (t.step_forward(c)) {
            }
            if (t.start_backward(c))
                while (t.step_backward(c)) {
                }
            t.finish(c);
            busy--;
        }
    }
};

// Masks the jobs as many at a time as there are tracks. Each sequence's
// arithmetic is its own, whichever track runs it and beside whatever other
// sequence. Every track is a variable of its own (not indexed at run time),
// so that its state may stay in registers.
template <class vec, fill_rows_fn fill, size_t... w>
[[gnu::always_inline]] inline void mask_each_with(const zorva_masker_s &m, zorva_mask_job *jobs, size_t count,
                                                  size_t block_positions, std::index_sequence<w...>)
{
    static_assert(sizeof...(w) <= zorva_mask_max_ways);
    const step_constants c(m, block_positions);
    work_space *const spaces = work;
    track<vec, fill> tracks[sizeof...(w)];
    job_queue queue{jobs, count};
    if constexpr (sizeof...(w) == 1)
        return queue.run_alone(c, tracks[0], spaces[0]);
    (queue.take(c, tracks[w], spaces[w]), ...);
    while (queue.busy > 0)
        (queue.advance(c, tracks[w], spaces[w]), ...);
}

template <class vec, fill_rows_fn fill>
[[gnu::always_inline]] inline void mask_each_ways(const zorva_masker_s &m, zorva_mask_job *jobs, size_t count,
                                                  size_t block_positions, size_t ways)
{
    static_assert(zorva_mask_max_ways == 4);
    switch (ways) {
    case 1:
        return mask_each_with<vec, fill>(m, jobs, count, block_positions, std::make_index_sequence<1>());
    case 2:
        return mask_each_with<vec, fill>(m, jobs, count, block_positions, std::make_index_sequence<2>());
    case 3:
        return mask_each_with<vec, fill>(m, jobs, count, block_positions, std::make_index_sequence<3>());
    default:
        return mask_each_with<vec, fill>(m, jobs, count, block_positions, std::make_index_sequence<4>());
    }
}

void mask_each_portable(const zorva_masker_s &m, zorva_mask_job *jobs, size_t count, size_t block_positions,
                        size_t ways)
{
    mask_each_ways<float4, fill_rows_plain>(m, jobs, count, block_positions, ways);
}

#if defined(__x86_64__) || defined(__i386__)

typedef float float8 __attribute__((vector_size(32)));

// The rows eight positions at a time: the 21 ratios of a row are three
// vectors of eight, from which each position's code picks its own.
__attribute__((target("avx2"))) void fill_rows_avx2(const zorva_masker_s &m, const uint8_t *code, float *back,
                                                     size_t row_length, size_t lo, size_t hi, size_t periods)
{
    const size_t length = row_entries(lo, hi, periods);
    const uint8_t *const last = code + hi - 1; // position hi - 1
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
    for (size_t t = 0; t < length; t += 8) {
        // Positions hi - 9 - t to hi - 2 - t, read backwards (those before
        // the start as `outside`).
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(last - 8 - t));
        const __m256i index = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(bytes), reverse);
        const __m256 second = _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, seven));
        const __m256 third = _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, fifteen));
        for (int a = 0; a <= letters; a++) {
            const float *against = m.ratio[a];
            __m256 v = _mm256_permutevar8x32_ps(_mm256_loadu_ps(against), index);
            v = _mm256_blendv_ps(v, _mm256_permutevar8x32_ps(_mm256_loadu_ps(against + 8), index), second);
            v = _mm256_blendv_ps(v, _mm256_permutevar8x32_ps(_mm256_loadu_ps(against + 16), index), third);
            _mm256_storeu_ps(back + a * row_length + t, v);
        }
    }
}

__attribute__((target("avx2"))) void mask_each_avx2(const zorva_masker_s &m, zorva_mask_job *jobs, size_t count,
                                                     size_t block_positions, size_t ways)
{
    mask_each_ways<float8, fill_rows_avx2>(m, jobs, count, block_positions, ways);
}

// The rows sixteen positions at a time: the 21 ratios of a row lie in two
// vectors of sixteen (ratios 0 to 15 and 8 to 23), from which one two-table
// permutation picks each position's own. No arithmetic is done here, so the
// fused multiply-adds that come with AVX-512 cannot change a sum.
__attribute__((target("avx512f"))) void fill_rows_avx512(const zorva_masker_s &m, const uint8_t *code, float *back,
                                                         size_t row_length, size_t lo, size_t hi, size_t periods)
{
    const size_t length = row_entries(lo, hi, periods);
    const uint8_t *const last = code + hi - 1; // position hi - 1
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i fifteen = _mm_set1_epi8(15), eight = _mm_set1_epi8(8);
    for (size_t t = 0; t < length; t += 16) {
        // Positions hi - 17 - t to hi - 2 - t, read backwards (those before
        // the start as `outside`); codes from 16 on are found 8 places on,
        // in the second vector.
        __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(last - 16 - t)), reverse);
        bytes = _mm_add_epi8(bytes, _mm_and_si128(_mm_cmpgt_epi8(bytes, fifteen), eight));
        const __m512i index = _mm512_maskz_cvtepu8_epi32(0xffff, bytes);
        for (int a = 0; a <= letters; a++) {
            const float *against = m.ratio[a];
            _mm512_store_ps(back + a * row_length + t,
                            _mm512_permutex2var_ps(_mm512_loadu_ps(against), index, _mm512_loadu_ps(against + 8)));
        }
    }
}

// The AVX2 loops with the rows filled as above (a call per block: a filler
// for a wider target is not inlined into them).
__attribute__((target("avx2"))) void mask_each_avx512(const zorva_masker_s &m, zorva_mask_job *jobs, size_t count,
                                                       size_t block_positions, size_t ways)
{
    mask_each_ways<float8, fill_rows_avx512>(m, jobs, count, block_positions, ways);
}

#endif

} // namespace

bool zorva_mask_kernel_runs(zorva_mask_kernel kernel)
{
    switch (kernel) {
    case zorva_mask_kernel::portable:
        return true;
    case zorva_mask_kernel::avx2:
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case zorva_mask_kernel::avx512:
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
#else
        return false;
#endif
    }
    return false;
}

size_t zorva_masker_mask(const zorva_masker *masker, char *seq, size_t len)
{
    return zorva_masker_mask_blocked(masker, seq, len, zorva_mask_block_positions);
}

size_t zorva_masker_mask_blocked(const zorva_masker *masker, char *seq, size_t len, size_t block)
{
    return zorva_masker_mask_blocked(masker, seq, len, block, masker->kernel, nullptr);
}

size_t zorva_masker_mask_blocked(const zorva_masker *masker, char *seq, size_t len, size_t block,
                                 zorva_mask_kernel kernel, double *posteriors)
{
    zorva_mask_job job{seq, len, 0, posteriors};
    return zorva_masker_mask_each(masker, &job, 1, block, kernel, 1) == 0 ? job.masked : static_cast<size_t>(-1);
}

int zorva_masker_mask_each(const zorva_masker *masker, zorva_mask_job *jobs, size_t count)
{
    return zorva_masker_mask_each(masker, jobs, count, zorva_mask_block_positions, masker->kernel,
                                  zorva_mask_default_ways);
}

int zorva_masker_mask_each(const zorva_masker *masker, zorva_mask_job *jobs, size_t count, size_t block,
                           zorva_mask_kernel kernel, size_t ways)
{
    try {
#if defined(__x86_64__) || defined(__i386__)
        if (kernel == zorva_mask_kernel::avx2) {
            mask_each_avx2(*masker, jobs, count, block, ways);
            return 0;
        }
        if (kernel == zorva_mask_kernel::avx512) {
            mask_each_avx512(*masker, jobs, count, block, ways);
            return 0;
        }
#endif
        mask_each_portable(*masker, jobs, count, block, ways);
        return 0;
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}
