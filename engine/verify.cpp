#include "engine/verify.h"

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

struct SliceTally {
  Combination comb;
  Combination firstSeen;
  std::uint64_t count = 0;
  Wide sum = 0;
};

void tallySlice(const WorkerSlot& slot, SliceTally& tally) {
  tally.comb.assign(slot.r, 0);
  walkSlot(slot, tally.comb, [&tally](const Combination& comb) {
    if (tally.count++ == 0) tally.firstSeen = comb;
    for (std::uint32_t v : comb) tally.sum += v;
  });
}

std::string describe(const Combination& c) {
  std::string s;
  for (std::uint32_t v : c) s += (s.empty() ? "" : " ") + std::to_string(v);
  return s.empty() ? "(empty)" : s;
}

}  // namespace

VerifyReport verifySlots(const std::vector<WorkerSlot>& slots, std::uint32_t firstNumber) {
  VerifyReport report;
  std::vector<SliceTally> tallies(slots.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) workers.emplace_back(tallySlice, std::cref(slots[i]), std::ref(tallies[i]));
  }
  Wide count = 0, sum = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const WorkerSlot& slot = slots[i];
    const SliceTally& tally = tallies[i];
    count += tally.count;
    sum += tally.sum;
    if (!(slot.first < slot.last)) continue;
    ++report.slicesChecked;
    const std::string number = std::to_string(firstNumber + i);
    Combination expected(slot.r, 0);
    combinationAtIndex(slot.n, slot.r, expected, slot.first);
    if (tally.firstSeen != expected) {
      report.mismatches.push_back("slice " + number + " began with " + describe(tally.firstSeen) + ", not " +
                                  describe(expected));
    }
    BigInteger lastRank = slot.last;
    --lastRank;
    combinationAtIndex(slot.n, slot.r, expected, lastRank);
    if (tally.comb != expected) {
      report.mismatches.push_back("slice " + number + " ended with " + describe(tally.comb) + ", not " +
                                  describe(expected));
    }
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

VerifyReport verifyRun(std::uint32_t n, std::uint32_t r, std::uint32_t threads, Kernel kernel) {
  const SlotPlan plan = planSlots(assignSlices(n, r, combinationCount(r, n), threads), WalkMode{kernel, 0});
  VerifyReport report = verifySlots(plan.slots);
  checkTotals(report, n, r);
  return report;
}

}  // namespace kalvex
