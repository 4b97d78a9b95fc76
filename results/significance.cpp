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

// A generator whose sequence is the same on every platform and standard library: the standard
// leaves its distributions' algorithms to each library, so indices are drawn by hand.
class Draw {
  __extension__ using Wide = unsigned __int128;

 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) {
    return static_cast<std::size_t>((static_cast<Wide>(engine_()) * n) >> 64);
  }

 private:
  std::mt19937_64 engine_;
};

double resampledMedian(const std::vector<double>& values, Draw& draw, std::vector<double>& scratch) {
  scratch.resize(values.size());
  for (double& v : scratch) v = values[draw.below(values.size())];
  return medianOf(std::move(scratch));
}

}  // namespace

MannWhitney mannWhitneyU(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n1 = x.size(), n2 = y.size(), n = n1 + n2;
  // Ranks over both samples, ties sharing the mean of their ranks.
  std::vector<std::pair<double, bool>> all;  // value, from x
  all.reserve(n);
  for (double v : x) all.emplace_back(v, true);
  for (double v : y) all.emplace_back(v, false);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double rankSumX = 0, tieTerm = 0;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && all[j].first == all[i].first) ++j;
    const double t = static_cast<double>(j - i);
    const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;
    for (std::size_t k = i; k < j; ++k) {
      if (all[k].second) rankSumX += rank;
    }
    tieTerm += t * t * t - t;
    i = j;
  }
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
  RatioSample sample;
  sample.ratio = medianOf(fresh) / medianOf(base);
  sample.resampled.reserve(kBootstrapResamples);
  Draw draw(seed);
  std::vector<double> scratch;
  for (std::size_t i = 0; i < kBootstrapResamples; ++i) {
    const double b = resampledMedian(base, draw, scratch);
    sample.resampled.push_back(resampledMedian(fresh, draw, scratch) / b);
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
