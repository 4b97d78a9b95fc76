#include "combinatorics/largest_below.h"

#include <atomic>

#include "bigint/tagged_word.h"
#include "combinatorics/binomial_estimates.h"
#include "combinatorics/binomial_of.h"
#include "combinatorics/internal/unranking_hooks.h"

namespace kalvex::detail {

namespace {

// For tests: added to every estimate of searchLargest, to walk its paths for a wrong one.
std::atomic<std::int64_t> estimateOffset{0};

}  // namespace

void offsetUnrankingEstimates(std::int64_t offset) { estimateOffset.store(offset, std::memory_order_relaxed); }

std::uint32_t searchLargest(mpz_srcptr target, std::uint32_t k, std::uint64_t lo, std::uint64_t hi, mpz_ptr binomial) {
  const std::uint64_t guess =
      estimateLargestBelow(logRatioOf(target, binomial), k, lo, hi) +
      static_cast<std::uint64_t>(estimateOffset.load(std::memory_order_relaxed));
  TempMpz probe;
  bool loKnown = false;  // whether binomial holds C(lo, k)
  auto fits = [&](std::uint64_t x) {
    binomialOf(probe.z, x, k);
    return mpz_cmp(probe.z, target) <= 0;
  };
  auto take = [&](std::uint64_t x) {
    lo = x;
    mpz_swap(binomial, probe.z);
    loKnown = true;
  };
  if (guess > lo && guess < hi) {
    if (fits(guess)) {
      take(guess);
      // C(guess + 1, k) = C(guess, k) (guess + 1) / (guess + 1 − k): one pass, no new binomial.
      // Both factors are below 2^32 (hi < 2^32, guess >= k).
      mpz_mul_ui(probe.z, binomial, static_cast<unsigned long>(guess + 1));
      mpz_divexact_ui(probe.z, probe.z, static_cast<unsigned long>(guess + 1 - k));
      if (mpz_cmp(probe.z, target) > 0) return static_cast<std::uint32_t>(guess);
      take(guess + 1);  // below hi, whose binomial is above target
      for (std::uint64_t step = 1; step < hi - lo; step *= 2) {
        if (!fits(lo + step)) {
          hi = lo + step;
          break;
        }
        take(lo + step);
      }
    } else {
      hi = guess;
      for (std::uint64_t step = 1; step < hi - lo; step *= 2) {
        if (fits(hi - step)) {
          take(hi - step);
          break;
        }
        hi -= step;
      }
    }
  }
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      take(mid);
    } else {
      hi = mid;
    }
  }
  if (!loKnown) binomialOf(binomial, lo, k);
  return static_cast<std::uint32_t>(lo);
}

}  // namespace kalvex::detail
