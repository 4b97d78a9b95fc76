#pragma once

// Within the combinatorics library: C(x, k) straight into a GMP value, for the walks that form
// binomials by the thousand (unranking's searches, ranking across long gaps).

#include <gmp.h>

#include <cstdint>

namespace kalvex {

// out = C(x, k) for x < 2^32, 0 when x < k: GMP's for small k, else combinationCount's, which
// is GMP's or, for the k where that is slower (C(4 × 10^9, 10^4): a tenth of the time;
// C(4294967295, 210823): 56 ms against 3.2 s), its own product.
void binomialOf(mpz_ptr out, std::uint64_t x, std::uint32_t k);

}  // namespace kalvex
