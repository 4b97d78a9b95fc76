// Unranking checked against stepping: for small n, rank k unranked and stepped once must equal
// rank k + 1 unranked, and every element must stay in range.
#include <cstdint>
#include <cstdlib>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/next_combination.h"

using namespace kalvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::uint32_t n = 1 + data[0] % 40;
  std::uint32_t r = 1 + data[1] % n;
  BigInteger rank;
  for (std::size_t i = 2; i < size && i < 12; ++i) rank = rank * BigInteger(256u) + BigInteger(std::uint32_t{data[i]});
  const BigInteger total = combinationCount(r, n);
  rank = rank % total;
  Combination c(r, 0), d(r, 0);
  if (!combinationAtIndex(n, r, c, rank)) std::abort();
  for (std::uint32_t i = 0; i < r; ++i) {
    if (c[i] >= n || (i > 0 && c[i] <= c[i - 1])) std::abort();
  }
  BigInteger next = rank;
  ++next;
  bool more = nextCombination(c, makeCombinationBounds(n, r));
  if (more != (next < total)) std::abort();
  if (more) {
    combinationAtIndex(n, r, d, next);
    if (c != d) std::abort();
  }
  return 0;
}
