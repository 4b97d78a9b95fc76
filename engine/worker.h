#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bigint/big_integer.h"
#include "engine/platform/platform.h"

namespace kalvex {

// How a worker makes its combinations. The successor is the dialog's and the default; the
// table copies the last positions from a table of suffixes (see walk_table.h).
enum class Kernel : std::uint8_t { successor, table };

// The table kernel's cache size when the system does not tell it.
inline constexpr std::uint64_t kDefaultCacheBytes = 512 * 1024;
// What the table kernel may fill: the processor's L2 cache, or kDefaultCacheBytes.
std::uint64_t tableCacheBytes();

// Chunks of ranks that the workers of a dynamic schedule take in turn, each the next one left.
struct ChunkQueue {
  std::vector<std::pair<BigInteger, BigInteger>> chunks;  // half-open rank ranges, in order
  std::atomic<std::size_t> next{0};                       // set to 0 before each repetition
};

// One worker's share of the ranks: the half-open slice first .. last - 1, or, with a queue,
// whatever chunks it takes from the queue.
struct WorkerSlot {
  std::uint32_t n = 1;
  std::uint32_t r = 1;
  BigInteger first{1u};
  BigInteger last{1u};
  EventHandle doneEvent = kNoEvent;  // the controller's, renewed every repetition
  std::string failure;               // set by the worker when its walk could not be done
  Kernel kernel = Kernel::successor;
  std::uint64_t cacheBytes = kDefaultCacheBytes;  // what the table kernel may fill
  ChunkQueue* queue = nullptr;                    // a dynamic schedule's, shared by all slots
};

// The slots of a run and what they share.
struct SlotPlan {
  std::vector<WorkerSlot> slots;
  std::unique_ptr<ChunkQueue> queue;  // only for a dynamic schedule
};

// The slots for T = slices.size() workers over the given contiguous slices, with the kernel.
// chunksPerThread 0 keeps the static schedule: worker i walks slice i. K > 0 makes it dynamic:
// the ranks from the first slice's first to the last one's last are split, by the same rule
// as assignSlices, into K × T chunks that every worker takes from one queue.
SlotPlan planSlots(std::vector<WorkerSlot> slices, Kernel kernel, std::uint32_t chunksPerThread,
                   std::uint64_t cacheBytes);

// Walks the slot's slice (see walkSlice), then signals its doneEvent, on every path: a
// failure is recorded in the slot's `failure`, never thrown. Signalling is the worker's last
// access to the slot. Returns 0.
std::uint32_t WorkerThreadProc(void* param);

// The slots of a run: `threads` contiguous slices of `total` ranks, each of total / threads
// (truncated) ranks, the final one ending at total so that it takes the remainder too.
// Raises PreconditionError for threads == 0.
std::vector<WorkerSlot> assignSlices(std::uint32_t n, std::uint32_t r, const BigInteger& total,
                                     std::uint32_t threads);

}  // namespace kalvex
