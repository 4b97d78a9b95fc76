#pragma once

#include <cstdint>
#include <functional>

#include "../bigint/big_integer.h"
#include "combination.h"

namespace kalvex {

// Writes into comb (which has r elements) the combination of lexicographic rank `rank`
// among the r-element combinations of an n-element set, and returns true. Returns false,
// leaving comb untouched, when r > n, n == 0 or r == 0. rank must lie in 0 .. C(n, r) - 1;
// other ranks give some combination without reading or writing outside comb. Otherwise a comb
// of fewer than r elements raises PreconditionError: it is never written past.
bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank);
// The same, calling progress(positions fixed so far) every 4,096 positions on the way, for a
// caller that shows a long unranking (far from both ends of a count of a million digits, one
// takes seconds).
bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank,
                        const std::function<void(std::uint32_t)>& progress);

// The same for a caller that has the count at hand: `count` must be C(n, r).
bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank,
                        const BigInteger& count);

namespace detail {
// For tests: from counts of fromBits bits on (2^17 unless set), the walk keeps approximations
// of keptBits bits (8,192) of its big numbers between exact updates.
void approximateUnranking(std::uint64_t fromBits, std::uint64_t keptBits);
// For tests: every estimate of a position that is searched for is off by offset (0 unless set).
void offsetUnrankingEstimates(std::int64_t offset);
}  // namespace detail

}  // namespace kalvex
