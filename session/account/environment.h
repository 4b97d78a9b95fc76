#pragma once

// Where and when a run ran, as kalvex-bench reports it beside its figures.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "results/json_writer.h"
#include "results/warnings.h"

namespace kalvex {

// The JSON member "machine".
void writeMachine(JsonWriter& json, const MachineInfo& machine);

// The JSON member "environment": every field, null where the system did not tell it.
void writeEnvironment(JsonWriter& json, const EnvironmentInfo& environment);

// The share of the machine's time a hypervisor took over the repetitions together (each one's
// weighted by its time); empty when no repetition's share is known.
std::optional<double> overallSteal(const std::vector<std::optional<double>>& fractions,
                                   const std::vector<std::uint64_t>& repetitionNs);

// What a run's reader should know before trusting its figures.
struct WarningFacts {
  std::uint32_t threads = 1;           // in this process
  std::uint32_t usableProcessors = 0;  // 0: unknown
  std::string buildType;               // CMake's: Release, RelWithDebInfo, Debug, ...
  std::optional<double> steal;         // overallSteal
};
std::vector<Warning> runWarnings(const EnvironmentInfo& environment, const WarningFacts& facts);

// "PROGRAM: warning: TEXT" for each, one a line.
void printWarnings(std::ostream& out, const std::vector<Warning>& warnings, const std::string& program);

}  // namespace kalvex
