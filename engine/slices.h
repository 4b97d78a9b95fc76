#pragma once

// How a run's ranks are shared among its workers: the contiguous slices of the static
// schedule, and the chunks that the workers of a dynamic schedule take in turn.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "engine/suffix_table.h"
#include "engine/walk_mode.h"
#include "engine/worker_account.h"
#include "platform/platform.h"

namespace kalvex {

// Chunks of ranks that the workers of a dynamic schedule take in turn, each the next one left:
// `count` contiguous chunks of the ranks begin .. end - 1, split by the rule of assignSlices.
// No chunk is stored: its bounds follow from its index, so any number of chunks takes the
// same memory.
struct ChunkQueue {
  BigInteger begin, end, share;  // share: (end - begin) / count, the last chunk taking the rest
  std::uint32_t count = 0;
  std::atomic<std::uint64_t> ownNext{0};
  // The chunks taken so far, set to 0 before each repetition: the queue's own count, or one
  // that processes share (the ceiling's of a dynamic schedule).
  std::atomic<std::uint64_t>* next = &ownNext;

  // Chunk i's half-open bounds.
  void bounds(std::uint32_t i, BigInteger& first, BigInteger& last) const {
    first = share;
    first *= BigInteger(i);
    first += begin;
    if (i + 1 == count) {
      last = end;
    } else {
      last = first;
      last += share;
    }
  }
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
  std::uint64_t cacheBytes = 0;  // what the table kernel's scalar table may fill
  TablePath tablePath = TablePath::scalar;  // how the table kernel writes its suffixes
  std::uint64_t tableRanks = 0;  // about how many ranks the worker walks, to size its table by
  PrefixFloors tableFloors;      // what its prefixes stay above, to leave out the rows it never reads
  ChunkQueue* queue = nullptr;   // a dynamic schedule's, shared by all slots
  std::atomic<std::uint64_t>* progress = nullptr;  // when set, the ranks walked are added to it (see walkSlice)
  std::int64_t pinProcessor = -1;    // the processor the worker keeps to; -1: the system places it
  bool countEvents = false;          // count its events (cycles, switches, ...) into its account
  std::uint64_t repetitionStartNs = 0;  // the probe's clock at its repetition's start, set by runSlots
  WorkerAccount account;             // summed over the repetitions it runs
};

// What each slot's workers did, with its slice where it had one (the static schedule).
std::vector<WorkerResult> workerResults(const std::vector<WorkerSlot>& slots);

// The slots of a run and what they share.
struct SlotPlan {
  std::vector<WorkerSlot> slots;
  std::unique_ptr<ChunkQueue> queue;  // only for a dynamic schedule
};

// The slots of a run: `threads` contiguous slices of `total` ranks, each of total / threads
// (truncated) ranks, the final one ending at total so that it takes the remainder too.
// Raises PreconditionError for threads == 0.
std::vector<WorkerSlot> assignSlices(std::uint32_t n, std::uint32_t r, const BigInteger& total,
                                     std::uint32_t threads);
// Slices first .. first + count - 1 of the `slices` that assignSlices makes, the same bounds,
// without forming the others: a process of a job across hosts holds only its own. Raises
// PreconditionError for slices == 0 (the division's) or a range past the last slice.
std::vector<WorkerSlot> assignSliceRange(std::uint32_t n, std::uint32_t r, const BigInteger& total,
                                         std::uint32_t slices, std::uint32_t first, std::uint32_t count);

// The slots for T = slices.size() workers over the given contiguous slices, walking in `mode`.
// The static schedule keeps them: worker i walks slice i. A dynamic one splits the ranks from
// the first slice's first to the last one's last, by the same rule as assignSlices, into
// K × T chunks that every worker takes from one queue. The table kernel takes the processor's
// fastest path (fastestTablePath), a scalar table may fill tableCacheBytes(), and a worker's
// table is sized by its share of the ranks; a wide one holds only the rows that the prefixes of
// its ranks (its slice, or all the chunks') can reach (each slice's ends are unranked here).
SlotPlan planSlots(std::vector<WorkerSlot> slices, const WalkMode& mode);

// The floors of the prefixes of ranks first .. last - 1 of C(n, r) (see PrefixFloors), by
// unranking both ends, where a wide table on `path` can use them: all 0 for an empty slice or
// where wide rows do not apply.
PrefixFloors prefixFloorsOfRanks(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                                 TablePath path);

// What the first of the table kernel's workers of a run of `threads` over `total` ranks uses:
// its table is sized by its share, as planSlots gives it, and holds the whole table (its slice
// starts at rank 0). The others' slices may let them take longer suffixes.
TableChoice tableChoiceForRun(std::uint32_t n, std::uint32_t r, const BigInteger& total, std::uint32_t threads);

// The table kernel's cache size when the system does not tell it.
inline constexpr std::uint64_t kDefaultCacheBytes = 512 * 1024;
// What the table kernel may fill: the processor's L2 cache, or kDefaultCacheBytes. Read from
// the system once, at the first call.
std::uint64_t tableCacheBytes();

}  // namespace kalvex
