#include "combinatorics/combination_count.h"
#include "combinatorics/binomial_of.h"

#include "bigint/precondition_error.h"
#include "combinatorics/factorial.h"
#include "combinatorics/range_product.h"

#include <gmp.h>

#include "bigint/tagged_word.h"

#include <vector>

namespace kalvex {

BigInteger risingProduct(const BigInteger& k, const BigInteger& n) {
  BigInteger first = k;
  ++first;
  if (!(first < n)) return first;
  return first * rangeProduct(first.toUint64() + 1, n.toUint64());
}

namespace {

// The odd primes up to `limit`, by a sieve of limit / 2 bits, and 2.
std::vector<std::uint32_t> primesUpTo(std::uint32_t limit) {
  std::vector<std::uint32_t> primes;
  if (limit < 2) return primes;
  primes.push_back(2);
  std::vector<bool> composite(limit / 2 + 1, false);  // entry i stands for 2i + 1
  for (std::uint64_t p = 3; p * p <= limit; p += 2) {
    if (composite[p / 2]) continue;
    for (std::uint64_t q = p * p; q <= limit; q += 2 * p) composite[q / 2] = true;
  }
  for (std::uint64_t i = 1; 2 * i + 1 <= limit; ++i) {
    if (!composite[i]) primes.push_back(static_cast<std::uint32_t>(2 * i + 1));
  }
  return primes;
}

// C(n, k) for k <= n - k as the rising product (n - k + 1) × … × n with k! divided out of its
// terms first, one prime factor at a time and in machine words: for each prime p <= k, its
// exponent in k! is taken from the terms divisible by p, then by p², and so on (a term with
// p^j has lost only j - 1 factors p when the pass for p^j reaches it). What is left is
// multiplied by binary splitting, with no big division. Needs a sieve of k bits only.
}  // namespace

BigInteger countFromTerms(std::uint32_t n, std::uint32_t k) {
  const std::uint64_t start = std::uint64_t{n} - k + 1;
  std::vector<std::uint32_t> terms(k);
  for (std::uint32_t i = 0; i < k; ++i) terms[i] = static_cast<std::uint32_t>(start + i);
  for (std::uint32_t p : primesUpTo(k)) {
    std::uint64_t e = 0;
    for (std::uint64_t q = p; q <= k; q *= p) e += k / q;
    for (std::uint64_t q = p; e != 0; q *= p) {
      for (std::uint64_t i = (q - start % q) % q; i < k && e != 0; i += q) {
        terms[i] /= p;
        --e;
      }
    }
  }
  return productOf(terms);
}

bool gmpCountIsFaster(std::uint32_t n, std::uint32_t k) {
  // Below these k GMP multiplies small factors faster than we divide terms (the crossover
  // moves down as n grows: about 450 at n = 10^6, 300 at 10^8 and 250 near 2^32).
  const std::uint32_t smallK = n <= (1u << 24) ? 400 : 250;
  return k > n / 16 || k <= smallK;
}

namespace {

BigInteger gmpCount(std::uint32_t n, std::uint32_t k) {
  TempMpz c;
  mpz_bin_uiui(c.z, n, k);  // unsigned long holds every 32-bit n, on Windows too
  return BigInteger::fromMpz(c.z);
}

}  // namespace

BigInteger combinationCount(std::uint32_t r, std::uint32_t n) {
  if (r > n) throw PreconditionError("Comb > Set");
  if (r == n || r == 0) return BigInteger(1u);
  const std::uint32_t k = n - r < r ? n - r : r;
  if (k >= kTermsFromFactors) return gmpCountIsFaster(n, k) ? gmpCount(n, k) : countFromTerms(n, k);
  // Start from the larger of r and n - r, so the product and the factorial both have
  // min(r, n - r) factors; (start + 1) × … × n = n! / start!, so the division is exact.
  std::uint32_t d = n - r;
  std::uint32_t start = d < r ? r : d;
  std::uint32_t smaller = d < r ? d : r;
  return divideExact(risingProduct(BigInteger(start), BigInteger(n)), factorial(smaller));
}

void binomialOf(mpz_ptr out, std::uint64_t x, std::uint32_t k) {
  if (k < 256 || x < k) {
    mpz_bin_uiui(out, static_cast<unsigned long>(x), k);
    return;
  }
  MpzScratch scratch;
  mpz_set(out, combinationCount(k, static_cast<std::uint32_t>(x)).mpzView(scratch));
}

BigInteger count(std::uint32_t n, std::uint32_t r) { return r > n ? BigInteger(0u) : combinationCount(r, n); }

}  // namespace kalvex
