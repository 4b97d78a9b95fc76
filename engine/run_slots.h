#pragma once

// The engine's one run loop: the slots, `times` times. The dialog's controller, kalvex-bench
// and the MPI runner all call it; drivers add what they need around each repetition through a
// fence, never a second copy of the loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/slices.h"
#include "platform/platform.h"

namespace kalvex {

// What a driver does just before and just after each repetition, outside its timed interval:
// a progress report, or a barrier across processes.
class RepetitionFence {
 public:
  virtual ~RepetitionFence() = default;
  virtual void beforeRepetition(std::uint32_t index) = 0;
  virtual void afterRepetition(std::uint32_t index) = 0;
};

// Runs every slot `times` times. Each repetition starts one worker per slot and waits for every
// worker that started; its time, from the clock read just before the first start to the one
// just after the last worker's end, is appended to repetitionNs. The clock is read only there,
// never in the walk. With stealFractions, the machine's times are read just outside that
// interval, and the share a hypervisor took during it is appended there (empty where the
// system does not say). Each slot's account sums what its workers did. Stops at the first
// repetition that fails and returns its failure text (empty when all went well); a failed
// repetition is not timed and its fence's after is not called. With cpuNs, each repetition's
// processor time, summed over its workers' threads, is appended there (empty where a thread's
// time is not known). Raises only std::bad_alloc (the lists of times growing).
std::string runSlots(EnginePlatform& platform, std::vector<WorkerSlot>& slots, std::uint32_t times,
                     std::vector<std::uint64_t>& repetitionNs, RepetitionFence* fence = nullptr,
                     std::vector<std::optional<double>>* stealFractions = nullptr,
                     std::vector<std::optional<std::uint64_t>>* cpuNs = nullptr);

// Runs work() with the timer resolution raised to 1 ms, as every timed run is, and lowers it
// again. Returns the failure text, without running work, when it cannot be raised.
std::string withTimerResolution(EnginePlatform& platform, const std::function<void()>& work);

}  // namespace kalvex
