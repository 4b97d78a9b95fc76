#pragma once

// Within the combinatorics library: binomials in floating point, for the walks that look for a
// position's value before they form its binomial exactly (unranking's steps and searches).
#include <gmp.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kalvex::detail {

// ln C(x, k) for real x >= k >= 1, roughly (a threshold's worth).
double logBinomial(double x, std::uint32_t k);

// ln(C(y, k) / C(hi, k)) for k <= y <= hi.
double logBinomialRatio(std::uint64_t y, std::uint64_t hi, std::uint32_t k);

// ln(a / b) for a, b > 0 from their leading bits; minus infinity for a <= 0.
double logRatioOf(mpz_srcptr a, mpz_srcptr b);

// The largest y in lo .. hi − 1 that the floating-point logarithms put at C(y, k) <= target,
// where goal = ln(target / C(hi, k)) < 0: ln(C(y, k) / C(hi, k)) computed without the gammas'
// own size. Near 2^32 consecutive binomials differ by about k / y (a few 10^-5), far more than
// the error, so this is the answer itself but within some 10^-6 of a boundary.
std::uint64_t estimateLargestBelow(double goal, std::uint32_t k, std::uint64_t lo, std::uint64_t hi);

// Whether C(n, r) >= 2^200, first by bounds that need no logarithm: with k = min(r, n - r),
// C(n, r) >= 2^k (n >= 2k) and C(n, r) <= n^k.
bool countHasOver200Bits(std::uint32_t n, std::uint32_t r);

// z's value as mantissa × 2^exponent, mantissa in [0.5, 1) (0 for zero), truncated to its
// top 64 bits: what mpz_get_d_2exp gives, within an ulp, without its general rounding.
inline double estimateOf(mpz_srcptr z, long& exponent) {
  const std::size_t size = mpz_size(z);
  if (size == 0) {
    exponent = 0;
    return 0;
  }
  const mp_limb_t top = mpz_getlimbn(z, size - 1);
  const int lead = std::countl_zero(static_cast<std::uint64_t>(top));
  std::uint64_t bits = static_cast<std::uint64_t>(top) << lead;
  if (lead != 0 && size > 1) bits |= static_cast<std::uint64_t>(mpz_getlimbn(z, size - 2)) >> (64 - lead);
  exponent = static_cast<long>(size * 64 - lead);
  return static_cast<double>(bits) * 0x1p-64;
}

// 2^e for |e| <= 1022.
inline double powerOfTwo(long e) { return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52); }

}  // namespace kalvex::detail
