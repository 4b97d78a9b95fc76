#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvex {

struct RunRequest;

using EventHandle = void*;
// The value of a slot's event before the controller gives it one.
inline EventHandle const kNoEvent = reinterpret_cast<EventHandle>(~std::uintptr_t{0});
// A thread procedure: one untyped pointer in, an exit code out.
using ThreadProc = std::uint32_t (*)(void* param);

// What the engine needs of the operating system, as one small seam: a build installs its
// backend, and tests install fakes to show clock wraps, failed thread starts and the like.
class EnginePlatform {
 public:
  virtual ~EnginePlatform() = default;

  // Raises the timer resolution to `ms` milliseconds; 0 means success.
  virtual std::uint32_t beginTimerResolution(std::uint32_t ms) = 0;
  virtual void endTimerResolution(std::uint32_t ms) = 0;
  // A millisecond clock that wraps at 2^32, and a steady nanosecond clock.
  virtual std::uint32_t clockMs() = 0;
  virtual std::uint64_t clockNs() = 0;

  // An auto-reset event, not signalled, unnamed; nullptr when none can be made.
  virtual EventHandle createEvent() = 0;
  virtual void setEvent(EventHandle event) = 0;
  // Returns once every one of the events has been signalled; false if the wait failed.
  virtual bool waitForAll(const EventHandle* events, std::size_t count) = 0;
  virtual void closeEvent(EventHandle event) = 0;

  // Starts proc(param) on a new thread at once; false when no thread could be started.
  virtual bool startThread(ThreadProc proc, void* param) = 0;
  // Hands a finished request back to whoever started the run (asynchronously for a window);
  // the build's own backends hand it to the target set by setHandBackTarget.
  virtual void handBack(RunRequest* request);
  // Told on the controller thread as each repetition starts (for progress displays).
  virtual void repetitionStarted(const RunRequest& /*request*/, std::uint32_t /*index*/) {}
};

// The backend in force: the one installed, or the build's own.
EnginePlatform& enginePlatform();
// The build's own backend (engine/platform/std or engine/platform/win32).
EnginePlatform& nativePlatform();
// Installs a backend (nullptr restores the build's own). Not while a run is active.
void setEnginePlatform(EnginePlatform* platform);

// Where the build's own backend hands requests back; set by the program that runs the engine.
using HandBackFn = void (*)(RunRequest* request, void* context);
void setHandBackTarget(HandBackFn fn, void* context);
// Hands a request to that target; what the build's own backends do in handBack().
void handBackToTarget(RunRequest* request);

// Number of processors this process may run on: on Linux its affinity list; on Windows the
// processors of its processor group as the system counts them (GetSystemInfo), which neither
// the affinity mask nor other groups narrow or widen.
std::uint32_t processorCount();

// The size of one processor's level-2 cache in bytes; 0 when the system does not say.
std::uint64_t l2CacheBytes();

// The physical memory of the machine in all, in bytes; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();

// The physical memory the machine has available now, for every process on it together.
std::uint64_t availableMemoryBytes();

// What each thread a run starts takes besides what it allocates, where usableMemoryBytes()
// counts it: under an address-space limit, its stack and the malloc arena it may reserve;
// 0 where only physical memory counts (a thread touches little of either).
std::uint64_t threadReserveBytes();

// Bytes this process can still take without swapping or hitting its limits: the physical
// memory the system has available, or less when an address-space limit leaves less room.
std::uint64_t usableMemoryBytes();

}  // namespace kalvex
