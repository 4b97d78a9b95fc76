#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "platform/thread_probe.h"

namespace kalvex {

// What one worker did over a run's timed repetitions, as it accounts for itself where its walk
// pauses anyway: at its start and end, and before each chunk it takes. Never in the walk.
struct WorkerAccount {
  BigInteger combinations;    // the ranks it walked, every repetition's
  std::uint64_t chunks = 0;   // the non-empty slices or chunks it walked
  std::uint64_t wallNs = 0;   // from its start to its end, summed over repetitions
  std::uint64_t endNs = 0;    // from its repetition's start to its end, summed
  std::optional<std::uint64_t> cpuNs;                // its thread's processor time
  std::optional<std::uint64_t> involuntarySwitches;  // where the system counts them
  std::vector<std::uint32_t> cpus;                   // the processors it was seen on, ascending
  std::optional<EventCounts> counts;                 // only when counting was asked for
  std::string hardwareReason;                        // why the processor's counters were not counted

  // Notes the processor the worker is on now (a negative one is unknown).
  void seenOn(std::int64_t processor);
  // Adds another account of the same worker (another run of it): sums, and the processors of both.
  void add(const WorkerAccount& other);
};

// One worker of a finished run, as the run hands it back.
struct WorkerResult {
  std::optional<BigInteger> first, last;  // its slice; none under a dynamic schedule (it took chunks)
  WorkerAccount account;
};

// Adds each worker of `more` to the same worker of `sum` (runs of one configuration, one after
// another); `sum` takes `more` as it is when empty.
void addWorkers(std::vector<WorkerResult>& sum, const std::vector<WorkerResult>& more);

}  // namespace kalvex
