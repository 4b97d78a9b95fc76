#include "combinatorics/range_product.h"

#include <vector>

namespace kalvex {

namespace {

BigInteger productOf(std::vector<BigInteger>& parts, std::size_t begin, std::size_t end) {
  if (end - begin == 1) return std::move(parts[begin]);
  std::size_t mid = begin + (end - begin) / 2;
  return productOf(parts, begin, mid) * productOf(parts, mid, end);
}

}  // namespace

BigInteger rangeProduct(std::uint64_t lo, std::uint64_t hi) {
  if (lo > hi) return BigInteger(1u);
  if (lo == 0) return BigInteger();
  std::vector<BigInteger> parts;
  parts.reserve(static_cast<std::size_t>((hi - lo) / 2 + 1));
  constexpr std::uint64_t kWordMax = BigUnsigned::kInlineMax;
  std::uint64_t word = 1;
  for (std::uint64_t i = lo;; ++i) {
    if (word > kWordMax / i) {
      parts.emplace_back(word);
      word = 1;
    }
    word *= i;
    if (i == hi) break;
  }
  parts.emplace_back(word);
  return productOf(parts, 0, parts.size());
}

}  // namespace kalvex
