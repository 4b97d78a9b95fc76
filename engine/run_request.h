#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/walk_mode.h"
#include "engine/worker_account.h"

namespace kalvex {

// One benchmark run: its parameters, filled by whoever starts it, and its results, filled
// by the controller. Created by the starter, owned by the controller thread during the run
// and handed back to the starter at the end.
struct RunRequest {
  std::uint32_t n = 1;
  std::uint32_t r = 1;
  std::uint32_t times = 1;
  std::uint32_t threads = 1;
  WalkMode mode;  // the dialog's is the default; kalvex-bench may choose another
  bool reportProgress = false;   // count the walk's progress for runProgress() (the dialog's caption)
  // Empty: the system places the workers (the dialog's way). Else worker i keeps to processor
  // pinProcessors[i % size].
  std::vector<std::uint32_t> pinProcessors;
  bool countEvents = false;      // count each worker's events (cycles, switches, ...)
  std::uint32_t durationMs = 0;  // from the 32-bit millisecond clock, unsigned difference
  std::uint64_t durationNs = 0;  // the same interval from the steady clock
  // Each finished repetition's own time from the steady clock: from its first thread start to
  // its last worker's completion, without the count and the slicing before them.
  std::vector<std::uint64_t> repetitionNs;
  // Each one's share of the machine's time a hypervisor took (steal); empty where not told.
  std::vector<std::optional<double>> repetitionStealFraction;
  // Each timed repetition's processor time, summed over its workers' threads; empty where not known.
  std::vector<std::optional<std::uint64_t>> repetitionCpuNs;
  // Each worker, over every finished repetition.
  std::vector<WorkerResult> workers;
  std::string failure;           // empty unless the run could not be carried out in full
};

}  // namespace kalvex
