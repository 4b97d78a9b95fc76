#include "combinatorics/combination_rank.h"

#include "combinatorics/combination_count.h"

namespace kalvex {

std::optional<std::string> combinationFault(std::uint32_t n, const Combination& comb) {
  for (std::size_t j = 0; j < comb.size(); ++j) {
    if (comb[j] >= n) {
      return "index " + std::to_string(comb[j]) + " is not below N = " + std::to_string(n);
    }
    if (j > 0 && comb[j] <= comb[j - 1]) {
      return "the indices must increase, and " + std::to_string(comb[j]) + " follows " + std::to_string(comb[j - 1]);
    }
  }
  return std::nullopt;
}

BigInteger combinationRank(std::uint32_t n, const Combination& comb) {
  const auto r = static_cast<std::uint32_t>(comb.size());
  BigInteger rank = combinationCount(r, n);
  rank -= BigInteger{1u};
  for (std::uint32_t j = 0; j < r; ++j) {
    const std::uint32_t above = n - 1 - comb[j];  // the indices left above this one
    if (r - j <= above) rank -= combinationCount(r - j, above);  // C(m, k) is 0 for k > m
  }
  return rank;
}

}  // namespace kalvex
