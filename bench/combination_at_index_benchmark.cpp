// Unranking: the combination of a random rank, for sets from tens to billions of elements.
// Each worker unranks its first rank inside the measured time, so this cost is in every run.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <vector>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/combination_rank.h"

namespace {

using namespace kalvex;

// 16 ranks drawn uniformly below C(n, r), the same on every run.
std::vector<BigInteger> randomRanks(std::uint32_t n, std::uint32_t r) {
  const BigInteger total = combinationCount(r, n);
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, n ^ r);
  MpzScratch scratch;
  mpz_t z;
  mpz_init(z);
  std::vector<BigInteger> ranks;
  for (int i = 0; i < 16; ++i) {
    mpz_urandomm(z, state, total.mpzView(scratch));
    ranks.push_back(BigInteger::fromMpz(z));
  }
  mpz_clear(z);
  gmp_randclear(state);
  return ranks;
}

void BM_combinationAtIndex(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  const std::vector<BigInteger> ranks = randomRanks(n, r);
  Combination comb(r, 0);
  std::size_t i = 0;
  for (auto _ : state) {
    combinationAtIndex(n, r, comb, ranks[i++ % ranks.size()]);
    benchmark::DoNotOptimize(comb.data());
    benchmark::ClobberMemory();
  }
}

// Ranking those combinations back: the inverse, against the unranking beside it.
void BM_combinationRank(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  std::vector<Combination> combs;
  for (const BigInteger& rank : randomRanks(n, r)) {
    combs.emplace_back(r, 0);
    combinationAtIndex(n, r, combs.back(), rank);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    BigInteger rank = combinationRank(n, combs[i++ % combs.size()]);
    benchmark::DoNotOptimize(rank);
  }
}

// GMP's own C(n, r), the reference an unranking is measured against in the same run: an
// unranking forms binomials of the same size at every position it fixes.
void BM_mpz_bin_uiui(benchmark::State& state) {
  mpz_t z;
  mpz_init(z);
  for (auto _ : state) {
    mpz_bin_uiui(z, static_cast<unsigned long>(state.range(0)), static_cast<unsigned long>(state.range(1)));
    benchmark::DoNotOptimize(z);
  }
  mpz_clear(z);
}

#define KALVEX_UNRANK_CASES                                                                                \
  ->Args({30, 15})->Args({40, 20})->Args({100, 3})->Args({100, 50})->Args({4000000000u, 2})->Args({2000000000u, 1}) \
      ->Args({1000, 500})->Args({33224, 16612})
BENCHMARK(BM_combinationAtIndex) KALVEX_UNRANK_CASES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_combinationRank) KALVEX_UNRANK_CASES->Args({4000, 2000})->Args({8000, 4000})->Args({100000, 300})->Args({10000000, 1000})
    ->Args({4294967295u, 2000})->Args({332193, 166096})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mpz_bin_uiui) KALVEX_UNRANK_CASES->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
