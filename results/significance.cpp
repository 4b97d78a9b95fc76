#include "results/significance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

#include "bigint/big_integer.h"
#include "results/order_statistics.h"

namespace kalvex {

namespace {

// P(U ≥ u) for samples of m and n values without ties. The number of arrangements with each U
// is a coefficient of the Gaussian binomial [m + n choose m] in q: the product over i = 1 .. m
// of (1 − q^(n+i)) / (1 − q^i), taken one factor at a time so that every partial product is
// again a polynomial. Counted exactly: the counts outgrow a double's 53 bits long before m·n
// gets large.
double exactUpperTail(std::size_t m, std::size_t n, std::size_t u) {
  if (m > n) std::swap(m, n);
  std::vector<BigInteger> count(m * n + 1, BigInteger{});
  count[0] = 1u;
  std::size_t degree = 0;
  for (std::size_t i = 1; i <= m; ++i) {
    degree += n;
    for (std::size_t k = degree; k >= n + i; --k) count[k] -= count[k - (n + i)];  // × (1 − q^(n+i))
    for (std::size_t k = i; k <= degree; ++k) count[k] += count[k - i];           // ÷ (1 − q^i)
  }
  BigInteger tail, all;
  for (std::size_t k = 0; k <= degree; ++k) {
    all += count[k];
    if (k >= u) tail += count[k];
  }
  return toDouble(tail) / toDouble(all);
}

// A generator whose sequence is the same under every standard library: the standard leaves its
// distributions' algorithms to each library, so the uniform, normal and gamma variates are
// drawn by hand here (the log, sqrt and cos under them are the platform's own).
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  // In (0, 1), never either end.
  double uniform() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1p-53; }
  double normal() {  // Box–Muller, one of its pair
    return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
  // Gamma(shape, 1) for shape >= 1: Marsaglia and Tsang's squeeze.
  double gamma(double shape) {
    const double d = shape - 1.0 / 3, c = 1 / std::sqrt(9 * d);
    for (;;) {
      const double x = normal();
      const double v = (1 + c * x) * (1 + c * x) * (1 + c * x);
      if (v <= 0) continue;
      if (std::log(uniform()) < x * x / 2 + d - d * v + d * std::log(v)) return d * v;
    }
  }
  // Beta(a, b), a and b >= 1.
  double beta(double a, double b) {
    const double x = gamma(a);
    return x / (x + gamma(b));
  }

 private:
  std::mt19937_64 engine_;
};

// The median of a resample of `sorted` (n values drawn with replacement), drawn without drawing
// the n values. A resample is n uniform indices, and its values fall in the order of its
// indices, so its median is the value at the median index: with U(k) the k-th smallest of n
// uniforms on (0, 1), Beta(k, n + 1 - k), that index is floor(n U(k)); for an even n the next
// one above is U(k) plus the smallest of the n - k uniforms left, a Beta(1, n - k) of the
// rest of the way. Two variates a resample, however many repetitions.
double resampledMedian(const std::vector<double>& sorted, Draw& draw) {
  const std::size_t n = sorted.size();
  const auto at = [&](double u) { return sorted[std::min(n - 1, static_cast<std::size_t>(u * static_cast<double>(n)))]; };
  if (n == 1) return sorted[0];
  const std::size_t k = (n + 1) / 2;
  const double lower = draw.beta(static_cast<double>(k), static_cast<double>(n + 1 - k));
  if (n % 2 == 1) return at(lower);
  const double rest = 1 - std::pow(draw.uniform(), 1.0 / static_cast<double>(n - k));
  return (at(lower) + at(lower + (1 - lower) * rest)) / 2;
}

}  // namespace

namespace {

// The values in order: these themselves when they already are (a caller that sorted them once
// for several statistics), else a sorted copy in `copy`.
const std::vector<double>& inOrder(const std::vector<double>& values, std::vector<double>& copy) {
  if (std::is_sorted(values.begin(), values.end())) return values;
  copy = values;
  std::sort(copy.begin(), copy.end());
  return copy;
}

}  // namespace

MannWhitney mannWhitneyU(const std::vector<double>& unsortedX, const std::vector<double>& unsortedY) {
  std::vector<double> copyX, copyY;
  const std::vector<double>& x = inOrder(unsortedX, copyX);
  const std::vector<double>& y = inOrder(unsortedY, copyY);
  const std::size_t n1 = x.size(), n2 = y.size();
  // Ranks over both samples, merged in order, ties sharing the mean of their ranks.
  double rankSumX = 0, tieTerm = 0;
  std::size_t i = 0, j = 0;
  while (i < n1 || j < n2) {
    const double v = j == n2 || (i < n1 && x[i] < y[j]) ? x[i] : y[j];
    std::size_t inX = 0, inY = 0;
    while (i < n1 && x[i] == v) ++i, ++inX;
    while (j < n2 && y[j] == v) ++j, ++inY;
    const double t = static_cast<double>(inX + inY);
    const double rank = (static_cast<double>(i + j) - t + 1 + static_cast<double>(i + j)) / 2;
    rankSumX += static_cast<double>(inX) * rank;
    tieTerm += t * t * t - t;
  }
  const std::size_t n = n1 + n2;
  const double d1 = static_cast<double>(n1), d2 = static_cast<double>(n2);
  MannWhitney result;
  result.u = rankSumX - d1 * (d1 + 1) / 2;
  const double u = std::max(result.u, d1 * d2 - result.u);  // the larger tail, doubled
  result.exact = (n1 <= 8 || n2 <= 8) && tieTerm == 0;
  double tail = 0;
  if (result.exact) {
    tail = exactUpperTail(n1, n2, static_cast<std::size_t>(std::llround(u)));
  } else {
    const double dn = static_cast<double>(n);
    const double spread = std::sqrt(d1 * d2 / 12 * ((dn + 1) - tieTerm / (dn * (dn - 1))));
    const double z = (u - d1 * d2 / 2 - 0.5) / spread;  // every value tied: -0.5 / 0, so p = 1
    tail = 0.5 * std::erfc(z / std::sqrt(2.0));
  }
  result.pValue = std::clamp(2 * tail, 0.0, 1.0);
  return result;
}

RatioSample bootstrapRatio(const std::vector<double>& base, const std::vector<double>& fresh, std::uint64_t seed) {
  std::vector<double> copyBase, copyFresh;
  const std::vector<double>& sortedBase = inOrder(base, copyBase);
  const std::vector<double>& sortedFresh = inOrder(fresh, copyFresh);
  RatioSample sample;
  sample.ratio = medianOfSorted(sortedFresh) / medianOfSorted(sortedBase);
  sample.resampled.reserve(kBootstrapResamples);
  Draw draw(seed);
  for (std::size_t i = 0; i < kBootstrapResamples; ++i) {
    const double b = resampledMedian(sortedBase, draw);
    sample.resampled.push_back(resampledMedian(sortedFresh, draw) / b);
  }
  return sample;
}

Interval intervalOf(const RatioSample& sample) {
  std::vector<double> sorted = sample.resampled;
  std::sort(sorted.begin(), sorted.end());
  return {sample.ratio, quantileOfSorted(sorted, 0.025), quantileOfSorted(sorted, 0.975)};
}

std::optional<Interval> geometricMeanOf(const std::vector<RatioSample>& samples) {
  if (samples.empty()) return std::nullopt;
  RatioSample mean;
  mean.resampled.assign(kBootstrapResamples, 0.0);
  double logSum = 0;
  for (const RatioSample& s : samples) {
    logSum += std::log(s.ratio);
    for (std::size_t i = 0; i < kBootstrapResamples; ++i) mean.resampled[i] += std::log(s.resampled[i]);
  }
  const auto count = static_cast<double>(samples.size());
  mean.ratio = std::exp(logSum / count);
  for (double& v : mean.resampled) v = std::exp(v / count);
  return intervalOf(mean);
}

const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::faster: return "faster";
    case Verdict::slower: return "slower";
    case Verdict::noChange: return "no change";
  }
  return "";
}

Verdict verdictOf(double ratio, double pValue, double alpha, double threshold) {
  if (!(pValue < alpha)) return Verdict::noChange;
  if (ratio < 1 - threshold) return Verdict::faster;
  if (ratio > 1 + threshold) return Verdict::slower;
  return Verdict::noChange;
}

std::string pValueFigure(double p) {
  if (std::isnan(p)) return "-";
  if (p < 0.0001) return "< 0.0001";
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", p);
  return text;
}

std::string pValueText(double p) {
  const std::string figure = pValueFigure(p);
  return figure[0] == '<' ? "p " + figure : "p = " + figure;
}

namespace {

std::string percent(double share, bool sign = false) {
  char text[32];
  std::snprintf(text, sizeof text, sign ? "%+.1f%%" : "%.1f%%", share * 100);
  return text;
}

}  // namespace

std::string changeText(const Interval& r, double pValue, Verdict verdict) {
  const std::string p = pValueText(pValue);
  switch (verdict) {
    case Verdict::faster:
      return percent(1 - r.value) + " faster [" + percent(1 - r.high) + ", " + percent(1 - r.low) + "], " + p;
    case Verdict::slower:
      return percent(r.value - 1) + " slower [" + percent(r.low - 1) + ", " + percent(r.high - 1) + "], " + p;
    case Verdict::noChange:
      break;
  }
  return "no change (" + percent(r.value - 1, true) + " [" + percent(r.low - 1, true) + ", " + percent(r.high - 1, true) +
         "], " + p + ")";
}

}  // namespace kalvex
