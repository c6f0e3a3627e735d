#include "mask.h"
#include "mask_internal.h"

#include "error.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace {

constexpr int letters = 20;
constexpr uint8_t neutral = letters; // code of every character outside the 20 letters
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

struct zorva_masker_s {
    zorva_mask_params params;
    uint8_t codes[256];
    // Emission ratio of a letter given the letter one period before it.
    float ratio[letters + 1][letters + 1];
    // Probability of entering the repeat state of period k + 1 from the
    // background.
    std::vector<double> start;
};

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
            for (int b = 0; b <= letters; b++)
                m->ratio[a][b] = a < letters && b < letters ? static_cast<float>(std::exp(lambda * blosum62[a][b])) : 1.0f;
        m->start.resize(static_cast<size_t>(p.max_period));
        double weight = 1.0, total = 0.0;
        for (double &s : m->start) {
            s = weight;
            total += weight;
            weight *= p.period_decay;
        }
        for (double &s : m->start)
            s *= p.repeat_start / total;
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
// reach before the sequence's start, so that every position runs over all
// periods, in blocks of `lanes`, without a test (the periods are padded to
// whole blocks, with a start probability of zero). The rows cover one block
// of positions at a time, so that their memory does not grow with the
// sequence; the values are the same whatever the block.
constexpr size_t lanes = 8;
// Per-position work space of a longer sequence is given back afterwards.
constexpr size_t kept_positions = size_t{1} << 20;

size_t mask_sequence(const zorva_masker &m, char *seq, size_t n, size_t block_positions)
{
    if (n == 0)
        return 0;
    const size_t periods = (m.start.size() + lanes - 1) / lanes * lanes;
    const size_t row_length = std::min(n, block_positions) + periods;
    // Work space kept per thread; plain pointers into it, since every use of
    // a thread-local object costs a lookup of its address.
    thread_local struct {
        std::vector<uint8_t> code;
        std::vector<float> back, scale, fwd_background, repeat, start;
    } work;
    work.code.resize(n);
    work.back.resize((letters + 1) * row_length);
    work.scale.resize(n);
    work.fwd_background.resize(n);
    work.repeat.assign(periods, 0.0f);
    work.start.assign(periods, 0.0f);
    std::copy(m.start.begin(), m.start.end(), work.start.begin());
    uint8_t *const code = work.code.data();
    float *const back = work.back.data(), *const scale = work.scale.data();
    float *const fwd_background = work.fwd_background.data();
    float *__restrict const r = work.repeat.data(); // r[k - 1] belongs to period k
    const float *__restrict const enter_at = work.start.data();

    for (size_t i = 0; i < n; i++)
        code[i] = m.codes[static_cast<unsigned char>(seq[i])];
    // The rows of positions [lo, hi); the matrix is symmetric, so the ratios
    // of a against everything are the row of a.
    const auto fill_rows = [&](size_t lo, size_t hi) {
        const size_t length = hi - lo + periods - 1;
        const size_t before = std::min(length, hi - 1); // letters before position hi - 1
        for (int a = 0; a <= letters; a++) {
            float *__restrict row = back + a * row_length;
            const float *__restrict against = m.ratio[a];
            const uint8_t *__restrict last = code + hi - 1; // position hi - 1
            for (size_t t = 0; t < before; t++)
                row[t] = against[last[-1 - static_cast<ptrdiff_t>(t)]];
            std::fill(row + before, row + length, 0.0f);
        }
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
        float acc[lanes] = {};
        for (size_t k = 0; k < periods; k += lanes)
            for (size_t j = 0; j < lanes; j++) {
                const float v = (background_value * enter_at[k + j] + r[k + j] * stay) * ratio[k + j];
                r[k + j] = v;
                acc[j] += v;
            }
        const float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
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
        float acc[lanes] = {};
        for (size_t k = 0; k < periods; k += lanes)
            for (size_t j = 0; j < lanes; j++) {
                const float emitted = ratio[k + j] * r[k + j];
                acc[j] += enter_at[k + j] * emitted;
                r[k + j] = leave + stay * emitted;
            }
        const float enter = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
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

} // namespace

size_t zorva_masker_mask(const zorva_masker *masker, char *seq, size_t len)
{
    return zorva_masker_mask_blocked(masker, seq, len, zorva_mask_block_positions);
}

size_t zorva_masker_mask_blocked(const zorva_masker *masker, char *seq, size_t len, size_t block)
{
    try {
        return mask_sequence(*masker, seq, len, block);
    } catch (const std::bad_alloc &) {
        zorva_error(ZORVA_ENOMEM);
        return static_cast<size_t>(-1);
    }
}
