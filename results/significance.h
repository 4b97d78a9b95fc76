#pragma once

// Two sets of repetition times side by side: the ratio of their medians with a bootstrap
// interval, the two-sided Mann–Whitney U test, and the verdict drawn from both.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvex {

struct MannWhitney {
  double u = 0;       // U of the first sample: how often one of its values exceeds one of the second's
  double pValue = 1;  // two-sided
  bool exact = false;
};
// The two-sided Mann–Whitney U test, as scipy's mannwhitneyu(method="auto") makes it: exact
// (the permutation distribution of U) when a sample has 8 values or fewer and no two values
// are tied; otherwise the normal approximation with the tie correction and a continuity
// correction. Both samples non-empty.
MannWhitney mannWhitneyU(const std::vector<double>& x, const std::vector<double>& y);

// Resamples a bootstrap draws, and its seed: the same inputs always give the same interval.
inline constexpr std::size_t kBootstrapResamples = 10000;
inline constexpr std::uint64_t kBootstrapSeed = 0x6b616c766578;

// median(fresh) ÷ median(base), and that ratio over kBootstrapResamples resamplings of both
// sides (each drawn with replacement, to its own size). Both non-empty.
struct RatioSample {
  double ratio = 0;
  std::vector<double> resampled;
};
RatioSample bootstrapRatio(const std::vector<double>& base, const std::vector<double>& fresh,
                           std::uint64_t seed = kBootstrapSeed);

// A ratio with its 95% interval: the 2.5% and 97.5% quantiles of its resamples.
struct Interval {
  double value = 0, low = 0, high = 0;
};
Interval intervalOf(const RatioSample& sample);
// The geometric mean of several ratios, resample by resample for its interval. Empty: nothing.
std::optional<Interval> geometricMeanOf(const std::vector<RatioSample>& samples);

enum class Verdict { faster, slower, noChange };
const char* verdictName(Verdict v);  // "faster", "slower", "no change"
inline constexpr double kDefaultAlpha = 0.05;
inline constexpr double kDefaultThreshold = 0.02;
// Faster when p < alpha and the ratio is below 1 - threshold, slower when p < alpha and it is
// above 1 + threshold; no change otherwise.
Verdict verdictOf(double ratio, double pValue, double alpha, double threshold);

// Fewer repetitions than this on a side: too few for the test to say much.
inline constexpr std::size_t kFewRepetitions = 5;

// "4.1% faster [2.3%, 5.8%], p = 0.004", "3.0% slower [...]" or
// "no change (+0.8% [-1.1%, 2.7%], p = 0.41)": the change in time, as people say it.
std::string changeText(const Interval& ratio, double pValue, Verdict verdict);
// A p-value with two significant digits, "< 0.0001" below that: "0.0041".
std::string pValueFigure(double p);
// "p = 0.0041", "p < 0.0001".
std::string pValueText(double p);

}  // namespace kalvex
