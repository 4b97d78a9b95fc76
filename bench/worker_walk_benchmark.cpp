// The worker's walk on the workloads that matter, each beside the limit loop of the same
// number of steps: one store and one compiler barrier per step, unrolled by four, which is
// all that any kernel keeping each combination whole in memory must do. Counters report ns
// per combination; compare the walk with the limit of its own row, measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "combinatorics/combination_count.h"
#include "combinatorics/walk_slice.h"
#include "engine/slices.h"
#include "engine/walk_table.h"

namespace {

using namespace kalvex;

struct Workload {
  const char* name;
  std::uint32_t n, r;
  // The slice: from `first` (a rank), `count` ranks; count 0 means to the end.
  BigInteger first;
  std::uint64_t count;
};

BigInteger pow2(unsigned e) {
  BigInteger x(1u);
  for (unsigned i = 0; i < e; ++i) x *= BigInteger(2u);
  return x;
}

// Nanoseconds per combination as a counter.
void reportNsPerCombination(benchmark::State& state, std::uint64_t perIteration) {
  state.counters["ns/comb"] = benchmark::Counter(static_cast<double>(perIteration) / 1e9,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void walk(benchmark::State& state, const Workload& w) {
  const BigInteger last = w.count == 0 ? combinationCount(w.r, w.n) : w.first + BigInteger(w.count);
  const std::uint64_t ranks = (last - w.first).toUint64();
  Combination comb(w.r, 0);
  for (auto _ : state) walkSlice(w.n, w.r, w.first, last, comb, KeepAlive{});
  reportNsPerCombination(state, ranks);
}

// The successor by runs of the last position alone (what r <= 3 walks with), for comparison.
void walkByRuns(benchmark::State& state, const Workload& w) {
  const BigInteger last = w.count == 0 ? combinationCount(w.r, w.n) : w.first + BigInteger(w.count);
  const std::uint64_t ranks = (last - w.first).toUint64();
  Combination comb(w.r, 0);
  KeepAlive keep;
  for (auto _ : state) {
    detail::walkSliceInChunks<detail::kCountdownChunk>(
        w.n, w.r, w.first, last, comb, keep,
        [&w](Combination& c, std::uint64_t k, auto& v) { return detail::walkRanks(c, w.n, k, v); });
  }
  reportNsPerCombination(state, ranks);
}

// The dialog's walk: the same, counting its progress every kProgressChunk ranks.
void walkCounted(benchmark::State& state, const Workload& w) {
  const BigInteger last = w.count == 0 ? combinationCount(w.r, w.n) : w.first + BigInteger(w.count);
  const std::uint64_t ranks = (last - w.first).toUint64();
  Combination comb(w.r, 0);
  std::atomic<std::uint64_t> progress{0};
  for (auto _ : state) walkSlice(w.n, w.r, w.first, last, comb, KeepAlive{}, &progress);
  reportNsPerCombination(state, ranks);
}

// The table kernel as a worker runs it, on one path: the table built inside the timed walk,
// sized by the slice's length and its prefixes' floors (a scalar one for a 512 KB cache).
void table(benchmark::State& state, const Workload& w, TablePath path) {
  if (!runsTablePath(path)) {
    state.SkipWithError("this processor does not run the path");
    return;
  }
  const BigInteger last = w.count == 0 ? combinationCount(w.r, w.n) : w.first + BigInteger(w.count);
  const std::uint64_t ranks = (last - w.first).toUint64();
  Combination comb(w.r, 0);
  const PrefixFloors floors = prefixFloorsOfRanks(w.n, w.r, w.first, last, path);
  std::uint32_t s = 0;
  for (auto _ : state) {
    const SuffixTable suffixes = tableFor(w.n, w.r, ranks, 512 * 1024, path, floors);
    walkSliceByTable(w.n, w.r, w.first, last, comb, suffixes, KeepAlive{});
    s = suffixes.s;
  }
  state.counters["S"] = s;
  state.counters["wide"] =
      path != TablePath::scalar && s != 0 && wideSuffixLengthFor(w.n, w.r, ranks, path, floors) == s;
  reportNsPerCombination(state, ranks);
}

// The table kernel with its combination made after `junk` bytes more of the heap are taken:
// where the allocator would have put it moves, the figure must not.
void tableAfterJunk(benchmark::State& state, const Workload& w, std::size_t junk) {
  const std::vector<char> taken(junk);
  benchmark::DoNotOptimize(taken.data());
  table(state, w, fastestTablePath());
}

void limit(benchmark::State& state, const Workload& w) {
  const BigInteger last = w.count == 0 ? combinationCount(w.r, w.n) : w.first + BigInteger(w.count);
  const std::uint64_t ranks = (last - w.first).toUint64();
  Combination comb(w.r, 0);
  std::uint32_t* const c = comb.data();
  const std::size_t at = w.r - 1;
  for (auto _ : state) {
    auto x = static_cast<std::uint32_t>(state.iterations());
    for (std::uint64_t i = 0; i < ranks; i += 4, x += 4) {
      c[at] = x;
      KeepAlive{}(c);
      c[at] = x + 1;
      KeepAlive{}(c);
      c[at] = x + 2;
      KeepAlive{}(c);
      c[at] = x + 3;
      KeepAlive{}(c);
    }
  }
  reportNsPerCombination(state, ranks);
}

const Workload kWorkloads[] = {
    {"C(30,15)", 30, 15, BigInteger(0u), 0},
    {"C(100,3)", 100, 3, BigInteger(0u), 0},
    {"C(1000,3)", 1000, 3, BigInteger(0u), 0},
    {"C(60000,2)/first_5e8", 60000, 2, BigInteger(0u), 500000000},
    {"C(100000,2)/first_1e9", 100000, 2, BigInteger(0u), 1000000000},
    {"C(60,50)/3e8_from_the_middle", 60, 50, combinationCount(50, 60) / BigInteger(2u), 300000000},
    {"C(34,17)", 34, 17, BigInteger(0u), 0},
    {"C(70,35)/3e8_below_2^63", 70, 35, pow2(63) - BigInteger(300012345u), 300000000},
    {"C(70,35)/3e8_above_2^63", 70, 35, pow2(63) + BigInteger(12345u), 300000000},
};

const int kRegistered = [] {
  for (const Workload& w : kWorkloads) {
    benchmark::RegisterBenchmark((std::string("walk/") + w.name).c_str(), walk, w)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("walk_by_runs/") + w.name).c_str(), walkByRuns, w)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("walk_counted/") + w.name).c_str(), walkCounted, w)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("table/") + w.name).c_str(), table, w, fastestTablePath())
        ->Unit(benchmark::kMillisecond);
    for (const TablePath path : {TablePath::scalar, TablePath::sse2, TablePath::avx2, TablePath::avx512}) {
      if (path == fastestTablePath()) continue;
      benchmark::RegisterBenchmark((std::string("table_") + tablePathName(path) + "/" + w.name).c_str(), table, w, path)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("limit/") + w.name).c_str(), limit, w)->Unit(benchmark::kMillisecond);
  }
  for (const Workload& w : {kWorkloads[0], kWorkloads[6]}) {
    for (const std::size_t junk : {16, 32, 48, 64}) {
      benchmark::RegisterBenchmark((std::string("table/") + w.name + "/after_" + std::to_string(junk) + "_bytes").c_str(),
                                   tableAfterJunk, w, junk)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
