#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/walk_mode.h"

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
  std::uint32_t durationMs = 0;  // from the 32-bit millisecond clock, unsigned difference
  std::uint64_t durationNs = 0;  // the same interval from the steady clock
  // Each finished repetition's own time from the steady clock: from its first thread start to
  // its last worker's completion, without the count and the slicing before them.
  std::vector<std::uint64_t> repetitionNs;
  std::string failure;           // empty unless the run could not be carried out in full
};

}  // namespace kalvex
