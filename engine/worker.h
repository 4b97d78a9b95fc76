#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "engine/platform/platform.h"

namespace kalvex {

// One worker's share of the ranks: the half-open slice first .. last - 1.
struct WorkerSlot {
  std::uint32_t n = 1;
  std::uint32_t r = 1;
  BigInteger first{1u};
  BigInteger last{1u};
  EventHandle doneEvent = kNoEvent;  // the controller's, renewed every repetition
  std::string failure;               // set by the worker when its walk could not be done
};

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
