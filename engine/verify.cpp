/*
 * Checks that a run's slices yield the right combinations by walking them again with a visitor
 * that counts and sums. Both entry points reduce their slices to a count and a function from index
 * to bounds, which verifySource shares out among threads through one atomic index. Each thread
 * fills its own tally, and the tallies are merged once the threads have joined. Only a pass over
 * all ranks can be held against the closed-form totals, so verifyRun calls checkTotals itself
 * while verifySlots leaves that to its caller.
 */
#include "engine/verify.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "engine/worker.h"

namespace kalvex {

namespace {

__extension__ typedef unsigned __int128 Wide;

// 2^64 does not fit in a 64-bit factor, so the high half is multiplied by 2^32 twice: 2^64 + 5 has
// halves 1 and 5 and gives 1 · 2^32 · 2^32 + 5.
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

// Where the slices to verify lie: count of them, slice i's bounds from its index.
struct SliceSource {
  std::uint64_t count;
  // Called from several threads at once, so it may only read what it captures.
  std::function<void(std::uint64_t, BigInteger&, BigInteger&)> bounds;
};

// What one thread of the verification found.
struct Tally {
  Wide count = 0, sum = 0;
  std::uint32_t slicesChecked = 0;
  std::vector<std::pair<std::uint64_t, std::string>> mismatches;  // by slice index
};

// Takes slices from `next` until none is left, walking each with the prototype's kernel,
// counting and summing, and checking its first and last combinations against the unranked ones.
void verifyTaken(const WorkerSlot& prototype, const SliceSource& source, std::uint32_t firstNumber,
                 std::atomic<std::uint64_t>& next, Tally& tally) {
  const std::uint32_t n = prototype.n, r = prototype.r;
  const SuffixTable table = tableForSlot(prototype);
  Combination comb(r, 0), firstSeen, expected(r, 0);
  BigInteger first, last;
  // Each index goes to exactly one thread. A thread stops at the first index past the end, so the
  // counter finishes above count.
  for (std::uint64_t i = next++; i < source.count; i = next++) {
    source.bounds(i, first, last);
    // With more slices than ranks the share truncates to 0: 10 ranks in 16 slices leave 15 empty
    // and the last with all 10. Skipping them also keeps the decrement of last below valid.
    if (!(first < last)) continue;  // an empty slice makes nothing
    // Counted on this thread's stack, not in the tallies that lie side by side in one vector.
    std::uint64_t count = 0;
    Wide sum = 0;
    walkSliceByTable(n, r, first, last, comb, table, [&](const Combination& c) {
      // A copy is needed because the walk steps the same combination in place.
      if (count++ == 0) firstSeen = c;
      for (std::uint32_t v : c) sum += v;
    });
    tally.count += count;
    tally.sum += sum;
    ++tally.slicesChecked;
    const std::string number = std::to_string(firstNumber + i);
    combinationAtIndex(n, r, expected, first);
    if (firstSeen != expected) {
      tally.mismatches.emplace_back(i, "slice " + number + " began with " + describe(firstSeen) + ", not " +
                                           describe(expected));
    }
    // The bound is exclusive, so the last rank walked is one less. The walk reached comb by
    // stepping, while expected is unranked directly, so a step that went astray shows up here.
    --last;
    combinationAtIndex(n, r, expected, last);
    if (comb != expected) {
      tally.mismatches.emplace_back(i, "slice " + number + " ended with " + describe(comb) + ", not " +
                                           describe(expected));
    }
  }
}

// Verifies the source's slices on at most `threads` threads, this one included.
VerifyReport verifySource(const WorkerSlot& prototype, const SliceSource& source, std::uint32_t threads,
                          std::uint32_t firstNumber) {
  // Never more threads than slices: 8 threads for 3 slices gives 3, and 0 threads counts as 1.
  const std::size_t pool = std::min<std::uint64_t>(std::max<std::uint32_t>(threads, 1), source.count);
  // Sized before any thread starts and not resized afterwards, since the threads hold references
  // into it.
  std::vector<Tally> tallies(std::max<std::size_t>(pool, 1));
  std::atomic<std::uint64_t> next{0};
  {
    // The jthreads join at the end of this block, so the tallies are complete before they are
    // merged.
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < pool; ++t) {
      workers.emplace_back([&, t] { verifyTaken(prototype, source, firstNumber, next, tallies[t]); });
    }
    verifyTaken(prototype, source, firstNumber, next, tallies[0]);
  }
  VerifyReport report;
  Wide count = 0, sum = 0;
  std::vector<std::pair<std::uint64_t, std::string>> mismatches;
  for (Tally& t : tallies) {
    count += t.count;
    sum += t.sum;
    report.slicesChecked += t.slicesChecked;
    mismatches.insert(mismatches.end(), t.mismatches.begin(), t.mismatches.end());
  }
  // Sorting by slice makes the report independent of which thread took what; stability keeps a
  // slice's "began" message before its "ended" one.
  std::stable_sort(mismatches.begin(), mismatches.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& m : mismatches) report.mismatches.push_back(std::move(m.second));
  report.combinations = toBigInteger(count);
  report.elementSum = toBigInteger(sum);
  return report;
}

}  // namespace

VerifyReport verifySlots(const std::vector<WorkerSlot>& slots, std::uint32_t threads, std::uint32_t firstNumber) {
  if (slots.empty()) return VerifyReport{};
  const SliceSource source{slots.size(), [&slots](std::uint64_t i, BigInteger& first, BigInteger& last) {
                             first = slots[i].first;
                             last = slots[i].last;
                           }};
  return verifySource(slots.front(), source, threads, firstNumber);
}

void checkTotals(VerifyReport& report, std::uint32_t n, std::uint32_t r) {
  report.expectedCombinations = combinationCount(r, n);
  // Mirroring v to n - 1 - v shows that elements average (n - 1) / 2. For C(4, 2): 6 · 2 · 3 / 2 =
  // 18. Dividing last avoids truncation, and n == 0 is set apart because n - 1 would wrap.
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
  // The slices by assignSlices' rule, from their index, so that any number takes no memory.
  std::vector<WorkerSlot> one(1);
  one[0].n = n;
  one[0].r = r;
  one[0].first = BigInteger();
  one[0].last = combinationCount(r, n);
  // One slot means one worker, so the plan's queue holds exactly `slices` chunks: 10 ranks in 4
  // slices give 0..1, 2..3, 4..5 and 6..9. Only the queue's bounds are used here, not its counter.
  const SlotPlan plan = planSlots(one, WalkMode{kernel, slices});
  const ChunkQueue& queue = *plan.queue;
  const SliceSource source{queue.count, [&queue](std::uint64_t i, BigInteger& first, BigInteger& last) {
                             queue.bounds(static_cast<std::uint32_t>(i), first, last);
                           }};
  VerifyReport report = verifySource(plan.slots.front(), source, threads, 1);
  checkTotals(report, n, r);
  return report;
}

}  // namespace kalvex
