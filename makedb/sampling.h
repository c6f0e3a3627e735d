// Shared machinery of threshold calibration: a per-thread random generator,
// drawing letters from a frequency table, the high quantiles of a stream of
// scores with bounded memory, and the natural cubic spline that spreads a
// few quantile points over all lengths.
//
// Everything here is a plain value owned by its user; nothing is shared
// between threads, so each thread keeps its own generator and collectors.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace sampling {

// xoshiro256**: fast, 64-bit output, and small enough state to keep one per
// thread.
class rng {
  public:
    explicit rng(uint64_t seed)
    {
        // splitmix64 spreads any seed, even 0, over the whole state.
        for (auto &word : state_) {
            seed += 0x9e3779b97f4a7c15ULL;
            word = mix(seed);
        }
    }

    // The seed of stream n of a seeded family of generators: streams of one
    // seed, and the same stream of different seeds, start far apart.
    static uint64_t stream_seed(uint64_t seed, uint64_t n) { return mix(seed ^ mix(n + 1)); }

    uint64_t next()
    {
        const uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in [0, 1], both ends included: 53 random bits over their maximum.
    double uniform() { return unit(next() >> 11); }
    static double unit(uint64_t bits53) { return static_cast<double>(bits53) / static_cast<double>(max53); }

    static constexpr uint64_t max53 = (uint64_t{1} << 53) - 1;

  private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    // splitmix64's output function.
    static uint64_t mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::array<uint64_t, 4> state_;
};

// Draws indexes 0 to n - 1 with the given probabilities: the first index at
// which the running sum reaches the uniform draw. When the sum never reaches
// it (probabilities summing to less than 1, or rounding), the last index
// absorbs the remainder.
class letter_choice {
  public:
    explicit letter_choice(const std::vector<double> &probs)
    {
        double sum = 0.0;
        for (double p : probs) {
            sum += p;
            cumulative_.push_back(sum);
        }
        // The first sum that reaches a draw is the first running maximum
        // that does, and those only grow: each gets the largest 53 bits
        // whose draw it reaches, found by asking the very comparison pick
        // makes.
        int64_t bound = -1; // no bits yet
        double reached = -std::numeric_limits<double>::infinity();
        for (double c : cumulative_) {
            reached = std::max(reached, c);
            int64_t lo = bound, hi = static_cast<int64_t>(rng::max53);
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo + 1) / 2;
                if (rng::unit(static_cast<uint64_t>(mid)) <= reached)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            bound = lo;
            bounds_.push_back(bound);
        }
        for (size_t g = 0; g < guide_.size(); ++g) {
            const auto lowest = static_cast<int64_t>(g << guide_shift);
            size_t i = 0;
            while (i + 1 < bounds_.size() && bounds_[i] < lowest)
                ++i;
            guide_[g] = static_cast<uint8_t>(std::min<size_t>(i, 255));
        }
    }

    size_t pick(double c) const
    {
        const size_t n = cumulative_.size();
        for (size_t i = 0; i < n; ++i)
            if (c <= cumulative_[i])
                return i;
        return n - 1;
    }

    // pick(rng.uniform()), without the division and mostly without a
    // search: the draw's top bits say where to start, and usually the index
    // found there is the one.
    size_t draw(rng &r) const { return pick_bits(r.next() >> 11); }

    // The pick for the draw that 53 random bits make in rng::uniform().
    size_t pick_bits(uint64_t bits) const
    {
        const auto u = static_cast<int64_t>(bits);
        size_t i = guide_[bits >> guide_shift];
        while (i + 1 < bounds_.size() && u > bounds_[i])
            ++i;
        return i;
    }

  private:
    static constexpr int guide_shift = 45; // 256 ranges of the 53 bits
    std::vector<double> cumulative_;
    std::vector<int64_t> bounds_;
    std::array<uint8_t, 256> guide_{};
};

// Keeps the highest `keep` scores of a stream, exactly, in memory
// proportional to `keep`: enough to read off any descending rank below it.
class top_scores {
  public:
    explicit top_scores(size_t keep) : keep_(keep) {}

    // A score not above the floor cannot change the highest `keep`: it is
    // not kept.
    void add(double score)
    {
        if (!(score > floor_))
            return;
        scores_.push_back(score);
        // Trimming only every `keep` additions keeps the cost linear.
        if (scores_.size() >= 2 * keep_ + 1024)
            trim();
    }

    // Takes over the scores of another collector. The floor is brought up
    // to date, for collectors that read it off this one.
    void merge(const top_scores &other)
    {
        for (double s : other.scores_)
            add(s);
        if (scores_.size() >= keep_)
            trim();
    }

    // Raises the floor to a bound known elsewhere: a collector that this one
    // will be merged into already holds `keep` scores at least as high.
    void raise_floor(double bound) { floor_ = std::max(floor_, bound); }

    // The score at 0-based position `rank` of the exact descending order of
    // everything added, with rank clamped to the last score; rank must be
    // below `keep`, and at least one score must have been added.
    double at_rank(size_t rank)
    {
        trim();
        std::sort(scores_.begin(), scores_.end(), std::greater<double>());
        return scores_[std::min(rank, scores_.size() - 1)];
    }

    bool empty() const { return scores_.empty(); }

    // A score below this cannot be among the `keep` highest of everything
    // added (here or in a collector that merges this one): this collector
    // alone, or the one whose floor raised it, already holds `keep` scores
    // at least as high. Minus infinity until one does.
    double floor() const { return floor_; }

  private:
    void trim()
    {
        if (scores_.size() > keep_) {
            std::nth_element(scores_.begin(), scores_.begin() + static_cast<std::ptrdiff_t>(keep_),
                             scores_.end(), std::greater<double>());
            scores_.resize(keep_);
        }
        if (scores_.size() == keep_)
            floor_ = std::max(floor_, *std::min_element(scores_.begin(), scores_.end()));
    }

    size_t keep_;
    std::vector<double> scores_;
    double floor_ = -std::numeric_limits<double>::infinity();
};

// Natural cubic spline through the knots (xa[k], ya[k]), xa strictly
// increasing, at least two knots. Points outside the knots continue the end
// pieces.
class natural_spline {
  public:
    natural_spline(std::vector<double> xa, std::vector<double> ya)
        : xa_(std::move(xa)), ya_(std::move(ya)), y2_(xa_.size(), 0.0)
    {
        const size_t n = xa_.size();
        std::vector<double> u(n, 0.0);
        for (size_t k = 1; k + 1 < n; ++k) {
            const double sig = (xa_[k] - xa_[k - 1]) / (xa_[k + 1] - xa_[k - 1]);
            const double q = sig * y2_[k - 1] + 2;
            y2_[k] = (sig - 1) / q;
            u[k] = (6 *
                        ((ya_[k + 1] - ya_[k]) / (xa_[k + 1] - xa_[k]) -
                         (ya_[k] - ya_[k - 1]) / (xa_[k] - xa_[k - 1])) /
                        (xa_[k + 1] - xa_[k - 1]) -
                    sig * u[k - 1]) /
                   q;
        }
        y2_[n - 1] = 0.0;
        for (size_t k = n - 1; k-- > 0;)
            y2_[k] = y2_[k] * y2_[k + 1] + u[k];
    }

    double operator()(double x) const
    {
        size_t klo = 0, khi = xa_.size() - 1;
        while (khi - klo > 1) {
            const size_t mid = (klo + khi) / 2;
            if (xa_[mid] > x)
                khi = mid;
            else
                klo = mid;
        }
        const double h = xa_[khi] - xa_[klo];
        const double a = (xa_[khi] - x) / h;
        const double b = (x - xa_[klo]) / h;
        return a * ya_[klo] + b * ya_[khi] +
               ((a * a * a - a) * y2_[klo] + (b * b * b - b) * y2_[khi]) * (h * h) / 6;
    }

  private:
    std::vector<double> xa_, ya_, y2_;
};

} // namespace sampling
