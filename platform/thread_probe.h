#pragma once

// What a worker asks the system about itself, outside its walk: its own processor time, the
// processor it is on, a processor to stay on, its event counters; and the machine's share of
// time taken by a hypervisor. One seam beside EnginePlatform: a build installs its own, tests
// install fakes (counters that a virtual machine does not have, a pinning that fails).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kalvex {

// A thread's own clocks so far.
struct ThreadTimes {
  std::uint64_t cpuNs = 0;                            // processor time, user and system
  std::optional<std::uint64_t> involuntarySwitches;   // taken off its processor; none where not counted
};

// What a thread's event counters counted; each field empty where it was not counted.
struct EventCounts {
  std::optional<std::uint64_t> cycles, instructions, branchMisses;          // the processor's
  std::optional<std::uint64_t> contextSwitches, cpuMigrations, pageFaults;  // the system's
  EventCounts& operator+=(const EventCounts& other);
};

// Adds `more` to `sum`, which takes it as it is while empty.
void addCounts(std::optional<EventCounts>& sum, const EventCounts& more);

// A calling thread's counters, opened on it and read on it.
class EventCounter {
 public:
  virtual ~EventCounter() = default;
  virtual void start() = 0;
  // What was counted since start().
  virtual EventCounts stop() = 0;
  // Why the processor's counters are not counted, in a few words; empty when they are.
  virtual std::string hardwareReason() const = 0;
};

// The time of all the machine's processors since it started, in the system's units, and how
// much of it a hypervisor took for other machines (steal).
struct MachineTimes {
  std::uint64_t total = 0;
  std::uint64_t steal = 0;
};

class ThreadProbe {
 public:
  virtual ~ThreadProbe() = default;
  // A steady nanosecond clock for a worker's start and end (the platform's own clock times
  // the repetitions; this one is the workers' business only).
  virtual std::uint64_t steadyNs();
  // The calling thread's clocks; false when the system does not tell them.
  virtual bool threadTimes(ThreadTimes& times) = 0;
  // The processor the calling thread runs on now; -1 when the system does not tell.
  virtual std::int64_t currentProcessor() = 0;
  // Keeps the calling thread on one processor; the system's reason when it cannot.
  virtual std::string pinCurrentThread(std::uint32_t processor) = 0;
  // The calling thread's counters, never null; what it cannot count stays empty.
  virtual std::unique_ptr<EventCounter> openEventCounter() = 0;
  // False when the system does not say.
  virtual bool machineTimes(MachineTimes& times) = 0;
};

// The probe in force: the one installed, or the build's own.
ThreadProbe& threadProbe();
ThreadProbe& nativeThreadProbe();
// Installs a probe (nullptr restores the build's own). Not while a run is active.
void setThreadProbe(ThreadProbe* probe);

// The share of the machine's time a hypervisor took between two readings; empty when the
// readings do not tell (no time passed, or the system does not count steal).
std::optional<double> stealFraction(const MachineTimes& before, const MachineTimes& after);

}  // namespace kalvex
