#include "engine/controller.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "combinatorics/combination_count.h"
#include "combinatorics/factorial.h"
#include "engine/platform/platform.h"
#include "engine/run_request.h"
#include "engine/worker.h"

namespace kalvex {

namespace {

std::atomic<int> g_activeRuns{0};

// Room for this many repetition times is made before the clock starts; a longer run grows the
// list as it goes, a cost that vanishes beside a repetition's thread starts.
constexpr std::uint32_t kReservedRepetitions = 1 << 16;

// One repetition: start one worker per slot, wait for every one that started, close the
// events. Returns the failure text, empty when all went well.
std::string runRepetition(EnginePlatform& platform, std::vector<WorkerSlot>& slots, std::vector<EventHandle>& events) {
  std::string failure;
  std::size_t started = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EventHandle event = platform.createEvent();
    if (event == nullptr) {
      failure = "could not create the completion event of worker " + std::to_string(i + 1);
      break;
    }
    slots[i].doneEvent = event;
    if (!platform.startThread(WorkerThreadProc, &slots[i])) {
      platform.closeEvent(event);
      slots[i].doneEvent = kNoEvent;
      failure = "could not start worker thread " + std::to_string(i + 1) + " of " + std::to_string(slots.size());
      break;
    }
    events[i] = event;
    ++started;
  }
  if (!platform.waitForAll(events.data(), started) && failure.empty()) {
    failure = "the wait for the worker threads failed";
  }
  for (std::size_t i = 0; i < started; ++i) platform.closeEvent(events[i]);
  for (std::size_t i = 0; i < started && failure.empty(); ++i) {
    if (!slots[i].failure.empty()) failure = "worker " + std::to_string(i + 1) + " failed: " + slots[i].failure;
  }
  return failure;
}

void runMeasured(EnginePlatform& platform, RunRequest& request) {
  request.repetitionNs.clear();
  try {
    request.repetitionNs.reserve(std::min<std::uint32_t>(request.times, kReservedRepetitions));
  } catch (const std::bad_alloc&) {
    // The list grows as the run goes, or the run reports that memory ran out.
  }
  const std::uint32_t start = platform.clockMs();
  const std::uint64_t startNs = platform.clockNs();
  // Declared out here so that their release falls after the measured interval.
  BigInteger total;
  std::vector<WorkerSlot> slots;
  std::vector<EventHandle> events;
  try {
    loadFactorialTable();
    try {
      total = combinationCount(request.r, request.n);
    } catch (...) {
      unloadFactorialTable();
      throw;
    }
    unloadFactorialTable();
    slots = assignSlices(request.n, request.r, total, request.threads);
    events.assign(slots.size(), nullptr);
    // One clock read at each boundary between repetitions: the end of one is the next's start.
    std::uint64_t boundary = platform.clockNs();
    for (std::uint32_t k = 0; k < request.times; ++k) {
      platform.repetitionStarted(request, k);
      request.failure = runRepetition(platform, slots, events);
      if (!request.failure.empty()) break;
      const std::uint64_t next = platform.clockNs();
      request.repetitionNs.push_back(next - boundary);
      boundary = next;
    }
  } catch (const std::bad_alloc&) {
    request.failure = "out of memory";
  } catch (const std::exception& e) {
    request.failure = e.what();
  }
  request.durationMs = platform.clockMs() - start;  // unsigned: one wrap of the clock does no harm
  request.durationNs = platform.clockNs() - startNs;
}

}  // namespace

std::uint32_t ControllerThreadProc(void* param) {
  auto* request = static_cast<RunRequest*>(param);
  EnginePlatform& platform = enginePlatform();
  ++g_activeRuns;
  if (const std::uint32_t error = platform.beginTimerResolution(1); error == 0) {
    runMeasured(platform, *request);
    platform.endTimerResolution(1);
  } else {
    // Without the resolution there is no duration to trust: no run, and the starter is told.
    request->failure = "the timer resolution could not be raised to 1 ms (error " + std::to_string(error) + ")";
  }
  platform.handBack(request);
  --g_activeRuns;
  return 0;
}

bool runInProgress() noexcept { return g_activeRuns.load() != 0; }

}  // namespace kalvex
