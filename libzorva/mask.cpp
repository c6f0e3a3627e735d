#include "mask.h"
#include "mask_internal.h"

#include "error.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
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
        m->kernel =
            zorva_mask_kernel_runs(zorva_mask_kernel::avx2) ? zorva_mask_kernel::avx2 : zorva_mask_kernel::portable;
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
// values and the scale factors are kept per position; the repeat states live
// in one vector per direction.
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

// The sum of the lanes' partial sums, always in the same tree.
template <class V, size_t N> [[gnu::always_inline]] inline float lane_sum(const V (&acc)[N])
{
    static_assert(sizeof acc == lanes * sizeof(float));
    float a[lanes];
    __builtin_memcpy(a, acc, sizeof a);
    return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
}

struct work_space {
    std::vector<uint8_t> code;
    std::vector<float> back, scale, fwd_background, repeat;
};
// Kept per thread; the kernels take plain pointers into it, since every use
// of a thread-local object costs a lookup of its address.
thread_local work_space work;

// The entries of the rows of a block: `length` in all, the first `before` of
// them pairing letters, the others zero.
struct row_span {
    size_t length, before;
};

row_span rows_of(size_t lo, size_t hi, size_t periods)
{
    // A position reads whole groups of periods up to its distance from the
    // sequence's start, from offset hi - 1 - i (hi - 2 - i backwards): never
    // as far as hi + lanes, nor past the block's longest period.
    const size_t length = std::min(hi - lo + periods - 1, hi + lanes);
    return {length, std::min(length, hi - 1)}; // letters before position hi - 1
}

// The matrix is symmetric, so the ratios of a against everything are the row
// of a.
void fill_rows_plain(const zorva_masker_s &m, const uint8_t *code, float *back, size_t row_length, size_t lo,
                     size_t hi, size_t periods)
{
    const row_span span = rows_of(lo, hi, periods);
    for (int a = 0; a <= letters; a++) {
        float *__restrict row = back + a * row_length;
        const float *__restrict against = m.ratio[a];
        const uint8_t *__restrict last = code + hi - 1; // position hi - 1
        for (size_t t = 0; t < span.before; t++)
            row[t] = against[last[-1 - static_cast<ptrdiff_t>(t)]];
        std::fill(row + span.before, row + span.length, 0.0f);
    }
}

// The rows of positions [lo, hi) for the given sequence codes.
using fill_rows_fn = void(const zorva_masker_s &m, const uint8_t *code, float *back, size_t row_length, size_t lo,
                          size_t hi, size_t periods);

template <class vec, fill_rows_fn fill>
[[gnu::always_inline]] inline size_t mask_with(const zorva_masker_s &m, char *seq, size_t n, size_t block_positions,
                                               double *posteriors)
{
    constexpr size_t width = sizeof(vec) / sizeof(float), per_group = lanes / width;
    static_assert(per_group * width == lanes);
    if (n == 0)
        return 0;
    const size_t periods = m.enter.size(), groups = periods / lanes;
    const size_t row_length = std::min(n, block_positions) + periods;
    work.code.resize(n);
    work.back.resize((letters + 1) * row_length);
    work.scale.resize(n);
    work.fwd_background.resize(n);
    work.repeat.assign(periods, 0.0f);
    uint8_t *const code = work.code.data();
    float *const back = work.back.data(), *const scale = work.scale.data();
    float *const fwd_background = work.fwd_background.data();
    float *__restrict const r = work.repeat.data(); // r[k - 1] belongs to period k
    const float *__restrict const enter_at = m.enter.data();

    for (size_t i = 0; i < n; i++)
        code[i] = m.codes[static_cast<unsigned char>(seq[i])];
    // The rows in the buffer: those of [filled_lo, filled_hi) serve any
    // block [lo, filled_hi) with lo >= filled_lo.
    size_t filled_lo = 0, filled_hi = 0;
    const auto fill_rows = [&](size_t lo, size_t hi) {
        if (hi == filled_hi && filled_lo <= lo)
            return;
        fill(m, code, back, row_length, lo, hi, periods);
        filled_lo = lo;
        filled_hi = hi;
    };

    const float stay_background = static_cast<float>(1.0 - m.params.repeat_start);
    const float end = static_cast<float>(m.params.repeat_end), stay_repeat = 1.0f - end;

    // The repeat values are stored before the rescaling of their position:
    // the next position applies it along with its own factors.
    float background_value = 1.0f, repeat_sum = 0.0f, pending = 1.0f;
    size_t hi = 0;
    for (size_t i = 0; i < n; i++) {
        if (i == hi) {
            hi = std::min(n, i + block_positions);
            fill_rows(i, hi);
        }
        const float *__restrict ratio = back + code[i] * row_length + (hi - 1 - i);
        const float stay = stay_repeat * pending;
        const size_t reached = std::min((i + lanes - 1) / lanes, groups); // periods up to i
        vec acc[per_group] = {};
        for (size_t g = 0; g < reached; g++)
            for (size_t h = 0; h < per_group; h++) {
                const size_t k = g * lanes + h * width;
                vec entering, held, q;
                load(entering, enter_at + k);
                load(held, r + k);
                load(q, ratio + k);
                const vec v = (entering * background_value + held * stay) * q;
                store(r + k, v);
                acc[h] = g == 0 ? v : acc[h] + v;
            }
        const float sum = lane_sum(acc);
        const float b = background_value * stay_background + repeat_sum * end;
        const float inv = 1.0f / (b + sum);
        background_value = b * inv;
        repeat_sum = sum * inv;
        pending = inv;
        scale[i] = inv;
        fwd_background[i] = background_value;
    }

    // Backward: r now holds the repeat states' backward values, all 1 at the
    // last position.
    std::fill(r, r + periods, 1.0f);
    float bwd_background = 1.0f;
    size_t masked = 0;
    const double threshold = m.params.min_posterior;
    auto mask_at = [&](size_t i, double background_posterior) {
        if (posteriors)
            posteriors[i] = background_posterior;
        if (1.0 - background_posterior >= threshold && code[i] != neutral) {
            seq[i] = static_cast<char>(seq[i] - 'A' + 'a');
            masked++;
        }
    };
    mask_at(n - 1, fwd_background[n - 1]);
    size_t lo = n;
    for (size_t i = n - 1; i-- > 0;) {
        // Emissions of position i + 1, reached from position i.
        if (i + 1 < lo) {
            hi = i + 2;
            lo = hi > block_positions ? hi - block_positions : 1;
            fill_rows(lo, hi);
        }
        const float *__restrict ratio = back + code[i + 1] * row_length + (hi - 2 - i);
        const float inv = scale[i + 1];
        const float leave = end * bwd_background * inv, stay = stay_repeat * inv;
        const size_t reached = std::min((i + lanes) / lanes, groups); // periods up to i + 1
        vec acc[per_group] = {};
        for (size_t g = 0; g < reached; g++)
            for (size_t h = 0; h < per_group; h++) {
                const size_t k = g * lanes + h * width;
                vec q, held, entering;
                load(q, ratio + k);
                load(held, r + k);
                load(entering, enter_at + k);
                const vec emitted = q * held;
                const vec entered = entering * emitted;
                acc[h] = g == 0 ? entered : acc[h] + entered;
                store<vec>(r + k, leave + stay * emitted);
            }
        const float enter = lane_sum(acc);
        bwd_background = (stay_background * bwd_background + enter) * inv;
        mask_at(i, double{fwd_background[i]} * bwd_background);
    }
    if (n > kept_positions) {
        work.code = {};
        work.scale = {};
        work.fwd_background = {};
    }
    return masked;
}

size_t mask_portable(const zorva_masker_s &m, char *seq, size_t n, size_t block_positions, double *posteriors)
{
    return mask_with<float4, fill_rows_plain>(m, seq, n, block_positions, posteriors);
}

#if defined(__x86_64__) || defined(__i386__)

typedef float float8 __attribute__((vector_size(32)));

// The rows eight positions at a time: the 21 ratios of a row are three
// vectors of eight, from which each position's code picks its own.
__attribute__((target("avx2"))) void fill_rows_avx2(const zorva_masker_s &m, const uint8_t *code, float *back,
                                                     size_t row_length, size_t lo, size_t hi, size_t periods)
{
    const row_span span = rows_of(lo, hi, periods);
    const uint8_t *const last = code + hi - 1; // position hi - 1
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
    size_t t = 0;
    for (; t + 8 <= span.before; t += 8) {
        // Positions hi - 9 - t to hi - 2 - t, read backwards.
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
    for (int a = 0; a <= letters; a++) {
        float *row = back + a * row_length;
        for (size_t u = t; u < span.before; u++)
            row[u] = m.ratio[a][last[-1 - static_cast<ptrdiff_t>(u)]];
        std::fill(row + span.before, row + span.length, 0.0f);
    }
}

__attribute__((target("avx2"))) size_t mask_avx2(const zorva_masker_s &m, char *seq, size_t n,
                                                 size_t block_positions, double *posteriors)
{
    return mask_with<float8, fill_rows_avx2>(m, seq, n, block_positions, posteriors);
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
    try {
#if defined(__x86_64__) || defined(__i386__)
        if (kernel == zorva_mask_kernel::avx2)
            return mask_avx2(*masker, seq, len, block, posteriors);
#endif
        return mask_portable(*masker, seq, len, block, posteriors);
    } catch (const std::bad_alloc &) {
        zorva_error(ZORVA_ENOMEM);
        return static_cast<size_t>(-1);
    }
}
