#pragma once

#include <cstdint>

#include "bigint/big_integer.h"

namespace kalvex {

// C(n, r), the number of r-element combinations of an n-element set, exactly. r comes first.
// Raises PreconditionError "Comb > Set" when r > n. Reentrant; reads the factorial table.
BigInteger combinationCount(std::uint32_t r, std::uint32_t n);

// (k + 1) × (k + 2) × … × n for 0 <= k < n; k + 1 when n <= k + 1.
BigInteger risingProduct(const BigInteger& k, const BigInteger& n);

}  // namespace kalvex
