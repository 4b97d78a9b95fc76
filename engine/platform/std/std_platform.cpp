// The engine's backend over the C++ standard library (Linux and other POSIX builds).
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/platform/platform.h"

namespace kalvex {

namespace {

// An event that stays set until a wait takes it. The flag, not the notification, carries the
// signal, so a worker that finishes before anyone waits is still noticed, and a spurious wakeup
// finds the flag clear and sleeps on.
struct AutoResetEvent {
  std::mutex mutex;
  std::condition_variable signalled;
  bool set = false;
};

class StdPlatform final : public EnginePlatform {
 public:
  std::uint32_t beginTimerResolution(std::uint32_t) override { return 0; }  // the steady clock already has it
  void endTimerResolution(std::uint32_t) override {}

  std::uint32_t clockMs() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The cast keeps the low 32 bits, so the value wraps about every 49.7 days; an unsigned
    // difference of two readings stays right across one wrap.
    return static_cast<std::uint32_t>(ms.count());
  }
  std::uint64_t clockNs() override {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(ns.count());
  }

  EventHandle createEvent() override { return new (std::nothrow) AutoResetEvent; }
  void setEvent(EventHandle event) override {
    auto* e = static_cast<AutoResetEvent*>(event);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->set = true;
    // Notifying under the lock keeps the event alive: a waiter cannot see the flag, return and
    // have the event closed until this call is over.
    e->signalled.notify_all();
  }
  // Takes the events one after another, so the total wait is that of the slowest; a count of 0
  // returns at once.
  bool waitForAll(const EventHandle* events, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      auto* e = static_cast<AutoResetEvent*>(events[i]);
      std::unique_lock<std::mutex> lock(e->mutex);
      e->signalled.wait(lock, [e] { return e->set; });
      e->set = false;  // auto-reset: the wait consumes the signal
    }
    return true;
  }
  void closeEvent(EventHandle event) override { delete static_cast<AutoResetEvent*>(event); }

  bool startThread(ThreadProc proc, void* param) override {
    try {
      // Detached, so nothing can join it: its end is learned through an event, and param must
      // outlive its use there.
      std::thread(proc, param).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void handBack(RunRequest* request) override { handBackToTarget(request); }
};

}  // namespace

EnginePlatform& nativePlatform() {
  static StdPlatform platform;
  return platform;
}

// Counts the processors this process may run on, so one confined to 4 of 16 gets 4.
std::uint32_t processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint32_t>(count);
  }
  unsigned hc = std::thread::hardware_concurrency();
  return hc != 0 ? hc : 1;
}

}  // namespace kalvex
