// Unranking against two independent models: the rank recomputed from the combination by the
// hockey-stick sum over GMP's binomials, and one successor step giving the next rank's result.
// Sets reach 2^32 - 1 elements and ranks reach far past 2^64.
#include <gmp.h>

#include <cstdint>
#include <cstdlib>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/next_combination.h"

using namespace kalvex;

namespace {

// Positions j skip the values base .. c_j - 1: C(n - base, r - j) - C(n - c_j, r - j) ranks.
void rankOf(const Combination& c, std::uint32_t n, mpz_t rank) {
  const auto r = static_cast<std::uint32_t>(c.size());
  mpz_t t;
  mpz_init(t);
  mpz_set_ui(rank, 0);
  std::uint32_t base = 0;
  for (std::uint32_t j = 0; j < r; ++j) {
    mpz_bin_uiui(t, n - base, r - j);
    mpz_add(rank, rank, t);
    mpz_bin_uiui(t, n - c[j], r - j);
    mpz_sub(rank, rank, t);
    base = c[j] + 1;
  }
  mpz_clear(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // The first four bytes pick n; small sets are likelier, so every shape is reached.
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = n << 8 | data[i];
  switch (data[4] % 4) {
    case 0: n = 1 + n % 40; break;
    case 1: n = 1 + n % 400; break;
    case 2: n = 1 + n % 100000; break;
    default: n = n == 0 ? 1 : n; break;
  }
  // r small, or near n, so the counts stay small enough to check.
  std::uint32_t r = 1 + data[5] % (n < 64 ? n : 64);
  if (data[5] & 0x80 && n > 400 && n <= 5000) r = n - (r - 1);
  if (n <= 400 && (data[5] & 0x40)) r = 1 + data[5] % n;
  BigInteger rank;
  for (std::size_t i = 6; i < size && i < 30; ++i) rank = rank * BigInteger(256u) + BigInteger(std::uint32_t{data[i]});
  const BigInteger total = combinationCount(r, n);
  rank = rank % total;

  Combination c(r, 0), d(r, 0);
  if (!combinationAtIndex(n, r, c, rank)) std::abort();
  for (std::uint32_t i = 0; i < r; ++i) {
    if (c[i] >= n || (i > 0 && c[i] <= c[i - 1])) std::abort();
  }
  mpz_t model;
  mpz_init(model);
  rankOf(c, n, model);
  MpzScratch scratch;
  if (mpz_cmp(model, rank.mpzView(scratch)) != 0) std::abort();
  mpz_clear(model);

  BigInteger next = rank;
  ++next;
  const bool more = nextCombination(c, makeCombinationBounds(n, r));
  if (more != (next < total)) std::abort();
  if (more) {
    combinationAtIndex(n, r, d, next);
    if (c != d) std::abort();
  }
  return 0;
}
