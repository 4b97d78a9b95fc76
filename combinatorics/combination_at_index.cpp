#include "combinatorics/combination_at_index.h"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bigint/precondition_error.h"
#include "combinatorics/binomial_estimates.h"
#include "combinatorics/largest_below.h"
#include "combinatorics/position_block.h"

namespace kalvex {

namespace {

using detail::countHasOver200Bits;
using detail::estimateLargestBelow;
using detail::kSteps;
using detail::logBinomial;
using detail::PositionBlock;
using detail::searchLargest;

// With approximations of the big numbers (see PositionBlock), where a step costs no pass over
// them, a position steps on when the answer is estimated within about as many steps as take
// the time of one exact binomial of its size: one step for each kBitsAStep bits of it, and at
// least kApproximateSteps. Measured: an exact C(10^9, 247480), 3.3 million bits, 55 ms against
// about 1.7 microseconds a step (folding two words into the waiting fractions, and their share
// of the exact updates); C(10^8, 20000), 275,000 bits, 0.9 ms against 0.4 microseconds.
constexpr std::uint32_t kApproximateSteps = 1024;
constexpr std::size_t kBitsAStep = 128;

// For a rank small beside the count: the positions from the left, each taking its smallest
// value while that value's count of completions C(n - 1 - c, k - 1) is far beyond the rank,
// which a logarithm tells without forming it. Returns the first position left undecided (r
// when none is), with c its smallest value: from there on the counts have at most about 100
// bits, and the positions left are a small unranking of their own.
std::uint32_t unrankSmall(std::uint32_t n, std::uint32_t r, Combination& comb, std::uint64_t rank, std::uint32_t& c) {
  c = 0;
  for (std::uint32_t i = 0; i < r; ++i, ++c) {
    const std::uint32_t j = r - 1 - i;  // positions after this one
    // Over 70 bits: far beyond any 64-bit rank, whatever the logarithm's last digits.
    if (rank != 0 && (j == 0 || logBinomial(n - 1 - c, j) <= 70 * std::log(2.0))) return i;
    comb[i] = c;
  }
  return r;
}

// The combination is found through its reverse rank R = C(n, r) - 1 - rank, which is the sum
// of C(x_i, r - i) over the positions i, where x_i = n - 1 - comb[i] falls strictly from
// position to position. Each x_i is the largest value whose binomial still fits in what is
// left of R, so each position takes one subtraction; the binomials of the candidates come from
// one another by word factors (see PositionBlock). `count` is C(n, r) when the caller has it.
bool unrank(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank,
            const std::function<void(std::uint32_t)>* progress, const BigInteger* count = nullptr,
            bool checked = false) {
  if (r > n || n == 0 || r == 0) return false;
  if (rank.isZero()) {
    for (std::uint32_t i = 0; i < r; ++i) comb[i] = i;
    return true;
  }
  // A rank that fits a word, beside a count of many words: nearer the first combination than
  // the last by far, and walked from there (seconds, not minutes, at a million digits).
  if (rank.isInline() && countHasOver200Bits(n, r)) {
    std::uint32_t c = 0;
    const std::uint32_t i = unrankSmall(n, r, comb, rank.toUint64(), c);
    if (i == r) return true;
    // The rest is the combination of that rank among the r - i values from c on.
    Combination tail(r - i, 0);
    unrank(n - c, r - i, tail, rank, nullptr);
    for (std::uint32_t t = 0; t < r - i; ++t) comb[i + t] = c + tail[t];
    return true;
  }
  MpzScratch scratch;
  TempMpz left, binomial;
  if (count != nullptr) {
    mpz_set(binomial.z, count->mpzView(scratch));
  } else {
    mpz_bin_uiui(binomial.z, n, r);
  }
  if (checked && mpz_cmp(rank.mpzView(scratch), binomial.z) >= 0) {
    throw RankOutOfRange("combinationAtIndex: rank " + bigIntegerToString(rank) + " is not below C(" +
                         std::to_string(n) + ", " + std::to_string(r) + ") = " +
                         bigIntegerToString(BigInteger::fromMpz(binomial.z)));
  }
  mpz_sub_ui(left.z, binomial.z, 1);
  mpz_sub(left.z, left.z, rank.mpzView(scratch));
  if (mpz_sgn(left.z) < 0) mpz_set_ui(left.z, 0);  // a rank out of range gives the last combination

  // binomial = C(x, k) for the largest x that position i may take, x = n - 1 - (its base);
  // for position 0 that is C(n - 1, r) = C(n, r) * (n - r) / n.
  std::uint32_t x = n - 1;
  mpz_mul_ui(binomial.z, binomial.z, n - r);
  mpz_divexact_ui(binomial.z, binomial.z, n);
  PositionBlock block(binomial.z, left.z);
  for (std::uint32_t i = 0; i < r; ++i) {
    const std::uint32_t k = r - i;
    if (progress != nullptr && i % 4096 == 0) (*progress)(i);
    if (k == 1) {
      // C(x, 1) = x: the last position is its base plus what is left, in one subtraction.
      mpz_srcptr rest = block.left();
      if (mpz_cmp_ui(rest, x) < 0) x = static_cast<std::uint32_t>(mpz_get_ui(rest));
      comb[i] = n - 1 - x;
      return true;
    }
    // Here C(k - 1, k) = 0 <= left, so the answer lies in k - 1 .. x.
    std::uint32_t steps = 0, most = kSteps;
    bool far = false;
    for (;;) {
      while (steps < most && block.above()) {
        block.scale(x - k, x);
        --x;
        ++steps;
      }
      far = steps == most && block.above();
      // With approximations a step is cheap and a search's exact binomials are not: step on
      // when the answer is estimated near enough.
      if (!far || most != kSteps || !block.approximates()) break;
      const double goal = block.logLeftOverBinomial();
      const auto more = static_cast<std::uint32_t>(
          std::min<std::size_t>(std::max<std::size_t>(kApproximateSteps, block.binomialBits() / kBitsAStep), 1u << 30));
      if (x - estimateLargestBelow(goal, k, k - 1, x) >= more) break;
      most += more;
    }
    if (far) {
      x = searchLargest(block.left(), k, k - 1, x, block.binomial());
      block.restartFromExact();
    }
    comb[i] = n - 1 - x;
    block.take();
    // The next position starts at C(x - 1, k - 1) = C(x, k) * k / x (x >= k - 1 >= 1 here).
    block.scale(k, x);
    --x;
  }
  return true;
}

}  // namespace


namespace {

// What every public entry checks before anything is written: r <= n, a combination of r
// elements, a rank from 0. A rank not below C(n, r) is refused where the count is formed (the
// unranking forms it anyway; a word-sized rank beside a count of over 200 bits is in range).
void checkUnranking(std::uint32_t n, std::uint32_t r, const Combination& comb, const BigInteger& rank) {
  if (r > n) {
    throw PreconditionError("combinationAtIndex: r = " + std::to_string(r) + " is more than n = " + std::to_string(n));
  }
  if (comb.size() != r) {
    throw PreconditionError("combinationAtIndex: the combination has " + std::to_string(comb.size()) +
                            " elements, not r = " + std::to_string(r));
  }
  if (rank.sign() == BigInteger::negative) {
    throw RankOutOfRange("combinationAtIndex: rank " + bigIntegerToString(rank) + " is negative");
  }
  if (r == 0 && !rank.isZero()) {
    throw RankOutOfRange("combinationAtIndex: rank " + bigIntegerToString(rank) + " is not below C(" +
                         std::to_string(n) + ", 0) = 1");
  }
}

}  // namespace

bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank) {
  checkUnranking(n, r, comb, rank);
  return unrank(n, r, comb, rank, nullptr, nullptr, true);
}

bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, BigInteger rank,
                        const std::function<void(std::uint32_t)>& progress) {
  checkUnranking(n, r, comb, rank);
  return unrank(n, r, comb, rank, &progress, nullptr, true);
}

bool combinationAtIndex(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank,
                        const BigInteger& count) {
  checkUnranking(n, r, comb, rank);
  return unrank(n, r, comb, rank, nullptr, &count, true);
}

namespace detail {
bool combinationAtAnyIndex(std::uint32_t n, std::uint32_t r, Combination& comb, const BigInteger& rank) {
  if (comb.size() < r) {
    throw PreconditionError("walkSlice: the combination has " + std::to_string(comb.size()) +
                            " elements, fewer than r = " + std::to_string(r));
  }
  return unrank(n, r, comb, rank, nullptr);
}
}  // namespace detail

}  // namespace kalvex
