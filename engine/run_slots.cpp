#include "engine/run_slots.h"

#include "engine/worker.h"
#include "platform/thread_probe.h"

namespace kalvex {

namespace {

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

}  // namespace

// The processor time of every slot's workers so far, a slot not yet timed counting 0; nothing,
// when `known` asks for it, while a slot's time is not known.
std::optional<std::uint64_t> processorTimeOf(const std::vector<WorkerSlot>& slots, bool known) {
  std::uint64_t sum = 0;
  for (const WorkerSlot& slot : slots) {
    if (known && !slot.account.cpuNs) return std::nullopt;
    sum += slot.account.cpuNs.value_or(0);
  }
  return sum;
}

std::string runSlots(EnginePlatform& platform, std::vector<WorkerSlot>& slots, std::uint32_t times,
                     std::vector<std::uint64_t>& repetitionNs, RepetitionFence* fence,
                     std::vector<std::optional<double>>* stealFractions,
                     std::vector<std::optional<std::uint64_t>>* cpuNs) {
  std::vector<EventHandle> events(slots.size(), nullptr);
  ThreadProbe& probe = threadProbe();
  for (std::uint32_t k = 0; k < times; ++k) {
    if (fence != nullptr) fence->beforeRepetition(k);
    for (WorkerSlot& slot : slots) {
      if (slot.queue != nullptr) slot.queue->next->store(0, std::memory_order_relaxed);  // before any start
    }
    MachineTimes machineBefore, machineAfter;
    const bool machineKnown = stealFractions != nullptr && probe.machineTimes(machineBefore);
    // Outside the timed interval, and only for a caller that keeps it.
    const std::uint64_t cpuBefore = cpuNs != nullptr ? *processorTimeOf(slots, false) : 0;
    const std::uint64_t start = platform.clockNs();
    const std::uint64_t workersStart = probe.steadyNs();
    for (WorkerSlot& slot : slots) slot.repetitionStartNs = workersStart;
    std::string failure = runRepetition(platform, slots, events);
    if (!failure.empty()) return failure;
    repetitionNs.push_back(platform.clockNs() - start);
    if (cpuNs != nullptr) {
      const std::optional<std::uint64_t> cpuAfter = processorTimeOf(slots, true);
      cpuNs->push_back(cpuAfter ? std::optional<std::uint64_t>(*cpuAfter - cpuBefore) : std::nullopt);
    }
    if (stealFractions != nullptr) {
      stealFractions->push_back(machineKnown && probe.machineTimes(machineAfter)
                                    ? stealFraction(machineBefore, machineAfter)
                                    : std::nullopt);
    }
    if (fence != nullptr) fence->afterRepetition(k);
  }
  return "";
}

std::string withTimerResolution(EnginePlatform& platform, const std::function<void()>& work) {
  if (const std::uint32_t error = platform.beginTimerResolution(1); error != 0) {
    return "the timer resolution could not be raised to 1 ms (error " + std::to_string(error) + ")";
  }
  // Lowered again however work() ends, an exception included.
  struct Lower {
    EnginePlatform& platform;
    ~Lower() { platform.endTimerResolution(1); }
  } lower{platform};
  work();
  return "";
}

}  // namespace kalvex
