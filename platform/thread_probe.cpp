/*
 * Adds up event counts, picks the probe in force and works out the share of stolen time. A total
 * over several counts starts as a copy of the first one, because a field that is once empty stays
 * empty. The probe is found through one plain global pointer without a lock, so it may change only
 * while no run is active.
 */
#include "platform/thread_probe.h"

#include <chrono>

namespace kalvex {

namespace {

ThreadProbe* g_installedProbe = nullptr;

// The sum is known only when both parts are: 5 and 7 give 12, but 5 and an empty count give empty.
void add(std::optional<std::uint64_t>& sum, const std::optional<std::uint64_t>& more) {
  sum = sum && more ? std::optional<std::uint64_t>(*sum + *more) : std::nullopt;
}

}  // namespace

EventCounts& EventCounts::operator+=(const EventCounts& other) {
  add(cycles, other.cycles);
  add(instructions, other.instructions);
  add(branchMisses, other.branchMisses);
  add(contextSwitches, other.contextSwitches);
  add(cpuMigrations, other.cpuMigrations);
  add(pageFaults, other.pageFaults);
  return *this;
}

std::uint64_t ThreadProbe::steadyNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void addCounts(std::optional<EventCounts>& sum, const EventCounts& more) {
  if (sum) {
    *sum += more;
  } else {
    sum = more;
  }
}

ThreadProbe& threadProbe() { return g_installedProbe != nullptr ? *g_installedProbe : nativeThreadProbe(); }

void setThreadProbe(ThreadProbe* probe) { g_installedProbe = probe; }

std::optional<double> stealFraction(const MachineTimes& before, const MachineTimes& after) {
  // Tested before subtracting, since the unsigned differences would wrap. From total 1000, steal
  // 50 to total 1200, steal 60 the share is 10 / 200 = 0.05.
  if (after.total <= before.total || after.steal < before.steal) return std::nullopt;
  return static_cast<double>(after.steal - before.steal) / static_cast<double>(after.total - before.total);
}

}  // namespace kalvex
