// compare's statistics on one pair of configurations: the Mann–Whitney test and the bootstrap
// interval of the ratio of medians, at 10^3 to 10^6 repetitions a side. Sorting the sides is
// part of the cost, as it is in compare.
#include <benchmark/benchmark.h>

#include <random>

#include "results/comparison.h"

namespace {

using namespace kalvex;

Configuration sideOf(std::size_t repetitions, std::uint64_t base, std::uint64_t seed) {
  Configuration c;
  std::mt19937_64 random(seed);
  c.repetitionsNs.resize(repetitions);
  for (std::uint64_t& t : c.repetitionsNs) t = base + random() % 100000;  // spread and ties, as real runs have
  return c;
}

void BM_comparePair(benchmark::State& state) {
  const auto repetitions = static_cast<std::size_t>(state.range(0));
  const Configuration base = sideOf(repetitions, 1000000, 1), fresh = sideOf(repetitions, 1010000, 2);
  for (auto _ : state) benchmark::DoNotOptimize(comparePair(base, fresh, {}));
  state.counters["reps/side"] = static_cast<double>(repetitions);
}
BENCHMARK(BM_comparePair)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
