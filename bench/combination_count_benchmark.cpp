// combinationCount(n / 2, n) side by side with GMP's own binomial, in one process.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include "combinatorics/combination_count.h"

namespace {

void BM_combinationCount(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(kalvex::combinationCount(n / 2, n));
}

void BM_mpz_bin_uiui(benchmark::State& state) {
  const auto n = static_cast<unsigned long>(state.range(0));
  mpz_t z;
  mpz_init(z);
  for (auto _ : state) {
    mpz_bin_uiui(z, n, n / 2);
    benchmark::DoNotOptimize(z->_mp_d);
  }
  mpz_clear(z);
}

BENCHMARK(BM_combinationCount)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mpz_bin_uiui)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
