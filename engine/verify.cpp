#include "engine/verify.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "engine/worker.h"

namespace kalvex {

namespace {

__extension__ typedef unsigned __int128 Wide;

BigInteger toBigInteger(Wide v) {
  BigInteger high(static_cast<std::uint64_t>(v >> 64));
  BigInteger low(static_cast<std::uint64_t>(v));
  return high * BigInteger(std::uint64_t{1} << 32) * BigInteger(std::uint64_t{1} << 32) + low;
}

std::string describe(const Combination& c) {
  std::string s;
  for (std::uint32_t v : c) s += (s.empty() ? "" : " ") + std::to_string(v);
  return s.empty() ? "(empty)" : s;
}

// What one slice gave: its count, its element sum, and what did not match.
struct SliceTally {
  std::uint64_t count = 0;
  Wide sum = 0;
  std::vector<std::string> mismatches;
};

// Walks the slot counting and summing, and checks its first and last combinations against
// the unranked ones. comb and firstSeen are the calling thread's, reused from slice to slice.
void tallySlice(const WorkerSlot& slot, const std::string& number, Combination& comb, Combination& firstSeen,
                SliceTally& tally) {
  comb.assign(slot.r, 0);
  walkSlot(slot, comb, [&tally, &firstSeen](const Combination& c) {
    if (tally.count++ == 0) firstSeen = c;
    for (std::uint32_t v : c) tally.sum += v;
  });
  if (!(slot.first < slot.last)) return;
  Combination expected(slot.r, 0);
  combinationAtIndex(slot.n, slot.r, expected, slot.first);
  if (firstSeen != expected) {
    tally.mismatches.push_back("slice " + number + " began with " + describe(firstSeen) + ", not " + describe(expected));
  }
  BigInteger lastRank = slot.last;
  --lastRank;
  combinationAtIndex(slot.n, slot.r, expected, lastRank);
  if (comb != expected) {
    tally.mismatches.push_back("slice " + number + " ended with " + describe(comb) + ", not " + describe(expected));
  }
}

}  // namespace

VerifyReport verifySlots(const std::vector<WorkerSlot>& slots, std::uint32_t threads, std::uint32_t firstNumber) {
  std::vector<SliceTally> tallies(slots.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Combination comb, firstSeen;
    for (std::size_t i = next++; i < slots.size(); i = next++) {
      tallySlice(slots[i], std::to_string(firstNumber + i), comb, firstSeen, tallies[i]);
    }
  };
  {
    // Beside this thread, at most threads - 1 more, however many slices there are.
    std::vector<std::jthread> workers;
    const std::size_t pool = std::min<std::size_t>(std::max<std::uint32_t>(threads, 1), slots.size());
    for (std::size_t t = 1; t < pool; ++t) workers.emplace_back(work);
    work();
  }
  VerifyReport report;
  Wide count = 0, sum = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    count += tallies[i].count;
    sum += tallies[i].sum;
    if (slots[i].first < slots[i].last) ++report.slicesChecked;
    report.mismatches.insert(report.mismatches.end(), tallies[i].mismatches.begin(), tallies[i].mismatches.end());
  }
  report.combinations = toBigInteger(count);
  report.elementSum = toBigInteger(sum);
  return report;
}

void checkTotals(VerifyReport& report, std::uint32_t n, std::uint32_t r) {
  report.expectedCombinations = combinationCount(r, n);
  report.expectedElementSum = n == 0 ? BigInteger()
                                     : report.expectedCombinations * BigInteger(r) * BigInteger(n - 1) / BigInteger(2u);
  if (report.combinations != report.expectedCombinations) {
    report.mismatches.push_back("produced " + bigIntegerToString(report.combinations) + " combinations, not " +
                                bigIntegerToString(report.expectedCombinations));
  }
  if (report.elementSum != report.expectedElementSum) {
    report.mismatches.push_back("the elements summed to " + bigIntegerToString(report.elementSum) + ", not " +
                                bigIntegerToString(report.expectedElementSum));
  }
}

VerifyReport verifyRun(std::uint32_t n, std::uint32_t r, std::uint32_t slices, Kernel kernel, std::uint32_t threads) {
  const SlotPlan plan = planSlots(assignSlices(n, r, combinationCount(r, n), slices), WalkMode{kernel, 0});
  VerifyReport report = verifySlots(plan.slots, threads);
  checkTotals(report, n, r);
  return report;
}

}  // namespace kalvex
