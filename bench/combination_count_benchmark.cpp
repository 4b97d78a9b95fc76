// combinationCount side by side with GMP's own binomial, in one process: C(n / 2, n) from
// n = 10^3 to 10^7, and the largest counts the checks accept (10^6 digits, from both ends).
#include <benchmark/benchmark.h>
#include <gmp.h>

#include "combinatorics/combination_count.h"

namespace {

void BM_combinationCount(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(kalvex::combinationCount(r, n));
}

void BM_mpz_bin_uiui(benchmark::State& state) {
  const auto n = static_cast<unsigned long>(state.range(0)), r = static_cast<unsigned long>(state.range(1));
  mpz_t z;
  mpz_init(z);
  for (auto _ : state) {
    mpz_bin_uiui(z, n, r);
    benchmark::DoNotOptimize(z->_mp_d);
  }
  mpz_clear(z);
}

#define KALVEX_COUNT_CASES                                                                               \
  ->Args({1000, 500})->Args({10000, 5000})->Args({100000, 50000})->Args({1000000, 500000})               \
      ->Args({10000000, 5000000})->Args({3321925, 1660962})->Args({4294967295, 210823})->Args({100000, 7}) \
      ->Args({1000000, 62500})->Args({1000000, 62501})->Args({1000000, 300})->Args({1000000, 1000})        \
      ->Args({100000000, 100000})->Args({4294967295, 300})                                                 \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_combinationCount) KALVEX_COUNT_CASES;
BENCHMARK(BM_mpz_bin_uiui) KALVEX_COUNT_CASES;

}  // namespace

BENCHMARK_MAIN();
