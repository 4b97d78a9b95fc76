// The checks at the entry of the public walks: once a call, never a step.
#include <cmath>
#include <cstdio>
#include <string>

#include "bigint/precondition_error.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/log_gamma.h"
#include "combinatorics/walk_slice.h"

namespace kalvex {

namespace {

std::string text(const BigInteger& v) { return bigIntegerToString(v); }

// "C(5, 3) = 10", or for a count of more than 40 digits "C(n, r), of about 1.3e+07 digits".
std::string countText(std::uint32_t n, std::uint32_t r) {
  const std::string name = "C(" + std::to_string(n) + ", " + std::to_string(r) + ")";
  const double digits = logCount(n, r) / std::log(10.0) + 1;
  if (digits <= 40) return name + " = " + text(combinationCount(r, n));
  char about[64];
  std::snprintf(about, sizeof about, ", of about %.3g digits", digits);
  return name + about;
}

// Whether value <= C(n, r), r <= n: from the logarithm where the two are far apart, exactly
// (forming the count) only where they are near.
bool atMostCount(std::uint32_t n, std::uint32_t r, const BigInteger& value) {
  if (value.sign() != BigInteger::positive) return true;
  const double countBits = logCount(n, r) / std::log(2.0);
  MpzScratch scratch;
  const auto valueBits = static_cast<double>(mpz_sizeinbase(value.mpzView(scratch), 2));
  if (countBits > valueBits + 2) return true;
  if (countBits + 2 < valueBits - 1) return false;
  return !(combinationCount(r, n) < value);
}

}  // namespace

namespace detail {

void checkSlice(const char* where, std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                std::size_t combinationSize) {
  const std::string at = std::string(where) + ": ";
  if (r > n) throw PreconditionError(at + "r = " + std::to_string(r) + " is more than n = " + std::to_string(n));
  if (combinationSize != r) {
    throw PreconditionError(at + "the combination has " + std::to_string(combinationSize) + " elements, not r = " +
                            std::to_string(r));
  }
  if (first.sign() == BigInteger::negative) throw RankOutOfRange(at + "first = " + text(first) + " is negative");
  if (last < first) throw RankOutOfRange(at + "first = " + text(first) + " is after last = " + text(last));
  if (!atMostCount(n, r, last)) throw RankOutOfRange(at + "last = " + text(last) + " is past " + countText(n, r));
}

}  // namespace detail

}  // namespace kalvex
