// A worker's view of itself on Windows: GetThreadTimes, the processor number and group
// affinity. Windows gives a thread no counters of its own events, and a guest no steal.
#include <windows.h>

#include "platform/thread_probe.h"

namespace kalvex {

namespace {

std::uint64_t ticksOf(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

class NoEventCounter final : public EventCounter {
 public:
  void start() override {}
  EventCounts stop() override { return {}; }
  std::string hardwareReason() const override { return "Windows gives a thread no counters of its own"; }
};

class Win32ThreadProbe final : public ThreadProbe {
 public:
  bool threadTimes(ThreadTimes& times) override {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return false;
    times.cpuNs = (ticksOf(kernel) + ticksOf(user)) * 100;  // 100 ns units
    times.involuntarySwitches.reset();
    return true;
  }
  std::int64_t currentProcessor() override {
    PROCESSOR_NUMBER number{};
    GetCurrentProcessorNumberEx(&number);
    return std::int64_t{number.Group} * 64 + number.Number;
  }
  std::string pinCurrentThread(std::uint32_t processor) override {
    GROUP_AFFINITY affinity{};
    affinity.Group = static_cast<WORD>(processor / 64);
    affinity.Mask = KAFFINITY{1} << (processor % 64);
    if (SetThreadGroupAffinity(GetCurrentThread(), &affinity, nullptr)) return "";
    return "SetThreadGroupAffinity failed with error " + std::to_string(GetLastError());
  }
  std::unique_ptr<EventCounter> openEventCounter() override { return std::make_unique<NoEventCounter>(); }
  bool machineTimes(MachineTimes&) override { return false; }
};

}  // namespace

ThreadProbe& nativeThreadProbe() {
  static Win32ThreadProbe probe;
  return probe;
}

}  // namespace kalvex
