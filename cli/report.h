#pragma once

// What kalvex-bench reports beside its figures: the build, the machine, the start time, and
// the statistics of a set of repetitions as text and as JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/statistics.h"
#include "engine/platform/system.h"

namespace kalvex {

struct BuildInfo {
  std::string kalvexVersion;
  std::string compiler;   // e.g. "GCC 12.2.0"
  std::string buildType;  // CMake's, e.g. "RelWithDebInfo"
  std::string flags;      // the C++ compiler flags of that build type
  std::string gmpVersion;
};
BuildInfo buildInfo();

// "kalvex-bench 1.0.0.1" and a line for the build: what --version prints.
std::string versionText();

// The current time in UTC, ISO 8601 to the second: "2026-12-22T11:08:00Z".
std::string utcNow();

// The JSON members "machine" and "build".
void writeMachine(JsonWriter& json, const MachineInfo& machine);
void writeBuild(JsonWriter& json, const BuildInfo& build);

// Figures of a set of repetitions, each walking `combinations` combinations on `threads`
// threads, from their median time.
struct Rates {
  double combinationsPerSecond = 0;
  double nsPerCombinationPerThread = 0;
};
Rates ratesOf(const Summary& summary, double combinations, std::uint32_t threads);

// The member "statistics" of a summary in nanoseconds, with its rates.
void writeStatistics(JsonWriter& json, const Summary& summary, double combinations, std::uint32_t threads);

// The lines --stats adds to the results: the repetitions, their summary, the rates, and a
// warning when the spread says the machine was noisy.
std::string statisticsText(const std::vector<std::uint64_t>& repetitionNs, double combinations, std::uint32_t threads);

// A duration in nanoseconds as people read it, with 4 significant digits: "812.3 ms".
std::string formatDuration(double ns);

}  // namespace kalvex
