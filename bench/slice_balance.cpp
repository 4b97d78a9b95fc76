// How unequal the work of a run's equal rank slices is: walks each slice of
// C(n, r) split for T threads, one after another on this one thread, and prints each
// slice's time (median of three walks) beside the mean. A run with T threads on T idle cores can be at most
// T / (slowest / mean) times faster than one thread.
//
//   slice_balance [R N [T ...]]     (default: 17 34 2 4 8 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "combinatorics/combination_count.h"
#include "combinatorics/walk_slice.h"
#include "engine/worker.h"

namespace {

using namespace kalvex;

double walkSeconds(const WorkerSlot& slot) {
  Combination comb(slot.r);
  double times[3];
  for (double& t : times) {
    const auto start = std::chrono::steady_clock::now();
    walkSlice(slot.n, slot.r, slot.first, slot.last, comb, KeepAlive{});
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::sort(std::begin(times), std::end(times));
  return times[1];
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t r = 17, n = 34;
  std::vector<std::uint32_t> threadCounts{2, 4, 8, 15};
  if (argc >= 3) {
    r = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    n = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (argc > 3) threadCounts.clear();
    for (int i = 3; i < argc; ++i) threadCounts.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  }
  const BigInteger total = combinationCount(r, n);
  for (const std::uint32_t threads : threadCounts) {
    const std::vector<WorkerSlot> slots = assignSlices(n, r, total, threads);
    std::vector<double> seconds;
    for (const WorkerSlot& slot : slots) seconds.push_back(walkSeconds(slot));
    double sum = 0;
    for (const double s : seconds) sum += s;
    const double mean = sum / static_cast<double>(seconds.size());
    const double slowest = *std::max_element(seconds.begin(), seconds.end());
    std::printf("C(%u, %u) over %u slices: slowest / mean %.3f, so at most %.2fx faster than one thread\n", n, r,
                threads, slowest / mean, sum / slowest);
    for (std::size_t i = 0; i < seconds.size(); ++i) std::printf("  slice %zu: %.3f s\n", i, seconds[i]);
  }
  return 0;
}
