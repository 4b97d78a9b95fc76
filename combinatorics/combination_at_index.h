#pragma once

#include <cstdint>
#include <functional>

#include "../bigint/big_integer.h"
#include "../bigint/precondition_error.h"
#include "combination.h"

namespace kalvex {

// Writes into comb (which has r elements) the combination of lexicographic rank `rank`
// among the r-element combinations of an n-element set, and returns true. n comes first, r
// second, as everywhere in the library but combinationCount. With r = 0 the one combination,
// empty, has rank 0: comb is left as it is and the result is false. Before anything is written
// it raises PreconditionError (a std::invalid_argument) for r > n ("r = 7 is more than n = 5")
// or a comb of other than r elements, and RankOutOfRange (a std::out_of_range) for a rank not
// in 0 .. C(n, r) - 1 ("rank 10 is not below C(5, 3) = 10"). Any integer type is a rank.
bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank);
// The same, calling progress(positions fixed so far) every 4,096 positions on the way, for a
// caller that shows a long unranking (far from both ends of a count of a million digits, one
// takes seconds).
bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank,
                        const std::function<void(std::uint32_t)>& progress);

// The same for a caller that has the count at hand: `count` must be C(n, r).
bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank,
                        const BigInteger& count);


}  // namespace kalvex
