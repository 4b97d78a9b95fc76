#include "engine/worker.h"

#include <algorithm>
#include <exception>
#include <new>

#include "engine/walk.h"
#include "engine/walk_table.h"

namespace kalvex {

std::uint32_t WorkerThreadProc(void* param) {
  auto* slot = static_cast<WorkerSlot*>(param);
  try {
    Combination comb(slot->r, 0);
    // The table is the worker's own, built inside the measured time; without one (the
    // successor kernel) walkSliceByTable is walkSlice.
    const SuffixTable table =
        slot->kernel == Kernel::table ? suffixTableFor(slot->n, slot->r, slot->cacheBytes) : SuffixTable{};
    auto walk = [&](const BigInteger& first, const BigInteger& last) {
      walkSliceByTable(slot->n, slot->r, first, last, comb, table, KeepAlive{});
    };
    if (slot->queue == nullptr) {
      walk(slot->first, slot->last);
    } else {
      ChunkQueue& queue = *slot->queue;
      for (std::size_t i = queue.next.fetch_add(1, std::memory_order_relaxed); i < queue.chunks.size();
           i = queue.next.fetch_add(1, std::memory_order_relaxed)) {
        walk(queue.chunks[i].first, queue.chunks[i].second);
      }
    }
  } catch (const std::bad_alloc&) {
    slot->failure = "out of memory";
  } catch (const std::exception& e) {
    try {
      slot->failure = e.what();
    } catch (...) {
      slot->failure = "out of memory";
    }
  } catch (...) {
    slot->failure = "unknown failure";
  }
  enginePlatform().setEvent(slot->doneEvent);
  return 0;
}

std::vector<WorkerSlot> assignSlices(std::uint32_t n, std::uint32_t r, const BigInteger& total,
                                     std::uint32_t threads) {
  const BigInteger share = total / BigInteger(threads);
  std::vector<WorkerSlot> slots(threads);
  BigInteger running;
  for (std::uint32_t i = 0; i < threads; ++i) {
    WorkerSlot& slot = slots[i];
    slot.n = n;
    slot.r = r;
    slot.first = running;
    running += share;
    slot.last = i + 1 == threads ? total : running;
  }
  return slots;
}

std::uint64_t tableCacheBytes() {
  const std::uint64_t l2 = l2CacheBytes();
  return l2 != 0 ? l2 : kDefaultCacheBytes;
}

SlotPlan planSlots(std::vector<WorkerSlot> slices, Kernel kernel, std::uint32_t chunksPerThread,
                   std::uint64_t cacheBytes) {
  SlotPlan plan;
  plan.slots = std::move(slices);
  for (WorkerSlot& slot : plan.slots) {
    slot.kernel = kernel;
    slot.cacheBytes = cacheBytes;
  }
  if (chunksPerThread == 0 || plan.slots.empty()) return plan;
  const WorkerSlot& front = plan.slots.front();
  const BigInteger begin = front.first, span = plan.slots.back().last - front.first;
  const auto chunks = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{chunksPerThread} * plan.slots.size(), 0xFFFFFFFFu));
  plan.queue = std::make_unique<ChunkQueue>();
  for (const WorkerSlot& chunk : assignSlices(front.n, front.r, span, chunks)) {
    plan.queue->chunks.emplace_back(begin + chunk.first, begin + chunk.last);
  }
  for (WorkerSlot& slot : plan.slots) slot.queue = plan.queue.get();
  return plan;
}

}  // namespace kalvex
