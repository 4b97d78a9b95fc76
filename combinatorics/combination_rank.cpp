#include "combinatorics/combination_rank.h"

#include <gmp.h>

#include "bigint/precondition_error.h"
#include "combinatorics/binomial_of.h"
#include "combinatorics/combination_count.h"

namespace kalvex {

namespace {

// Across a gap of more candidates than this, forming the binomial anew is cheaper than
// stepping it one candidate at a time.
constexpr std::uint32_t kSteps = 64;

}  // namespace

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
  if (const auto fault = combinationFault(n, comb)) {
    throw PreconditionError("combinationRank: not a combination of n = " + std::to_string(n) + ": " + *fault);
  }
  const auto r = static_cast<std::uint32_t>(comb.size());
  if (r == 0) return BigInteger{0u};  // the one empty combination, of any set
  const BigInteger count = combinationCount(r, n);
  MpzScratch scratch;
  TempMpz sum, binomial;
  // binomial = C(x, k), k = r - j the positions from j on, stepped down to x = x_j: one
  // multiplication and one exact division by a word a step, or formed anew across a long gap.
  // Once it is 0 (x < k) every later term is 0 too, as x_j falls faster than k.
  std::uint32_t x = n - 1;
  mpz_mul_ui(binomial.z, count.mpzView(scratch), n - r);
  mpz_divexact_ui(binomial.z, binomial.z, n);
  for (std::uint32_t j = 0; j < r && mpz_sgn(binomial.z) != 0; ++j) {
    const std::uint32_t k = r - j;
    const std::uint32_t target = n - 1 - comb[j];
    if (x - target > kSteps) {
      x = target;
      binomialOf(binomial.z, x, k);
    }
    for (; x > target && mpz_sgn(binomial.z) != 0; --x) {
      mpz_mul_ui(binomial.z, binomial.z, x - k);
      mpz_divexact_ui(binomial.z, binomial.z, x);
    }
    mpz_add(sum.z, sum.z, binomial.z);
    if (x == 0) break;  // the last position at n - 1
    // The next position starts from C(x - 1, k - 1) = C(x, k) * k / x.
    mpz_mul_ui(binomial.z, binomial.z, k);
    mpz_divexact_ui(binomial.z, binomial.z, x);
    --x;
  }
  // rank = C(n, r) - 1 - sum
  mpz_sub(sum.z, count.mpzView(scratch), sum.z);
  mpz_sub_ui(sum.z, sum.z, 1);
  return BigInteger::fromMpz(sum.z);
}

BigInteger combinationRank(std::uint32_t n, std::span<const std::uint32_t> indices) {
  return combinationRank(n, Combination(indices.begin(), indices.end()));
}

}  // namespace kalvex
