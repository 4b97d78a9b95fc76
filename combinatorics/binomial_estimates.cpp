#include "combinatorics/binomial_estimates.h"

#include <algorithm>
#include <cmath>

#include "combinatorics/log_gamma.h"

namespace kalvex::detail {

namespace {

// ln Γ(a) − ln Γ(b) = ln((a − 1)(a − 2) … b) for a >= b >= 1, to about 10^-16 of the result
// whatever the size of the gammas (near 9 × 10^10 at a = 2^32, where their difference across a
// few thousand steps is a few times 10^4): Stirling's series, with the difference of its leading
// terms taken in closed form, (a − ½) ln a − (b − ½) ln b = (a − b) ln a − (b − ½) ln(b / a).
double logGammaDifference(double a, double b) {
  constexpr double kFrom = 16;  // the series' first omitted term is below 10^-14 from here on
  if (b < kFrom) {
    const double tail = logGamma(std::fmin(a, kFrom)) - logGamma(b);
    return a <= kFrom ? tail : tail + logGammaDifference(a, kFrom);
  }
  auto series = [](double z) {
    const double w = 1 / (z * z);
    return (1.0 / 12 - w * (1.0 / 360 - w * (1.0 / 1260 - w / 1680))) / z;
  };
  const double d = a - b;
  return d * std::log(a) - (b - 0.5) * std::log1p(-d / a) - d + series(a) - series(b);
}

}  // namespace

// ln C(x, k) for real x >= k >= 1, roughly (a threshold's worth). A sum of logarithms for
// small k keeps the precision that log-gamma loses to cancellation when x is large.
double logBinomial(double x, std::uint32_t k) {
  if (k <= 64) {
    double sum = 0;
    for (std::uint32_t i = 0; i < k; ++i) sum += std::log((x - i) / (k - i));
    return sum;
  }
  return logGamma(x + 1) - logGamma(k + 1.0) - logGamma(x - k + 1);
}

// ln(C(y, k) / C(hi, k)) for k <= y <= hi.
double logBinomialRatio(std::uint64_t y, std::uint64_t hi, std::uint32_t k) {
  const double yd = static_cast<double>(y), hd = static_cast<double>(hi);
  // C(y, k) = Γ(y + 1) / (k! Γ(y − k + 1)).
  return logGammaDifference(hd - k + 1, yd - k + 1) - logGammaDifference(hd + 1, yd + 1);
}

// ln(a / b) for a, b > 0 from their leading bits; minus infinity for a <= 0.
double logRatioOf(mpz_srcptr a, mpz_srcptr b) {
  if (mpz_sgn(a) <= 0) return -HUGE_VAL;
  long aExponent = 0, bExponent = 0;
  const double am = mpz_get_d_2exp(&aExponent, a), bm = mpz_get_d_2exp(&bExponent, b);
  return std::log(am / bm) + static_cast<double>(aExponent - bExponent) * std::log(2.0);
}

// The largest y in lo .. hi − 1 that the floating-point logarithms put at C(y, k) <= target,
// where goal = ln(target / C(hi, k)) < 0: ln(C(y, k) / C(hi, k)) computed without the gammas'
// own size. Near 2^32 consecutive binomials differ by about k / y (a few 10^-5), far more than
// the error, so this is the answer itself but within some 10^-6 of a boundary.
std::uint64_t estimateLargestBelow(double goal, std::uint32_t k, std::uint64_t lo, std::uint64_t hi) {
  // C(y, k) is 0 below k.
  std::uint64_t below = std::max<std::uint64_t>(lo, k), above = hi;
  if (below >= above || logBinomialRatio(below, hi, k) > goal) return lo;
  while (above - below > 1) {
    const std::uint64_t mid = below + (above - below) / 2;
    (logBinomialRatio(mid, hi, k) <= goal ? below : above) = mid;
  }
  return below;
}

// Whether C(n, r) >= 2^200, first by bounds that need no logarithm: with k = min(r, n - r),
// C(n, r) >= 2^k (n >= 2k) and C(n, r) <= n^k.
bool countHasOver200Bits(std::uint32_t n, std::uint32_t r) {
  const std::uint32_t k = std::min(r, n - r);
  if (k >= 200) return true;
  if (std::uint64_t{k} * static_cast<std::uint64_t>(std::bit_width(n)) <= 200) return false;
  return logGamma(n + 1.0) - logGamma(r + 1.0) - logGamma(n - r + 1.0) > 200 * std::log(2.0);
}

}  // namespace kalvex::detail
