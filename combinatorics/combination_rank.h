#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "../bigint/big_integer.h"
#include "combination.h"

namespace kalvex {

// Why `comb` is not an r-element combination of an n-element set (its indices strictly
// increasing, each below n), in words; nothing when it is one.
std::optional<std::string> combinationFault(std::uint32_t n, const Combination& comb);

// The lexicographic rank of `comb` among the r-element combinations of an n-element set, r its
// size: the inverse of combinationAtIndex. By the complement's combinadic,
// rank = C(n, r) - 1 - sum over j of C(n - 1 - comb[j], r - j): one exact count, and each term
// from the one before by word-sized steps, in a word while the count fits one, else with the
// unranking's walk (the steps' small fractions applied a block at a time, and past 2^17 bits
// deferred up to the count's size: a 10^6-digit rank in seconds, as its unranking), or formed
// anew across a gap of more than 64 candidates (cheaper there than stepping).
// Anything else raises PreconditionError (a std::invalid_argument) with combinationFault's words.
BigInteger combinationRank(std::uint32_t n, const Combination& comb);
// The same for a combination's indices wherever they lie (a row of an array, a std::array).
BigInteger combinationRank(std::uint32_t n, std::span<const std::uint32_t> indices);

}  // namespace kalvex
