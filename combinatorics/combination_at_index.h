#pragma once

#include <cstdint>

#include "bigint/big_integer.h"
#include "combinatorics/combination.h"

namespace kalvex {

// Writes into comb (which has r elements) the combination of lexicographic rank `rank`
// among the r-element combinations of an n-element set, and returns true. Returns false,
// leaving comb untouched, when r > n, n == 0 or r == 0. rank must lie in 0 .. C(n, r) - 1;
// other ranks give some combination without reading or writing outside comb.
bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank);

}  // namespace kalvex
