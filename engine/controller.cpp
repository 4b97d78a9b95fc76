#include "engine/controller.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "combinatorics/combination_count.h"
#include "combinatorics/factorial.h"
#include "engine/run_request.h"
#include "engine/run_slots.h"
#include "engine/slices.h"
#include "platform/platform.h"

namespace kalvex {

namespace {

std::atomic<int> g_activeRuns{0};

// What runProgress() reads; one run at a time reports it.
struct ProgressCounters {
  std::atomic<bool> active{false};
  std::atomic<std::uint32_t> repetition{0};
  std::atomic<std::uint32_t> times{1};
  std::atomic<double> total{0};  // combinations a repetition
  std::atomic<std::uint64_t> ranksDone{0};
};
ProgressCounters g_progress;

// Room for this many repetition times is made before the clock starts; a longer run grows the
// list as it goes, a cost that vanishes beside a repetition's thread starts.
constexpr std::uint32_t kReservedRepetitions = 1 << 16;

// Tells the platform as each repetition starts, for progress displays, and starts the count of
// the ranks walked in it afresh.
class ProgressFence final : public RepetitionFence {
 public:
  ProgressFence(EnginePlatform& platform, const RunRequest& request) : platform_(platform), request_(request) {}
  void beforeRepetition(std::uint32_t index) override {
    g_progress.ranksDone.store(0, std::memory_order_relaxed);
    g_progress.repetition.store(index, std::memory_order_relaxed);
    platform_.repetitionStarted(request_, index);
  }
  void afterRepetition(std::uint32_t) override {}

 private:
  EnginePlatform& platform_;
  const RunRequest& request_;
};

void runMeasured(EnginePlatform& platform, RunRequest& request) {
  request.repetitionNs.clear();
  request.repetitionStealFraction.clear();
  request.repetitionCpuNs.clear();
  request.workers.clear();
  try {
    request.repetitionNs.reserve(std::min<std::uint32_t>(request.times, kReservedRepetitions));
    request.repetitionStealFraction.reserve(request.repetitionNs.capacity());
  } catch (const std::bad_alloc&) {
    // The list grows as the run goes, or the run reports that memory ran out.
  }
  const std::uint32_t start = platform.clockMs();
  const std::uint64_t startNs = platform.clockNs();
  // Declared out here so that their release falls after the measured interval.
  BigInteger total;
  SlotPlan plan;
  try {
    {
      LoadedFactorialTable table;
      total = combinationCount(request.r, request.n);
    }
    plan = planSlots(assignSlices(request.n, request.r, total, request.threads), request.mode);
    if (request.reportProgress) {
      for (WorkerSlot& slot : plan.slots) slot.progress = &g_progress.ranksDone;
      g_progress.times.store(request.times, std::memory_order_relaxed);
      g_progress.total.store(toDouble(total), std::memory_order_relaxed);
      g_progress.active.store(true, std::memory_order_release);
    }
    for (std::size_t i = 0; i < plan.slots.size(); ++i) {
      WorkerSlot& slot = plan.slots[i];
      if (!request.pinProcessors.empty()) slot.pinProcessor = request.pinProcessors[i % request.pinProcessors.size()];
      slot.countEvents = request.countEvents;
    }
    ProgressFence progress(platform, request);
    request.failure = runSlots(platform, plan.slots, request.times, request.repetitionNs, &progress,
                               &request.repetitionStealFraction, &request.repetitionCpuNs);
    request.workers = workerResults(plan.slots);
  } catch (const std::bad_alloc&) {
    request.failure = "out of memory";
  } catch (const std::exception& e) {
    request.failure = e.what();
  }
  g_progress.active.store(false, std::memory_order_relaxed);
  request.durationMs = platform.clockMs() - start;  // unsigned: one wrap of the clock does no harm
  request.durationNs = platform.clockNs() - startNs;
}

}  // namespace

std::uint32_t ControllerThreadProc(void* param) {
  auto* request = static_cast<RunRequest*>(param);
  EnginePlatform& platform = enginePlatform();
  // Without the resolution there is no duration to trust: no run, and the starter is told.
  if (std::string failure = withTimerResolution(platform, [&] { runMeasured(platform, *request); }); !failure.empty()) {
    request->failure = failure;
  }
  platform.handBack(request);
  --g_activeRuns;
  return 0;
}

void runStarting() noexcept { ++g_activeRuns; }

void runNotStarted() noexcept { --g_activeRuns; }

bool runInProgress() noexcept { return g_activeRuns.load() != 0; }

std::optional<RunProgress> runProgress() {
  if (!g_progress.active.load(std::memory_order_acquire)) return std::nullopt;
  RunProgress p;
  p.repetition = g_progress.repetition.load(std::memory_order_relaxed);
  p.times = g_progress.times.load(std::memory_order_relaxed);
  const double done = static_cast<double>(g_progress.ranksDone.load(std::memory_order_relaxed));
  const double total = g_progress.total.load(std::memory_order_relaxed);
  p.share = total > 0 ? std::min(1.0, done / total) : 0.0;
  return p;
}

}  // namespace kalvex
