// The engine's backend over the Windows kernel and multimedia timer.
#include <windows.h>
#include <mmsystem.h>
#include <process.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace kalvex {

namespace {

struct ThreadStart {
  ThreadProc proc;
  void* param;
};

unsigned __stdcall threadEntry(void* p) {
  // _beginthreadex passes a single pointer, so the procedure and its parameter travel in a heap
  // block. The new thread copies and frees it before the procedure runs.
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  return start.proc(start.param);
}

class Win32Platform final : public EnginePlatform {
 public:
  // Each successful call must be matched by endTimerResolution() with the same ms.
  std::uint32_t beginTimerResolution(std::uint32_t ms) override { return timeBeginPeriod(ms); }
  void endTimerResolution(std::uint32_t ms) override { timeEndPeriod(ms); }
  std::uint32_t clockMs() override { return timeGetTime(); }
  std::uint64_t clockNs() override {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart), hz = static_cast<std::uint64_t>(frequency.QuadPart);
    // Whole seconds and the rest are scaled apart, because ticks * 1000000000 soon overflows 64
    // bits. At 10 MHz, 25000000 ticks give 2 s plus 5000000 * 1000000000 / 10000000 = 500000000
    // ns.
    return ticks / hz * 1000000000u + ticks % hz * 1000000000u / hz;
  }

  // Auto-reset and unset at first: a satisfied wait clears the event, so it can be used again
  // without a reset.
  EventHandle createEvent() override { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
  void setEvent(EventHandle event) override { SetEvent(static_cast<HANDLE>(event)); }
  // One wait covers at most MAXIMUM_WAIT_OBJECTS handles, so larger sets wait group by group.
  bool waitForAll(const EventHandle* events, std::size_t count) override {
    bool ok = true;
    // With groups of 64, 130 events take waits of 64, 64 and 2. An event set early stays set until
    // its own group is waited for.
    for (std::size_t done = 0; done < count; done += MAXIMUM_WAIT_OBJECTS) {
      const auto group = static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, count - done));
      const DWORD result = WaitForMultipleObjects(group, reinterpret_cast<const HANDLE*>(events + done), TRUE, INFINITE);
      // Success codes end at WAIT_OBJECT_0 + group - 1. After a failure the loop goes on, so the
      // later groups are still waited for.
      if (result >= WAIT_OBJECT_0 + group) ok = false;
    }
    return ok;
  }
  void closeEvent(EventHandle event) override { CloseHandle(static_cast<HANDLE>(event)); }

  bool startThread(ThreadProc proc, void* param) override {
    auto* start = new (std::nothrow) ThreadStart{proc, param};
    if (start == nullptr) return false;
    const uintptr_t thread = _beginthreadex(nullptr, 0, threadEntry, start, 0, nullptr);
    if (thread == 0) {
      // No thread was started to free the block, so it is freed here.
      delete start;
      return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));  // nobody waits for the thread itself
    return true;
  }
};

}  // namespace

EnginePlatform& nativePlatform() {
  static Win32Platform platform;
  return platform;
}

std::uint32_t processorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::uint64_t physicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::uint64_t l2CacheBytes() {
  DWORD bytes = 0;
  GetLogicalProcessorInformation(nullptr, &bytes);
  // The first call only asks for the size; the extra entry keeps the buffer non-empty even if that
  // call reported 0 bytes.
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  bytes = static_cast<DWORD>(entries.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!GetLogicalProcessorInformation(entries.data(), &bytes)) return 0;
  for (std::size_t i = 0; i < bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i) {
    // The size of the first level 2 cache listed, not the sum over the cores.
    if (entries[i].Relationship == RelationCache && entries[i].Cache.Level == 2) return entries[i].Cache.Size;
  }
  return 0;
}

std::uint64_t threadReserveBytes() { return 0; }  // usableMemoryBytes() counts physical memory

std::uint64_t availableMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

std::uint64_t usableMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  // The smaller limit counts: a 32-bit process can run out of address space before physical
  // memory.
  return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys : status.ullAvailVirtual;
}

}  // namespace kalvex
