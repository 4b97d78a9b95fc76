#pragma once

// Within the combinatorics library: the value of a position that a walk cannot step to, found
// by search among exact binomials.
#include <gmp.h>

#include <cstdint>

namespace kalvex::detail {

// The largest x in lo .. hi with C(x, k) <= target, where C(lo, k) <= target < C(hi, k), and
// binomial holds C(hi, k); leaves C(x, k) in binomial. From an estimate that is almost always
// the answer (estimateLargestBelow), one exact binomial there and one word step to the next
// confirm it; otherwise the bracket around it grows by doubling steps and is halved, each probe
// one exact binomial.
std::uint32_t searchLargest(mpz_srcptr target, std::uint32_t k, std::uint64_t lo, std::uint64_t hi, mpz_ptr binomial);

}  // namespace kalvex::detail
