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

// walkSlice over every combination with the light visit (KeepAlive, inlined into each step) and
// with a visitor that does real work, summing each combination's elements: the walk times both
// ways of visiting on its first ranks and goes on with the faster.
void BM_walkSliceLight(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  const BigInteger total = count(n, r);
  Combination comb(r, 0);
  for (auto _ : state) walkSlice(n, r, BigInteger(0u), total, comb, KeepAlive{});
  reportSecondsPerCombination(state, total.toUint64());
}

void BM_walkSliceSumming(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0)), r = static_cast<std::uint32_t>(state.range(1));
  const BigInteger total = count(n, r);
  Combination comb(r, 0);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    walkSlice(n, r, BigInteger(0u), total, comb, [&sum](const Combination& c) {
      for (const std::uint32_t v : c) sum += v;
    });
  }
  benchmark::DoNotOptimize(sum);
  reportSecondsPerCombination(state, total.toUint64());
}

#define KALVEX_WALK_CASES ->Args({30, 15})->Args({40, 5})->Args({100, 3})->Unit(benchmark::kMillisecond)
#define KALVEX_VISIT_CASES ->Args({30, 15})->Args({100, 3})->Args({1000, 3})->Args({34, 24})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_walkSliceLight) KALVEX_VISIT_CASES;
BENCHMARK(BM_walkSliceSumming) KALVEX_VISIT_CASES;
BENCHMARK(BM_nextCombination) KALVEX_WALK_CASES;
BENCHMARK_TEMPLATE(BM_walkWithCounter, BigInteger)->Name("BM_walkBigIntegerCounter") KALVEX_WALK_CASES;
BENCHMARK_TEMPLATE(BM_walkWithCounter, std::uint64_t)->Name("BM_walkUint64Counter") KALVEX_WALK_CASES;

}  // namespace

BENCHMARK_MAIN();
