#include "mask.h"

#include "error.h"

#include <algorithm>
#include <cmath>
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
    double ratio[letters + 1][letters + 1];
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
                m->ratio[a][b] = a < letters && b < letters ? std::exp(lambda * blosum62[a][b]) : 1.0;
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
// period, all values rescaled per position so that they stay in range. Only
// the background's posterior is needed, so only its forward values and the
// scale factors are kept per position; the repeat states live in one vector
// per direction.
size_t mask_sequence(const zorva_masker &m, char *seq, size_t n)
{
    if (n == 0)
        return 0;
    thread_local std::vector<uint8_t> code;
    thread_local std::vector<double> scale, fwd_background, repeat;
    code.resize(n);
    scale.resize(n);
    fwd_background.resize(n);
    const size_t periods = m.start.size();
    repeat.assign(periods + 1, 0.0);
    for (size_t i = 0; i < n; i++)
        code[i] = m.codes[static_cast<unsigned char>(seq[i])];

    const double stay_background = 1.0 - m.params.repeat_start;
    const double end = m.params.repeat_end, stay_repeat = 1.0 - end;
    const double *start = m.start.data();
    double *r = repeat.data() + 1; // r[k - 1] belongs to period k

    double background_value = 1.0, repeat_sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        const double *row = m.ratio[code[i]];
        const size_t kmax = std::min(periods, i);
        double sum = 0.0;
        for (size_t k = 1; k <= kmax; k++) {
            double v = (background_value * start[k - 1] + r[k - 1] * stay_repeat) * row[code[i - k]];
            r[k - 1] = v;
            sum += v;
        }
        const double b = background_value * stay_background + repeat_sum * end;
        const double c = b + sum;
        const double inv = 1.0 / c;
        for (size_t k = 1; k <= kmax; k++)
            r[k - 1] *= inv;
        background_value = b * inv;
        repeat_sum = sum * inv;
        scale[i] = c;
        fwd_background[i] = background_value;
    }

    // Backward: r now holds the repeat states' backward values, all 1 at the
    // last position.
    std::fill(r, r + periods, 1.0);
    double bwd_background = 1.0;
    size_t masked = 0;
    const double threshold = m.params.min_posterior;
    auto mask_at = [&](size_t i, double background_posterior) {
        if (1.0 - background_posterior >= threshold && code[i] != neutral) {
            seq[i] = static_cast<char>(seq[i] - 'A' + 'a');
            masked++;
        }
    };
    mask_at(n - 1, fwd_background[n - 1]);
    for (size_t i = n - 1; i-- > 0;) {
        // Emissions of position i + 1, reached from position i.
        const double *row = m.ratio[code[i + 1]];
        const size_t kmax = std::min(periods, i + 1);
        const double inv = 1.0 / scale[i + 1];
        double enter = 0.0;
        for (size_t k = 1; k <= kmax; k++) {
            const double emitted = row[code[i + 1 - k]] * r[k - 1];
            enter += start[k - 1] * emitted;
            r[k - 1] = (end * bwd_background + stay_repeat * emitted) * inv;
        }
        const double b = (stay_background * bwd_background + enter) * inv;
        for (size_t k = kmax + 1; k <= periods; k++)
            r[k - 1] = end * bwd_background * inv;
        bwd_background = b;
        mask_at(i, fwd_background[i] * bwd_background);
    }
    return masked;
}

} // namespace

size_t zorva_masker_mask(const zorva_masker *masker, char *seq, size_t len)
{
    try {
        return mask_sequence(*masker, seq, len);
    } catch (const std::bad_alloc &) {
        zorva_error(ZORVA_ENOMEM);
        return static_cast<size_t>(-1);
    }
}
