/*
 * Splits a run's ranks into contiguous half-open slices and fills in what each worker needs to
 * walk its share. Slices come from assignSliceRange and go to planSlots, which sets kernel, cache
 * size and table floors, and for a dynamic schedule also builds the one queue that the slots point
 * to. After the walk, workerResults turns the slots into results.
 */
#include "engine/slices.h"

#include <algorithm>
#include <string>

#include "bigint/precondition_error.h"
#include "combinatorics/combination_at_index.h"

namespace kalvex {

std::vector<WorkerSlot> assignSlices(std::uint32_t n, std::uint32_t r, const BigInteger& total,
                                     std::uint32_t threads) {
  return assignSliceRange(n, r, total, threads, 0, threads);
}

std::vector<WorkerSlot> assignSliceRange(std::uint32_t n, std::uint32_t r, const BigInteger& total,
                                         std::uint32_t slices, std::uint32_t first, std::uint32_t count) {
  // Testing first before subtracting keeps slices - first from wrapping, and comparing count with
  // the difference avoids a 32-bit overflow of first + count.
  if (first > slices || count > slices - first) {
    throw PreconditionError("slices " + std::to_string(first) + " to " + std::to_string(std::uint64_t{first} + count) +
                            " are past the " + std::to_string(slices) + " of the run");
  }
  const BigInteger share = total / BigInteger(slices);
  std::vector<WorkerSlot> slots(count);
  // Starting at share * first gives the same bounds as a full split: 10 ranks in 3 slices have
  // share 3, so first = 1, count = 2 yields 3 .. 6 and 6 .. 10.
  BigInteger running = share * BigInteger(first);
  for (std::uint32_t i = 0; i < count; ++i) {
    WorkerSlot& slot = slots[i];
    slot.n = n;
    slot.r = r;
    slot.first = running;
    running += share;
    slot.last = first + i + 1 == slices ? total : running;
  }
  return slots;
}

std::uint64_t tableCacheBytes() {
  static const std::uint64_t bytes = [] {
    const std::uint64_t l2 = l2CacheBytes();
    return l2 != 0 ? l2 : kDefaultCacheBytes;
  }();
  return bytes;
}

namespace {

// last - first, or the most a 64-bit count holds when it is more; 0 for an empty slice.
std::uint64_t saturatedRanks(const BigInteger& first, const BigInteger& last) {
  if (!(first < last)) return 0;
  const BigInteger ranks = last - first;
  return ranks.isInline() ? ranks.toUint64() : ~std::uint64_t{0};
}

}  // namespace

PrefixFloors prefixFloorsOfRanks(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                                 TablePath path) {
  // With 0 ranks the length is 2 where wide rows apply and 0 where they don't, so this only tests
  // applicability. An empty slice must leave here, as last - 1 below would not be one of its
  // ranks.
  if (path == TablePath::scalar || !(first < last) || wideSuffixLengthFor(n, r, 0, path) == 0) return {};
  Combination from(r, 0), to(r, 0);
  combinationAtIndex(n, r, from, first);
  combinationAtIndex(n, r, to, last - BigInteger(1u));
  return prefixFloorsOf(from.data(), to.data(), r);
}

TableChoice tableChoiceForRun(std::uint32_t n, std::uint32_t r, const BigInteger& total, std::uint32_t threads) {
  const std::uint64_t share = saturatedRanks(BigInteger(), total / BigInteger(threads == 0 ? 1 : threads));
  return tableChoiceFor(n, r, share, tableCacheBytes(), fastestTablePath());
}

SlotPlan planSlots(std::vector<WorkerSlot> slices, const WalkMode& mode) {
  SlotPlan plan;
  plan.slots = std::move(slices);
  const std::uint64_t cacheBytes = mode.kernel == Kernel::table ? tableCacheBytes() : 0;
  const TablePath path = mode.kernel == Kernel::table ? fastestTablePath() : TablePath::scalar;
  for (WorkerSlot& slot : plan.slots) {
    slot.kernel = mode.kernel;
    slot.cacheBytes = cacheBytes;
    slot.tablePath = path;
    slot.tableRanks = saturatedRanks(slot.first, slot.last);
    slot.tableFloors = prefixFloorsOfRanks(slot.n, slot.r, slot.first, slot.last, path);
    slot.queue = nullptr;
  }
  if (mode.dynamicChunks == 0 || plan.slots.empty()) return plan;
  const WorkerSlot& front = plan.slots.front();
  const BigInteger begin = front.first, span = plan.slots.back().last - front.first;
  // Any worker may take any chunk, so the per-slice values set above are replaced: a floor from
  // one slice could leave out rows that an earlier chunk's prefixes need.
  const std::uint64_t share = saturatedRanks(BigInteger(), span / BigInteger(static_cast<std::uint32_t>(plan.slots.size())));
  const PrefixFloors floors = prefixFloorsOfRanks(front.n, front.r, begin, plan.slots.back().last, path);
  for (WorkerSlot& slot : plan.slots) {
    slot.tableRanks = share;
    slot.tableFloors = floors;
  }
  // Multiplied in 64 bits and capped, since the queue's count is 32 bits wide.
  const auto chunks = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{mode.dynamicChunks} * plan.slots.size(), 0xFFFFFFFFu));
  plan.queue = std::make_unique<ChunkQueue>();
  plan.queue->begin = begin;
  plan.queue->end = plan.slots.back().last;
  plan.queue->share = span / BigInteger(chunks);
  plan.queue->count = chunks;
  // The slots borrow the queue, so they may use it only while the plan's owning pointer lives;
  // moving the plan leaves its address unchanged.
  for (WorkerSlot& slot : plan.slots) slot.queue = plan.queue.get();
  return plan;
}

std::vector<WorkerResult> workerResults(const std::vector<WorkerSlot>& slots) {
  std::vector<WorkerResult> results;
  results.reserve(slots.size());
  for (const WorkerSlot& slot : slots) {
    WorkerResult result;
    // A queued slot still carries its static bounds, which do not tell what it walked, so they are
    // not reported.
    if (slot.queue == nullptr) {
      result.first = slot.first;
      result.last = slot.last;
    }
    result.account = slot.account;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace kalvex
