// The successor alone, and the same successor loop counting its ranks with a BigInteger and
// with a uint64_t: what the rank counter's type costs. Counters report seconds per combination.
#include <benchmark/benchmark.h>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/next_combination.h"
#include "combinatorics/walk_slice.h"

namespace {

using namespace kalvex;

// Seconds per combination as a counter, shown with an SI prefix ("2.1n" is 2.1 ns).
void reportSecondsPerCombination(benchmark::State& state, std::uint64_t perIteration) {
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
  reportSecondsPerCombination(state, total);
}

// The successor loop, every rank counted by a Counter and compared with the total.
template <class Counter>
void BM_walkWithCounter(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  const std::uint64_t count = combinationCount(r, n).toUint64();
  const Counter total(count);
  const CombinationBounds bounds = makeCombinationBounds(n, r);
  Combination comb(r);
  for (auto _ : state) {
    combinationAtIndex(n, r, comb, BigInteger(0u));
    Counter counter(std::uint64_t{0});
    KeepAlive{}(comb);
    for (;;) {
      ++counter;
      if (!(counter < total)) break;
      if (!nextCombination(comb, bounds)) break;
      KeepAlive{}(comb);
    }
    benchmark::DoNotOptimize(counter);
  }
  reportSecondsPerCombination(state, count);
}

#define KALVEX_WALK_CASES ->Args({30, 15})->Args({40, 5})->Args({100, 3})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_nextCombination) KALVEX_WALK_CASES;
BENCHMARK_TEMPLATE(BM_walkWithCounter, BigInteger)->Name("BM_walkBigIntegerCounter") KALVEX_WALK_CASES;
BENCHMARK_TEMPLATE(BM_walkWithCounter, std::uint64_t)->Name("BM_walkUint64Counter") KALVEX_WALK_CASES;

}  // namespace

BENCHMARK_MAIN();
