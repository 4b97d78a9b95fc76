#pragma once

#include <cstdint>
#include <vector>

#include "bigint/big_integer.h"

namespace kalvex {

// lo × (lo + 1) × … × hi, exactly; 1 when lo > hi. Formed by binary splitting: runs of
// factors are first multiplied in machine words, then the partial products are paired in a
// balanced tree, so that the large multiplications are few and of equal size.
BigInteger rangeProduct(std::uint64_t lo, std::uint64_t hi);

// The product of the factors (each at least 1), exactly, by the same binary splitting.
BigInteger productOf(const std::vector<std::uint32_t>& factors);

}  // namespace kalvex
