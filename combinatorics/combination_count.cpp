#include "combinatorics/combination_count.h"

#include "bigint/precondition_error.h"
#include "combinatorics/factorial.h"
#include "combinatorics/range_product.h"

namespace kalvex {

BigInteger risingProduct(const BigInteger& k, const BigInteger& n) {
  BigInteger first = k;
  ++first;
  if (!(first < n)) return first;
  return first * rangeProduct(first.toUint64() + 1, n.toUint64());
}

BigInteger combinationCount(std::uint32_t r, std::uint32_t n) {
  if (r > n) throw PreconditionError("Comb > Set");
  if (r == n || r == 0) return BigInteger(1u);
  // Start from the larger of r and n - r, so the product and the factorial both have
  // min(r, n - r) factors; (start + 1) × … × n = n! / start!, so the division is exact.
  std::uint32_t d = n - r;
  std::uint32_t start = d < r ? r : d;
  std::uint32_t smaller = d < r ? d : r;
  return divideExact(risingProduct(BigInteger(start), BigInteger(n)), factorial(smaller));
}

}  // namespace kalvex
