#pragma once

#include <cstdint>

#include "../bigint/big_integer.h"

namespace kalvex {

// C(n, r), the number of r-element combinations of an n-element set, exactly, n first as in
// the rest of the library and math.comb: 0 when r > n.
BigInteger count(std::uint32_t n, std::uint32_t r);

// The same count with r first, the order its callers have used from the start (the only
// function of the library in that order). Raises PreconditionError "Comb > Set" when r > n. Reentrant. It is the rising product
// (n - k + 1) × … × n over k!, with k = min(r, n - r). Below kTermsFromFactors factors the
// product is divided by k! (read from the factorial table while it is loaded); from there on
// k! is divided out of the product's terms prime by prime, in machine words, before they are
// multiplied, which leaves no big division. Both give the same value. From kTermsFromFactors
// factors on, where GMP's own binomial is the faster method (gmpCountIsFaster), that gives it.
BigInteger combinationCount(std::uint32_t r, std::uint32_t n);

inline constexpr std::uint32_t kTermsFromFactors = 64;

// Where GMP's mpz_bin_uiui computes C(n, k), k = min(r, n - r) >= kTermsFromFactors, faster than
// our divided terms: for k above n / 16 (its prime-factor method) and for k up to a few
// hundred (its products of small k). Measured on one thread, side by side
// (bench/combination_count_benchmark.cpp); the crossovers are kept here alone.
bool gmpCountIsFaster(std::uint32_t n, std::uint32_t k);

// Our own method from kTermsFromFactors factors on, whatever gmpCountIsFaster says: C(n, k) for
// k <= n - k by the divided terms. For tests and benchmarks.
BigInteger countFromTerms(std::uint32_t n, std::uint32_t k);

// (k + 1) × (k + 2) × … × n for 0 <= k < n; k + 1 when n <= k + 1.
BigInteger risingProduct(const BigInteger& k, const BigInteger& n);

}  // namespace kalvex
