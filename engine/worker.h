#pragma once

#include <cstdint>

#include "combinatorics/combination.h"
#include "engine/slices.h"
#include "combinatorics/walk_slice.h"
#include "engine/walk_table.h"

namespace kalvex {

// What the slot's kernel walks with: the table kernel's table, or none (the successor).
inline SuffixTable tableForSlot(const WorkerSlot& slot) {
  return slot.kernel == Kernel::table ? tableFor(slot.n, slot.r, slot.tableRanks, slot.cacheBytes, slot.tablePath,
                                                 slot.tableFloors)
                                      : SuffixTable{};
}

// What walkSlot calls before each slice or chunk it walks, when the caller has nothing to do there.
struct NoChunkHook {
  void operator()(const BigInteger&, const BigInteger&) const {}
};

// Walks the slot with its kernel, as a worker does: its slice, or with a queue every non-empty
// chunk it takes until none is left, visiting each combination in lexicographic order within
// each (see walkSlice). atChunk(first, last) is called before each (the static slice included,
// even empty). The table kernel's table is the caller's cost: it is built here first.
template <class Visit, class AtChunk = NoChunkHook>
void walkSlot(const WorkerSlot& slot, Combination& comb, Visit&& visit, AtChunk&& atChunk = {}) {
  const SuffixTable table = tableForSlot(slot);
  if (slot.queue == nullptr) {
    atChunk(slot.first, slot.last);
    walkSliceByTable(slot.n, slot.r, slot.first, slot.last, comb, table, visit, slot.progress);
    return;
  }
  ChunkQueue& queue = *slot.queue;
  BigInteger first, last;
  for (std::uint64_t i = queue.next->fetch_add(1, std::memory_order_relaxed); i < queue.count;
       i = queue.next->fetch_add(1, std::memory_order_relaxed)) {
    queue.bounds(static_cast<std::uint32_t>(i), first, last);
    if (!(first < last)) continue;  // an empty one has no work
    atChunk(first, last);
    walkSliceByTable(slot.n, slot.r, first, last, comb, table, visit, slot.progress);
  }
}

// walkSlot with the timed visitor, calling atChunk(context, first, last) before each chunk when
// one is given. One compiled walk for the engine's workers and the sweep's ceiling processes:
// two instantiations of the same template, compiled apart, are laid out apart, and on the
// successor's straight-line code one ran 1.3 times as long as the other.
using ChunkHook = void (*)(void* context, const BigInteger& first, const BigInteger& last);
void walkSlotTimed(const WorkerSlot& slot, Combination& comb, ChunkHook atChunk = nullptr, void* context = nullptr);

// Keeps to the slot's processor if it has one, walks the slot (walkSlotTimed, with the timed
// visitor) and adds what it did to the slot's account, then signals its doneEvent, on every
// path: a failure (a pinning refused included) is recorded in the slot's `failure`, never
// thrown. Signalling is the worker's last access to the slot. Returns 0.
std::uint32_t WorkerThreadProc(void* param);

}  // namespace kalvex
