#include "engine/slices.h"

#include <algorithm>

namespace kalvex {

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
  static const std::uint64_t bytes = [] {
    const std::uint64_t l2 = l2CacheBytes();
    return l2 != 0 ? l2 : kDefaultCacheBytes;
  }();
  return bytes;
}

SlotPlan planSlots(std::vector<WorkerSlot> slices, const WalkMode& mode) {
  SlotPlan plan;
  plan.slots = std::move(slices);
  const std::uint64_t cacheBytes = mode.kernel == Kernel::table ? tableCacheBytes() : 0;
  for (WorkerSlot& slot : plan.slots) {
    slot.kernel = mode.kernel;
    slot.cacheBytes = cacheBytes;
    slot.queue = nullptr;
  }
  if (mode.dynamicChunks == 0 || plan.slots.empty()) return plan;
  const WorkerSlot& front = plan.slots.front();
  const BigInteger begin = front.first, span = plan.slots.back().last - front.first;
  const auto chunks = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{mode.dynamicChunks} * plan.slots.size(), 0xFFFFFFFFu));
  plan.queue = std::make_unique<ChunkQueue>();
  plan.queue->begin = begin;
  plan.queue->end = plan.slots.back().last;
  plan.queue->share = span / BigInteger(chunks);
  plan.queue->count = chunks;
  for (WorkerSlot& slot : plan.slots) slot.queue = plan.queue.get();
  return plan;
}

}  // namespace kalvex
