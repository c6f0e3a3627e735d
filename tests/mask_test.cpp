#include "libzorva/error.h"
#include "libzorva/mask.h"
#include "libzorva/mask_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct MaskerDeleter {
    void operator()(zorva_masker *m) const { zorva_masker_destroy(m); }
};
using masker_ptr = std::unique_ptr<zorva_masker, MaskerDeleter>;

masker_ptr make_masker(const zorva_mask_params *params = nullptr)
{
    masker_ptr m(zorva_masker_create(params));
    EXPECT_TRUE(m) << zorva_errmsg;
    return m;
}

std::string masked(const zorva_masker *m, std::string seq, size_t *count = nullptr)
{
    size_t n = zorva_masker_mask(m, seq.data(), seq.size());
    if (count)
        *count = n;
    return seq;
}

// Positions that the masker lower-cased.
std::vector<bool> mask_of(const std::string &before, const std::string &after)
{
    std::vector<bool> out;
    for (size_t i = 0; i < before.size(); i++)
        out.push_back(before[i] != after[i]);
    return out;
}

size_t count_in(const std::vector<bool> &mask, size_t from, size_t to)
{
    size_t n = 0;
    for (size_t i = from; i < to; i++)
        n += mask[i];
    return n;
}

// The masker written plainly: one position at a time, every period's ratio
// looked up directly, the whole sequence at once. Its arithmetic per period
// and the order of its sums are those of the masker, which must give exactly
// its letters whatever its kernel and block of positions.
std::string reference_masked(const zorva_masker_s &m, std::string seq, size_t *count, std::vector<double> &posteriors)
{
    const size_t n = seq.size(), periods = m.enter.size();
    *count = 0;
    posteriors.clear();
    if (n == 0)
        return seq;
    std::vector<uint8_t> code(n);
    for (size_t i = 0; i < n; i++)
        code[i] = m.codes[static_cast<unsigned char>(seq[i])];
    // Period k + 1 at position i compares it with position i - k - 1.
    const auto ratio = [&](size_t i, size_t k) { return k < i ? m.ratio[code[i]][code[i - k - 1]] : 0.0f; };
    const auto lane_sum = [](const float (&acc)[zorva_mask_lanes]) {
        return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    };
    const float stay_background = static_cast<float>(1.0 - m.params.repeat_start);
    const float end = static_cast<float>(m.params.repeat_end), stay_repeat = 1.0f - end;

    std::vector<float> r(periods, 0.0f), scale(n), fwd(n);
    float background = 1.0f, repeat_sum = 0.0f, pending = 1.0f;
    for (size_t i = 0; i < n; i++) {
        const float stay = stay_repeat * pending;
        float acc[zorva_mask_lanes] = {};
        for (size_t k = 0; k < periods; k++) {
            r[k] = (background * m.enter[k] + r[k] * stay) * ratio(i, k);
            acc[k % zorva_mask_lanes] += r[k];
        }
        const float sum = lane_sum(acc);
        const float b = background * stay_background + repeat_sum * end;
        const float inv = 1.0f / (b + sum);
        background = b * inv;
        repeat_sum = sum * inv;
        pending = inv;
        scale[i] = inv;
        fwd[i] = background;
    }
    std::fill(r.begin(), r.end(), 1.0f);
    float bwd = 1.0f;
    posteriors.resize(n);
    const auto mask_at = [&](size_t i, double background_posterior) {
        posteriors[i] = background_posterior;
        if (1.0 - background_posterior >= m.params.min_posterior && code[i] != zorva_mask_neutral) {
            seq[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(seq[i])));
            ++*count;
        }
    };
    mask_at(n - 1, fwd[n - 1]);
    for (size_t i = n - 1; i-- > 0;) {
        const float inv = scale[i + 1];
        const float leave = end * bwd * inv, stay = stay_repeat * inv;
        float acc[zorva_mask_lanes] = {};
        for (size_t k = 0; k < periods; k++) {
            const float emitted = ratio(i + 1, k) * r[k];
            acc[k % zorva_mask_lanes] += m.enter[k] * emitted;
            r[k] = leave + stay * emitted;
        }
        bwd = (stay_background * bwd + lane_sum(acc)) * inv;
        mask_at(i, double{fwd[i]} * bwd);
    }
    return seq;
}

std::string random_protein(std::mt19937 &rng, size_t length)
{
    static const std::string letters = "ARNDCQEGHILKMFPSTWYV";
    std::string seq(length, 'A');
    for (char &c : seq)
        c = letters[rng() % letters.size()];
    return seq;
}

// A unit of `period` random letters repeated over [from, to) of seq, with a
// substitution now and then.
void plant_repeat(std::mt19937 &rng, std::string &seq, size_t from, size_t to, size_t period)
{
    for (size_t i = from + period; i < to && i < seq.size(); i++)
        seq[i] = rng() % 10 == 0 ? "ARNDCQEGHILKMFPSTWYV"[rng() % 20] : seq[i - period];
}

// The kernels this processor runs.
std::vector<zorva_mask_kernel> kernels_here()
{
    std::vector<zorva_mask_kernel> kernels;
    for (zorva_mask_kernel k : {zorva_mask_kernel::portable, zorva_mask_kernel::avx2, zorva_mask_kernel::avx512})
        if (zorva_mask_kernel_runs(k))
            kernels.push_back(k);
    return kernels;
}

// Every kernel this processor runs, with any block of positions, masks
// exactly the letters of the plain masker, from the same posteriors to the
// last bit, for every parameter the masker takes: sequences of every length around the groups of periods, repeats of
// every period up to beyond the longest, repeats across the border of the
// masker's blocks, and characters outside the alphabet inside repeats.
TEST(MaskTest, EveryKernelMasksLikeThePlainMasker)
{
    std::mt19937 rng(2027);
    std::vector<std::pair<std::string, std::string>> inputs;
    for (size_t length : {1, 2, 3, 7, 8, 9, 15, 16, 17, 49, 50, 51, 55, 56, 57, 63, 64, 65, 120, 350})
        inputs.emplace_back("random of " + std::to_string(length), random_protein(rng, length));
    for (size_t period = 1; period <= 70; period++) {
        std::string seq = random_protein(rng, 100 + 4 * period);
        plant_repeat(rng, seq, 30, 30 + 3 * period + 20, period);
        inputs.emplace_back("period " + std::to_string(period), seq);
    }
    {
        std::string seq = random_protein(rng, 3 * zorva_mask_block_positions + 123);
        for (size_t border : {zorva_mask_block_positions, 2 * zorva_mask_block_positions})
            for (size_t period : {1, 7, 23, 48})
                plant_repeat(rng, seq, border - 3 * period - 40 + period * 11 % 17, border + 2 * period + 30, period);
        plant_repeat(rng, seq, seq.size() - 200, seq.size(), 5); // up to the last letter
        inputs.emplace_back("repeats across block borders", seq);
    }
    {
        std::string seq = random_protein(rng, 400);
        plant_repeat(rng, seq, 50, 150, 3);
        plant_repeat(rng, seq, 200, 330, 12);
        for (size_t i = 0; i < seq.size(); i += 1 + rng() % 9)
            seq[i] = "xXBZJOU*-1 aq\x7f\xe9"[rng() % 15];
        inputs.emplace_back("other characters", seq);
        inputs.emplace_back("nothing but other characters", std::string(70, 'X'));
        inputs.emplace_back("lower-case run", std::string(90, 's'));
    }

    std::vector<zorva_mask_params> param_sets;
    for (int max_period : {1, 3, 8, 9, 50, 64, 100}) {
        zorva_mask_params p;
        zorva_mask_params_default(&p);
        p.max_period = max_period;
        param_sets.push_back(p);
    }
    const auto varied = [&](void (*change)(zorva_mask_params &)) {
        zorva_mask_params p;
        zorva_mask_params_default(&p);
        change(p);
        param_sets.push_back(p);
    };
    varied([](zorva_mask_params &p) { p.repeat_start = 0.3; });
    varied([](zorva_mask_params &p) { p.repeat_start = 1e-9; });
    varied([](zorva_mask_params &p) { p.repeat_end = 0.6; });
    varied([](zorva_mask_params &p) { p.repeat_end = 1e-4; });
    varied([](zorva_mask_params &p) { p.period_decay = 1.0; });
    varied([](zorva_mask_params &p) { p.period_decay = 0.3; });
    varied([](zorva_mask_params &p) { p.min_posterior = 1.0; });
    varied([](zorva_mask_params &p) { p.min_posterior = 0.01; });

    const std::vector<zorva_mask_kernel> kernels = kernels_here();
    size_t masked_anywhere = 0;
    for (const zorva_mask_params &params : param_sets) {
        masker_ptr m = make_masker(&params);
        ASSERT_TRUE(m);
        for (const auto &[what, seq] : inputs) {
            size_t expected_count = 0;
            std::vector<double> expected_posteriors, posteriors(seq.size());
            const std::string expected = reference_masked(*m, seq, &expected_count, expected_posteriors);
            masked_anywhere += expected_count;
            for (zorva_mask_kernel kernel : kernels)
                for (size_t block : {zorva_mask_block_positions, size_t{1}, size_t{57}, size_t{1000}}) {
                    const std::string how = what + ", max period " + std::to_string(params.max_period) +
                                            ", kernel " + std::to_string(static_cast<int>(kernel)) + ", block " +
                                            std::to_string(block);
                    std::string out = seq;
                    EXPECT_EQ(zorva_masker_mask_blocked(m.get(), out.data(), out.size(), block, kernel,
                                                        posteriors.data()),
                              expected_count)
                        << how;
                    EXPECT_EQ(out, expected) << how;
                    // Bit for bit (a NaN would fail too).
                    for (size_t i = 0; i < seq.size(); i++)
                        if (std::memcmp(&posteriors[i], &expected_posteriors[i], sizeof(double)) != 0) {
                            ADD_FAILURE() << how << ": posterior at " << i << " is " << posteriors[i]
                                          << " instead of " << expected_posteriors[i];
                            break;
                        }
                }
            std::string through_api = seq;
            EXPECT_EQ(zorva_masker_mask(m.get(), through_api.data(), through_api.size()), expected_count);
            EXPECT_EQ(through_api, expected) << what;
        }
    }
    EXPECT_GT(masked_anywhere, 0u); // the comparison covers masked letters too
}

// Masking several sequences in one call, side by side in the kernels, gives
// each exactly the plain masker's count, letters and posteriors, whatever the
// kernel, the block of positions, the number of sequences in flight and the
// company a sequence keeps: sequences of every length around the blocks'
// borders (which a track reaches while the others are elsewhere in theirs),
// ORF-sized ones, empty ones and ones without a standard letter, in batches
// whose neighbours differ in length so that the tracks take new sequences
// at different times.
TEST(MaskTest, BatchesMaskEachSequenceLikeThePlainMasker)
{
    std::mt19937 rng(2029);
    std::vector<std::string> seqs;
    for (size_t length : {zorva_mask_block_positions - 1, zorva_mask_block_positions, zorva_mask_block_positions + 1,
                          2 * zorva_mask_block_positions + 1}) {
        std::string seq = random_protein(rng, length);
        plant_repeat(rng, seq, length - 300, length, 4);
        if (length > zorva_mask_block_positions + 100)
            plant_repeat(rng, seq, zorva_mask_block_positions - 60, zorva_mask_block_positions + 40, 9);
        seqs.push_back(seq);
    }
    for (size_t length : {0, 1, 2, 7, 8, 9, 0, 17, 49, 57, 120})
        seqs.push_back(random_protein(rng, length));
    for (int orf = 0; orf < 24; orf++) {
        std::string seq = random_protein(rng, 20 + rng() % 41);
        if (orf % 3 == 0)
            plant_repeat(rng, seq, 3, seq.size(), 1 + rng() % 6);
        seqs.push_back(seq);
    }
    seqs.push_back(std::string(40, 'X'));
    seqs.push_back("xb*-1 z");
    seqs.push_back(std::string(30, 's'));
    {
        std::string seq = random_protein(rng, 300);
        plant_repeat(rng, seq, 20, 200, 3);
        for (size_t i = 0; i < seq.size(); i += 1 + rng() % 9)
            seq[i] = "xXBZJOU*-1 aq"[rng() % 13];
        seqs.push_back(seq);
    }
    std::shuffle(seqs.begin() + 4, seqs.end(), rng); // the long ones lead, the rest mixed

    // Whole set in one call, reversed, and in runs of two and three.
    std::vector<std::vector<size_t>> batches(1);
    for (size_t i = 0; i < seqs.size(); i++)
        batches[0].push_back(i);
    batches.emplace_back(batches[0].rbegin(), batches[0].rend());
    for (size_t run : {2, 3})
        for (size_t from = 0; from < seqs.size(); from += run) {
            batches.emplace_back();
            for (size_t i = from; i < std::min(seqs.size(), from + run); i++)
                batches.back().push_back((i * 7) % seqs.size());
        }

    const std::vector<zorva_mask_kernel> kernels = kernels_here();
    std::vector<zorva_mask_params> param_sets(3);
    for (zorva_mask_params &p : param_sets)
        zorva_mask_params_default(&p);
    param_sets[1].max_period = 9;
    param_sets[2].min_posterior = 0.01;
    size_t masked_anywhere = 0;
    for (const zorva_mask_params &params : param_sets) {
        masker_ptr m = make_masker(&params);
        ASSERT_TRUE(m);
        std::vector<std::string> expected(seqs.size());
        std::vector<size_t> expected_count(seqs.size());
        std::vector<std::vector<double>> expected_posteriors(seqs.size());
        for (size_t i = 0; i < seqs.size(); i++) {
            expected[i] = reference_masked(*m, seqs[i], &expected_count[i], expected_posteriors[i]);
            masked_anywhere += expected_count[i];
        }
        const auto check = [&](const std::vector<size_t> &batch, const std::string &how, auto &&mask) {
            std::vector<std::string> out(batch.size());
            std::vector<std::vector<double>> posteriors(batch.size());
            std::vector<zorva_mask_job> jobs(batch.size());
            for (size_t j = 0; j < batch.size(); j++) {
                out[j] = seqs[batch[j]];
                posteriors[j].assign(out[j].size(), -1.0);
                jobs[j] = {out[j].data(), out[j].size(), 12345, posteriors[j].data()};
            }
            ASSERT_EQ(mask(jobs), 0) << how;
            for (size_t j = 0; j < batch.size(); j++) {
                const size_t i = batch[j];
                const std::string which = how + ", sequence " + std::to_string(i) + " of length " +
                                          std::to_string(seqs[i].size()) + " at " + std::to_string(j);
                EXPECT_EQ(jobs[j].masked, expected_count[i]) << which;
                EXPECT_EQ(out[j], expected[i]) << which;
                if (!seqs[i].empty() && std::memcmp(posteriors[j].data(), expected_posteriors[i].data(),
                                                    seqs[i].size() * sizeof(double)) != 0)
                    ADD_FAILURE() << which << ": the posteriors differ";
            }
        };
        for (const std::vector<size_t> &batch : batches) {
            for (zorva_mask_kernel kernel : kernels)
                for (size_t ways = 1; ways <= zorva_mask_max_ways; ways++)
                    for (size_t block : {zorva_mask_block_positions, size_t{57}, size_t{1000}})
                        check(batch,
                              "max period " + std::to_string(params.max_period) + ", kernel " +
                                  std::to_string(static_cast<int>(kernel)) + ", " + std::to_string(ways) +
                                  " ways, block " + std::to_string(block),
                              [&](std::vector<zorva_mask_job> &jobs) {
                                  return zorva_masker_mask_each(m.get(), jobs.data(), jobs.size(), block, kernel,
                                                                ways);
                              });
            check(batch, "default call", [&](std::vector<zorva_mask_job> &jobs) {
                return zorva_masker_mask_each(m.get(), jobs.data(), jobs.size());
            });
        }
    }
    EXPECT_GT(masked_anywhere, 0u);
}

// Two proteins without repeats (from the demo queries).
const std::string plain1 = "MQIKNILVVCIGNICRSPMAEYLLKQQYPQLNIESAGISGLTGHQADEKAQLCMQRLGIDMQPHIARKLNAELIKKADLILVMSSNQ"
                           "QKHIEQAWPFAKGKTFRLGHWQNKNVPDPYQHDQTVFDETCQLIQQCVIDWKPYI";
const std::string plain2 = "MLKRLLDIFIALFALLILMPVFLIVVYKVRKNLGSPVFFLQERPGKDGKLFKMIKFRSMKDGVDKDGNILPDEERITPFGQKL"
                           "RSTTLDEMPQLINVLKGDMSIVGPRPQLADFMQHYTPRQMRRHEVRPGMTGLAQVNGRNNLSWEEKFELDVEYVEKHNIWLDF";

TEST(MaskTest, LeavesOrdinaryProteinsAlone)
{
    masker_ptr m = make_masker();
    for (const std::string &seq : {plain1, plain2}) {
        size_t n = 99;
        EXPECT_EQ(masked(m.get(), seq, &n), seq);
        EXPECT_EQ(n, 0u);
    }
}

// A repeat between two ordinary stretches: everything after its first unit
// is masked (a letter or two at its edges may go either way), the stretch
// before it is not, nor the one after it beyond the few letters that happen
// to continue the repeat; the count is the number of letters changed.
TEST(MaskTest, MasksRepeatsAfterTheirFirstUnit)
{
    struct {
        const char *what;
        std::string unit;
        int copies;
    } cases[] = {
        {"run of one letter", "S", 40},
        {"two-letter repeat", "SD", 20},
        {"tandem repeat of 11 letters", "PEDASTKLPQR", 5},
        {"tandem repeat of 35 letters", "VTYNTLIDGLCKAGRLEEALELFEEMKEKGIKPDV", 3},
    };
    masker_ptr m = make_masker();
    for (const auto &c : cases) {
        std::string repeat;
        for (int i = 0; i < c.copies; i++)
            repeat += c.unit;
        const std::string left = plain1.substr(0, 60), right = plain2.substr(80, 60);
        const std::string seq = left + repeat + right;
        size_t n = 0;
        const std::string out = masked(m.get(), seq, &n);
        ASSERT_EQ(out.size(), seq.size());
        const std::vector<bool> mask = mask_of(seq, out);
        const size_t from = left.size() + c.unit.size() + 2, to = left.size() + repeat.size() - 2;
        EXPECT_EQ(count_in(mask, from, to), to - from) << c.what << ": " << out;
        EXPECT_EQ(count_in(mask, 0, left.size() - 3), 0u) << c.what << ": " << out;
        EXPECT_EQ(count_in(mask, left.size() + repeat.size() + 25, seq.size()), 0u) << c.what << ": " << out;
        EXPECT_EQ(n, count_in(mask, 0, seq.size())) << c.what;
        for (size_t i = 0; i < seq.size(); i++) {
            if (mask[i]) {
                EXPECT_EQ(out[i], std::tolower(static_cast<unsigned char>(seq[i]))) << c.what << " at " << i;
            }
        }
    }
}

// Only upper-case standard letters are masked; everything else is neutral
// and stays as it is, even inside a repeat.
TEST(MaskTest, OtherCharactersStayAsTheyAre)
{
    masker_ptr m = make_masker();
    const std::string seq = plain1.substr(0, 40) + "QQQQQXQQQQQ*QQQQQqqqQQQQQ1QQQQQBQQQQQQQQQQ" + plain2.substr(0, 40);
    const std::string out = masked(m.get(), seq);
    ASSERT_EQ(out.size(), seq.size());
    size_t q_masked = 0;
    for (size_t i = 0; i < seq.size(); i++) {
        const bool standard = std::isupper(static_cast<unsigned char>(seq[i])) &&
                              std::string("BJOUXZ").find(seq[i]) == std::string::npos;
        if (seq[i] == 'Q' && i >= 45 && i < 80) {
            q_masked += out[i] == 'q';
        } else if (!standard) {
            EXPECT_EQ(out[i], seq[i]) << i;
        }
    }
    EXPECT_GT(q_masked, 20u) << out;
    size_t n = 5;
    EXPECT_EQ(zorva_masker_mask(m.get(), nullptr, 0), 0u);
    EXPECT_EQ(masked(m.get(), "", &n), "");
    EXPECT_EQ(n, 0u);
}

// Long sequences neither overflow nor underflow: a long run is masked
// throughout, a long random protein hardly at all.
TEST(MaskTest, LongSequences)
{
    masker_ptr m = make_masker();
    const std::string run(50000, 'H');
    size_t n = 0;
    const std::string out = masked(m.get(), run, &n);
    EXPECT_EQ(n, run.size() - 1);
    EXPECT_EQ(out.substr(1), std::string(run.size() - 1, 'h'));

    std::mt19937 rng(7);
    const std::string letters = "ARNDCQEGHILKMFPSTWYV";
    std::string random(50000, 'A');
    for (char &c : random)
        c = letters[rng() % letters.size()];
    masked(m.get(), random, &n);
    EXPECT_LT(n, random.size() / 100);
}

// The emission rows are built a block of positions at a time: blocks of any
// size, above, below and at the longest period and around the repeats' edges,
// mask exactly the letters that one block over the whole sequence does.
TEST(MaskTest, AnyBlockOfPositionsMasksAlike)
{
    masker_ptr m = make_masker();
    std::mt19937 rng(11);
    const std::string letters = "ARNDCQEGHILKMFPSTWYV";
    std::string seq;
    while (seq.size() < 3 * zorva_mask_block_positions) {
        const size_t kind = rng() % 3, length = 20 + rng() % 400;
        std::string unit;
        for (size_t i = 0; i < (kind == 1 ? 1 + rng() % 60 : length); i++)
            unit += kind == 2 ? "AQS"[rng() % 3] : letters[rng() % letters.size()];
        seq += kind == 1 ? [&] {
            std::string units;
            for (size_t r = 2 + rng() % 10; r > 0; r--)
                units += unit;
            return units;
        }()
                         : unit;
    }
    std::string whole = seq;
    const size_t whole_count = zorva_masker_mask_blocked(m.get(), whole.data(), whole.size(), whole.size());
    ASSERT_GT(whole_count, seq.size() / 10); // the repeats are found
    ASSERT_LT(whole_count, seq.size());
    for (const size_t block : {size_t{1}, size_t{2}, size_t{49}, size_t{50}, size_t{51}, size_t{56}, size_t{57},
                               size_t{1000}, zorva_mask_block_positions, seq.size() - 1}) {
        std::string out = seq;
        EXPECT_EQ(zorva_masker_mask_blocked(m.get(), out.data(), out.size(), block), whole_count) << block;
        EXPECT_EQ(out, whole) << block;
    }
    std::string through_api = seq;
    EXPECT_EQ(zorva_masker_mask(m.get(), through_api.data(), through_api.size()), whole_count);
    EXPECT_EQ(through_api, whole);
}

// The parameters steer what is found: a period above max_period is missed;
// a stricter posterior masks a subset of the default's letters.
TEST(MaskTest, ParametersSteerTheMasking)
{
    const std::string seq = plain1.substr(0, 50) + "PEDASTKLPQRPEDASTKLPQRPEDASTKLPQRPEDASTKLPQR" + "SSSSSSSSSSSSSSSSSSSS" +
                            plain2.substr(0, 50);
    zorva_mask_params params;
    zorva_mask_params_default(&params);
    const std::vector<bool> by_default = mask_of(seq, masked(make_masker(&params).get(), seq));

    params.max_period = 10;
    const std::vector<bool> short_periods = mask_of(seq, masked(make_masker(&params).get(), seq));
    EXPECT_LT(count_in(short_periods, 50, 94), 5u);
    EXPECT_EQ(count_in(short_periods, 97, 112), 15u);

    zorva_mask_params_default(&params);
    params.min_posterior = 0.99;
    const std::vector<bool> strict = mask_of(seq, masked(make_masker(&params).get(), seq));
    EXPECT_LT(count_in(strict, 0, seq.size()), count_in(by_default, 0, seq.size()));
    for (size_t i = 0; i < seq.size(); i++)
        EXPECT_TRUE(!strict[i] || by_default[i]) << i;
}

TEST(MaskTest, RejectsParametersOutOfRange)
{
    struct {
        void (*change)(zorva_mask_params &);
        const char *message;
    } cases[] = {
        {[](zorva_mask_params &p) { p.max_period = 0; }, "mask period must be at least 1"},
        {[](zorva_mask_params &p) { p.repeat_start = 0.0; }, "mask start and end probabilities must lie between 0 and 1"},
        {[](zorva_mask_params &p) { p.repeat_end = 1.0; }, "mask start and end probabilities must lie between 0 and 1"},
        {[](zorva_mask_params &p) { p.period_decay = 1.5; }, "mask period decay must be above 0 and at most 1"},
        {[](zorva_mask_params &p) { p.min_posterior = 0.0; }, "mask posterior must be above 0 and at most 1"},
    };
    for (const auto &c : cases) {
        zorva_mask_params params;
        zorva_mask_params_default(&params);
        c.change(params);
        EXPECT_EQ(zorva_masker_create(&params), nullptr) << c.message;
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_STREQ(zorva_errmsg, c.message);
    }
}

} // namespace
