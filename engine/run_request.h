#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvex {

// One benchmark run: its parameters, filled by whoever starts it, and its results, filled
// by the controller. Created by the starter, owned by the controller thread during the run
// and handed back to the starter at the end.
struct RunRequest {
  std::uint32_t n = 1;
  std::uint32_t r = 1;
  std::uint32_t times = 1;
  std::uint32_t threads = 1;
  // Beyond the dialog's run (kalvex-bench options): the table kernel, and a dynamic schedule
  // of dynamicChunks × threads chunks (0: the static split, one slice per thread).
  bool tableKernel = false;
  std::uint32_t dynamicChunks = 0;
  std::uint32_t durationMs = 0;  // from the 32-bit millisecond clock, unsigned difference
  std::uint64_t durationNs = 0;  // the same interval from the steady clock
  // Each finished repetition's own time from the steady clock: from its first thread start to
  // its last worker's completion, without the count and the slicing before them.
  std::vector<std::uint64_t> repetitionNs;
  std::string failure;           // empty unless the run could not be carried out in full
};

// The private window message that carries a finished request back: WM_APP + 1.
inline constexpr std::uint32_t WM_RUN_FINISHED = 0x8000 + 1;

}  // namespace kalvex
