#include "combinatorics/combination_rank.h"

#include <gmp.h>

#include "bigint/precondition_error.h"
#include "combinatorics/binomial_of.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/position_block.h"

namespace kalvex {

namespace {

using detail::kSteps;
using detail::Wide;

// The walk of a count below 2^63 in a word: C(x, k) and what is left of C(n, r) - 1.
struct WordWalk {
  std::uint64_t binomial, left;
  void scale(std::uint32_t a, std::uint32_t b) {
    binomial = static_cast<std::uint64_t>(static_cast<Wide>(binomial) * a / b);
  }
  void take() { left -= binomial; }
  void setBinomial(std::uint64_t x, std::uint32_t k) {
    TempMpz z;
    binomialOf(z.z, x, k);  // at most C(n, r)
    binomial = mpz_size(z.z) == 0 ? 0 : mpz_getlimbn(z.z, 0);
  }
};

// rank = C(n, r) - 1 - the sum over the positions j of C(x, k), x = n - 1 - comb[j] and
// k = r - j: the reverse rank that unranking takes its binomials from, taken here at the
// positions given. The walk holds C(n - 1, r) and C(n, r) - 1, and takes its binomials by word
// steps from one to the next (C(x - 1, k) = C(x, k) (x - k) / x; C(x - 1, k - 1) = C(x, k) k / x),
// or forms one anew across a long gap. Leaves the rank in what is left.
template <typename Walk>
void takeTerms(std::uint32_t n, const Combination& comb, Walk& walk) {
  const auto r = static_cast<std::uint32_t>(comb.size());
  std::uint32_t x = n - 1;
  for (std::uint32_t j = 0; j < r; ++j) {
    const std::uint32_t k = r - j;
    const std::uint32_t target = n - 1 - comb[j];
    // x >= k - 1 at every position; C(k - 1, k) = 0 puts every position from here at its
    // largest, whose terms are all 0.
    if (target < k) break;
    if (x - target > kSteps) {
      x = target;
      walk.setBinomial(x, k);
    }
    for (; x > target; --x) walk.scale(x - k, x);
    walk.take();
    if (k == 1) break;
    walk.scale(k, x);
    --x;
  }
}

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
  if (count.isInline()) {  // below 2^63
    const std::uint64_t total = count.toUint64();
    WordWalk walk{static_cast<std::uint64_t>(static_cast<Wide>(total) * (n - r) / n), total - 1};
    takeTerms(n, comb, walk);
    return BigInteger(walk.left);
  }
  // Unranking's walk: word steps as fractions that wait, past a few thousand bits, for about the
  // binomial's size.
  MpzScratch scratch;
  TempMpz binomial, left;
  mpz_sub_ui(left.z, count.mpzView(scratch), 1);
  mpz_mul_ui(binomial.z, count.mpzView(scratch), n - r);
  mpz_divexact_ui(binomial.z, binomial.z, n);
  detail::PositionBlock walk(binomial.z, left.z);
  takeTerms(n, comb, walk);
  return BigInteger::fromMpz(walk.left());
}

BigInteger combinationRank(std::uint32_t n, std::span<const std::uint32_t> indices) {
  return combinationRank(n, Combination(indices.begin(), indices.end()));
}

}  // namespace kalvex
