// The worker's walk: stepping alone, and the whole walk with its BigInteger rank counter
// beside the same walk with a plain uint64_t counter. Counters report ns per combination.
#include <benchmark/benchmark.h>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/next_combination.h"
#include "engine/walk.h"

namespace {

using namespace kalvex;

void reportPerCombination(benchmark::State& state, std::uint64_t perIteration) {
  // Seconds per combination; shown with an SI prefix ("2.1n" is 2.1 ns).
  state.counters["s/comb"] = benchmark::Counter(static_cast<double>(perIteration),
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_nextCombination(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  const std::uint64_t total = combinationCount(r, n).toUint64();
  const CombinationBounds bounds = makeCombinationBounds(n, r);
  Combination comb(r);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < r; ++i) comb[i] = i;
    while (nextCombination(comb, bounds)) KeepAlive{}(comb);
  }
  reportPerCombination(state, total);
}

void BM_walkBigIntegerCounter(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  const BigInteger total = combinationCount(r, n);
  Combination comb(r);
  for (auto _ : state) walkSlice(n, r, BigInteger(0u), total, comb, KeepAlive{});
  reportPerCombination(state, total.toUint64());
}

// The same walk as walkSlice, its counter a machine word: the reference for the counter's cost.
void BM_walkUint64Counter(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  const std::uint64_t total = combinationCount(r, n).toUint64();
  Combination comb(r);
  for (auto _ : state) {
    combinationAtIndex(n, r, comb, BigInteger(0u));
    const CombinationBounds bounds = makeCombinationBounds(n, r);
    std::uint64_t counter = 0;
    KeepAlive{}(comb);
    for (;;) {
      ++counter;
      if (!(counter < total)) break;
      if (!nextCombination(comb, bounds)) break;
      KeepAlive{}(comb);
    }
  }
  reportPerCombination(state, total);
}

#define KALVEX_WALK_CASES ->Args({30, 15})->Args({40, 5})->Args({100, 3})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_nextCombination) KALVEX_WALK_CASES;
BENCHMARK(BM_walkBigIntegerCounter) KALVEX_WALK_CASES;
BENCHMARK(BM_walkUint64Counter) KALVEX_WALK_CASES;

}  // namespace

BENCHMARK_MAIN();
