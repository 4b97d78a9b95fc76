// The engine's backend over the C++ standard library (Linux and other POSIX builds).
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/std/proc_files.h"

namespace kalvex {

namespace {

// The flag keeps a signal that arrives before anyone waits, so that wait returns at once; setting
// it twice before a wait still releases only one.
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
    // The cast keeps the low 32 bits, so the value goes from 4294967295 back to 0, about every
    // 49.7 days.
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
    // Notified with the lock held: a waiter cannot wake, consume the signal and have the event
    // closed while notify_all() still uses it.
    e->signalled.notify_all();
  }
  bool waitForAll(const EventHandle* events, std::size_t count) override {
    // Taking the events in turn works for any order of signalling, as each stays set until
    // consumed here. There is no time limit, and a count of 0 returns at once.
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
      // Detached, so nobody joins it and proc's exit code is dropped; param must stay valid for as
      // long as proc uses it.
      std::thread(proc, param).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
};

}  // namespace

EnginePlatform& nativePlatform() {
  static StdPlatform platform;
  return platform;
}

// Falls back to hardware_concurrency() if the affinity call fails or counts none, and to 1 if that
// is unknown, so the result is never 0.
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

std::uint64_t l2CacheBytes() {
  for (int index = 0; index < 8; ++index) {
    const std::string base = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    if (readFirstLine(base + "level") != "2") continue;
    const std::string size = readFirstLine(base + "size");  // "512K"
    char* unit = nullptr;
    const unsigned long long value = std::strtoull(size.c_str(), &unit, 10);
    // "512K" gives 512 * 1024 = 524288.
    if (unit != nullptr && (*unit == 'K' || *unit == 'k')) return value * 1024;
    if (unit != nullptr && *unit == 'M') return value * 1024 * 1024;
    return value;
  }
  return 0;
}

std::uint64_t threadReserveBytes() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  rlimit stack{};
  // An unlimited or unreadable stack limit counts as 8 MiB; with the arena that makes 72 MiB a
  // thread.
  const std::uint64_t stackBytes =
      getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur : 8u << 20;
  constexpr std::uint64_t kArenaBytes = std::uint64_t{64} << 20;  // glibc's HEAP_MAX_SIZE on 64 bits
  return stackBytes + kArenaBytes;
}

}  // namespace kalvex
