/*
 * Tests the walk from single slices up to whole runs on several threads. The slice tests compare
 * what a walk visits with combinations unranked one at a time, so an error in stepping cannot hide
 * behind itself. The planning tests check that static slices and queued chunks split the ranks
 * without gap or overlap, and the verifyRun tests put whole cases through both kernels. Expected
 * figures come from closed forms such as C(n, r), worked out apart from the walk.
 */
#include "engine/worker.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <tuple>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "engine/verify.h"
#include "combinatorics/walk_slice.h"

namespace kalvex {
namespace {

// Collects copies, because the walk rewrites one combination in place and a reference would show
// only its last state. finalState receives that combination as the walk left it, which is the only
// trace of an empty slice.
std::vector<Combination> walkAll(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                                 Combination* finalState = nullptr) {
  std::vector<Combination> seen;
  Combination comb(r, 0);
  walkSlice(n, r, first, last, comb, [&seen](const Combination& c) { seen.push_back(c); });
  if (finalState != nullptr) *finalState = comb;
  return seen;
}

// Unranks directly, without stepping, which makes it the independent answer that walked
// combinations are held against.
Combination at(std::uint32_t n, std::uint32_t r, std::uint32_t rank) {
  Combination c(r, 0);
  combinationAtIndex(n, r, c, BigInteger(rank));
  return c;
}

// With first equal to last, a slot nobody has filled in holds an empty slice.
TEST(WorkerSlot, DefaultsAreOneAndNoEvent) {
  WorkerSlot slot;
  EXPECT_EQ(slot.n, 1u);
  EXPECT_EQ(slot.r, 1u);
  EXPECT_EQ(slot.first, BigInteger(1u));
  EXPECT_EQ(slot.last, BigInteger(1u));
  EXPECT_EQ(slot.doneEvent, kNoEvent);
}

TEST(WalkSlice, ProducesExactlyTheRanksOfItsSlice) {
  Combination state;
  EXPECT_EQ(walkAll(10, 4, BigInteger(17u), BigInteger(18u)), std::vector<Combination>{at(10, 4, 17)})
      << "a one-rank slice is just the unranked combination";
  EXPECT_TRUE(walkAll(10, 4, BigInteger(17u), BigInteger(17u), &state).empty());
  EXPECT_EQ(state, at(10, 4, 17)) << "an empty slice still unranks its first combination";
  // C(10, 4) is 210, so ranks 205 to 209 are the last five and the slice's end is the total
  // itself.
  std::vector<Combination> tail = walkAll(10, 4, BigInteger(205u), BigInteger(210u), &state);
  ASSERT_EQ(tail.size(), 5u);
  EXPECT_EQ(tail.back(), (Combination{6, 7, 8, 9})) << "the final slice ends on the last combination";
  std::vector<Combination> left = walkAll(10, 4, BigInteger(0u), BigInteger(100u));
  std::vector<Combination> right = walkAll(10, 4, BigInteger(100u), BigInteger(210u));
  EXPECT_EQ(right.front(), at(10, 4, 100)) << "rank b comes from the second slice alone";
  left.insert(left.end(), right.begin(), right.end());
  EXPECT_EQ(left, walkAll(10, 4, BigInteger(0u), BigInteger(210u)));
  EXPECT_EQ(walkAll(7, 0, BigInteger(0u), BigInteger(1u)), std::vector<Combination>{Combination{}}) << "r = 0";
  EXPECT_EQ(walkAll(5, 5, BigInteger(0u), BigInteger(1u)), std::vector<Combination>{at(5, 5, 0)}) << "r = n";
}

TEST(WalkSlice, RanksAcrossTwoToThe63rdStepExactly) {
  // C(100, 50) has about 10^29 ranks; this slice's counter leaves the word halfway through.
  const BigInteger boundary = BigInteger(std::uint64_t{1} << 62) * BigInteger(2u);
  // The boundary is 2^63. The first slice crosses it, three ranks on each side; the second starts
  // above it and has four ranks, so both a counter that crosses and one that begins beyond are
  // tried.
  for (const auto& [first, last] : {std::pair{boundary - BigInteger(3u), boundary + BigInteger(3u)},
                                    std::pair{boundary + BigInteger(5u), boundary + BigInteger(9u)}}) {
    std::vector<Combination> walked = walkAll(100, 50, first, last);
    ASSERT_EQ(walked.size(), (last - first).toUint64());
    BigInteger rank = first;
    for (const Combination& c : walked) {
      Combination expected(50, 0);
      combinationAtIndex(100, 50, expected, rank);
      EXPECT_EQ(c, expected) << "rank " << bigIntegerToString(rank);
      ++rank;
    }
  }
}

TEST(WorkerThreadProc, SignalsItsEventOnceTheSliceIsWalked) {
  EnginePlatform& platform = enginePlatform();
  WorkerSlot slot;
  slot.n = 20;
  slot.r = 10;
  slot.first = BigInteger(1000u);
  // combinationCount takes r before n, the reverse of walkAll and at. C(20, 10) is 184,756, so the
  // worker walks ranks 1,000 to 184,755.
  slot.last = combinationCount(10, 20);
  slot.doneEvent = platform.createEvent();
  ASSERT_NE(slot.doneEvent, nullptr);
  EventHandle event = slot.doneEvent;
  ASSERT_TRUE(platform.startThread(WorkerThreadProc, &slot));
  // The slot lives on this stack and the worker writes its failure there, so neither reading it
  // nor leaving the test may come before this wait.
  EXPECT_TRUE(platform.waitForAll(&event, 1));
  EXPECT_TRUE(slot.failure.empty());
  platform.closeEvent(event);
}

// Small cases with up to eight slices include many with fewer ranks than slices, such as C(3, 3) =
// 1, where the surplus slices must be empty. A map as large as the total, with each entry seen
// once, rules out both gaps and repeats.
TEST(Verify, EveryCombinationOfEverySmallCaseIsProducedExactlyOnce) {
  for (std::uint32_t n = 0; n <= 12; ++n) {
    for (std::uint32_t r = 0; r <= n; ++r) {
      const BigInteger total = combinationCount(r, n);
      for (std::uint32_t threads = 1; threads <= 8; ++threads) {
        std::map<Combination, int> produced;
        for (const WorkerSlot& slot : assignSlices(n, r, total, threads)) {
          for (const Combination& c : walkAll(n, r, slot.first, slot.last)) ++produced[c];
        }
        ASSERT_EQ(BigInteger(static_cast<std::uint32_t>(produced.size())), total) << n << " " << r << " " << threads;
        for (const auto& [comb, times] : produced) ASSERT_EQ(times, 1) << n << " " << r << " " << threads;
        VerifyReport report = verifyRun(n, r, threads);
        ASSERT_TRUE(report.ok()) << n << " " << r << " " << threads << ": " << report.mismatches.front();
        ASSERT_EQ(report.combinations, total);
      }
    }
  }
}

}  // namespace
}  // namespace kalvex

namespace kalvex {
namespace {

TEST(PlanSlots, ADynamicScheduleSplitsTheSameRanksIntoKChunksPerThread) {
  const BigInteger total = combinationCount(5, 20);  // 15504
  std::vector<WorkerSlot> slices = assignSlices(20, 5, total, 4);
  // Four slots with three chunks each make the queue's 12.
  SlotPlan plan = planSlots(slices, WalkMode{Kernel::table, 3});
  ASSERT_EQ(plan.slots.size(), 4u);
  ASSERT_NE(plan.queue, nullptr);
  ASSERT_EQ(plan.queue->count, 12u);
  BigInteger at, first, last;
  for (std::uint32_t i = 0; i < plan.queue->count; ++i) {
    // Each chunk must begin where the one before it ended, so a gap or an overlap fails at the
    // chunk where it occurs.
    plan.queue->bounds(i, first, last);
    EXPECT_EQ(first, at);
    at = last;
  }
  EXPECT_EQ(at, total) << "the chunks cover every rank once, in order";
  plan.queue->bounds(0, first, last);
  EXPECT_EQ(last, BigInteger(1292u)) << "15504 / 12, the remainder to the last";
  for (const WorkerSlot& slot : plan.slots) {
    EXPECT_EQ(slot.queue, plan.queue.get());
    EXPECT_EQ(slot.kernel, Kernel::table);
    EXPECT_EQ(slot.cacheBytes, tableCacheBytes());
  }
  // Part of the ranks (as one MPI process holds): the chunks split that part only.
  std::vector<WorkerSlot> part(slices.begin() + 2, slices.end());
  // The last two of four slices with two chunks each make four chunks, which must start at the
  // third slice's first rank and not at 0.
  SlotPlan partPlan = planSlots(part, WalkMode{Kernel::successor, 2});
  partPlan.queue->bounds(0, first, last);
  EXPECT_EQ(first, slices[2].first);
  partPlan.queue->bounds(partPlan.queue->count - 1, first, last);
  EXPECT_EQ(last, total);
  EXPECT_EQ(planSlots(slices, WalkMode{}).queue, nullptr) << "static";
  // walkSlot follows the queue whenever the slot has one, so a pointer left over from the dynamic
  // plan would send a static worker to the queue instead of its slice.
  for (const WorkerSlot& slot : planSlots(plan.slots, WalkMode{}).slots) {
    EXPECT_EQ(slot.queue, nullptr) << "a static plan of a dynamic one's slots walks the slices again";
  }
}

TEST(PlanSlots, WorkersTakeEveryChunkOfTheQueueOnce) {
  // Each worker counts what it walks: a chunk walked twice, or not at all, shows in the sums.
  for (Kernel kernel : {Kernel::successor, Kernel::table}) {
    const BigInteger total = combinationCount(6, 18);  // 18564
    SlotPlan plan = planSlots(assignSlices(18, 6, total, 3), WalkMode{kernel, 5});
    // Each worker writes only the elements at its own index, so the vectors need no lock while the
    // threads run.
    std::vector<std::uint64_t> counts(plan.slots.size()), sums(plan.slots.size());
    {
      // The inner scope ends by joining the jthreads, and only then are the counts read.
      std::vector<std::jthread> workers;
      for (std::size_t i = 0; i < plan.slots.size(); ++i) {
        workers.emplace_back([&plan, &counts, &sums, i] {
          Combination comb(6, 0);
          walkSlot(plan.slots[i], comb, [&](const Combination& c) {
            ++counts[i];
            for (std::uint32_t v : c) sums[i] += v;
          });
        });
      }
    }
    std::uint64_t count = 0, sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      count += counts[i];
      sum += sums[i];
    }
    EXPECT_EQ(count, 18564u);
    // The sum backs up the count, which a chunk walked twice in place of another of equal size
    // would leave unchanged. Here it is 18,564 * 51 = 946,764.
    EXPECT_EQ(sum, 18564u * 6 * 17 / 2) << "every element appears r/n of the time: C(n, r) * r * (n - 1) / 2";
    // Each worker stops on an index past the end, so with 15 chunks and three workers the counter
    // finishes at 18, not 15.
    EXPECT_GE(plan.queue->next->load(), plan.queue->count) << "every chunk was taken";
  }
}

TEST(VerifyRun, TheTableKernelMakesEveryCombinationOnce) {
  // The second case has a single combination for two threads, so one slice is empty. The third has
  // r = 4, fewer than the eight positions that a wide row covers.
  for (auto [n, r, threads] : {std::tuple{20u, 8u, 3u}, std::tuple{12u, 12u, 2u}, std::tuple{30u, 4u, 5u}}) {
    VerifyReport report = verifyRun(n, r, threads, Kernel::table);
    EXPECT_TRUE(report.ok()) << n << " " << r << ": " << (report.mismatches.empty() ? "" : report.mismatches[0]);
    EXPECT_EQ(report.combinations, combinationCount(r, n));
  }
}

}  // namespace
}  // namespace kalvex

namespace kalvex {
namespace {

TEST(VerifyRun, ManyMoreSlicesThanThreadsAreWalkedByTheThreadsGiven) {
  // A dynamic schedule's chunks are verified as slices: 50,000 of them for 10 combinations.
  for (std::uint32_t threads : {1u, 3u}) {
    // The third argument sets the number of slices and the last the threads that walk them; one
    // thread and three must report the same.
    VerifyReport report = verifyRun(5, 3, 50000, Kernel::successor, threads);
    EXPECT_TRUE(report.ok()) << (report.mismatches.empty() ? "" : report.mismatches[0]);
    EXPECT_EQ(report.combinations, BigInteger(10u));
    EXPECT_EQ(report.elementSum, BigInteger(60u)) << "C(5, 3) * 3 * 4 / 2";
    EXPECT_EQ(report.slicesChecked, 1u) << "each share is 10 / 50,000 = 0 ranks: the last slice holds all ten";
  }
}

}  // namespace
}  // namespace kalvex
