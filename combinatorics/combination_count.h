#pragma once

#include <cstdint>

#include "bigint/big_integer.h"

namespace kalvex {

// C(n, r), the number of r-element combinations of an n-element set, exactly. r comes first.
// Raises PreconditionError "Comb > Set" when r > n. Reentrant. It is the rising product
// (n - k + 1) × … × n over k!, with k = min(r, n - r). Below kTermsFromFactors factors the
// product is divided by k! (read from the factorial table while it is loaded); from there on
// k! is divided out of the product's terms prime by prime, in machine words, before they are
// multiplied, which leaves no big division. Both give the same value.
BigInteger combinationCount(std::uint32_t r, std::uint32_t n);

inline constexpr std::uint32_t kTermsFromFactors = 64;

// (k + 1) × (k + 2) × … × n for 0 <= k < n; k + 1 when n <= k + 1.
BigInteger risingProduct(const BigInteger& k, const BigInteger& n);

}  // namespace kalvex
