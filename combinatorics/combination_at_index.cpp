#include "combinatorics/combination_at_index.h"

#include "combinatorics/combination_count.h"

namespace kalvex {

bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank) {
  if (r > n || n == 0 || r == 0) return false;
  if (rank.isZero()) {
    for (std::uint32_t i = 0; i < r; ++i) comb[i] = i;
    return true;
  }
  // While candidate v is considered for position j, a = n - 1 - v and b = r - 1 - j, so
  // C(a, b) combinations agree with the positions written so far and hold v at position j.
  std::uint32_t a = n - 1;
  std::uint32_t b = r - 1;
  for (std::uint32_t j = 0; j + 1 < r; ++j) {
    std::uint32_t base = j == 0 ? 0 : comb[j - 1] + 1;
    std::uint32_t span = a - b;
    std::uint32_t chosen = base + span;  // the maximum, which is never counted
    BigInteger runningSum;
    for (std::uint32_t k = 0; k < span; ++k) {
      BigInteger through = combinationCount(b, a) + runningSum;
      if (rank < through) {
        chosen = base + k;
        break;
      }
      runningSum = std::move(through);
      --a;
    }
    rank -= runningSum;
    comb[j] = chosen;
    --a;
    --b;
  }
  // The last position is its base plus the remaining rank, counted off one unit at a time;
  // `a` stops below n for any rank, so the element stays within 0 .. n - 1 even for a rank
  // out of range.
  const BigInteger one(1u);
  while (!rank.isZero() && a != 0) {
    rank -= one;
    --a;
  }
  comb[r - 1] = n - 1 - a;
  return true;
}

}  // namespace kalvex
