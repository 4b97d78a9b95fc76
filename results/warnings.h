#pragma once

// What a result's reader should know before trusting its figures: one list of kinds, each with
// a stable code that documents carry beside its text, and every text made here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/json_writer.h"

namespace kalvex {

enum class WarningKind {
  oversubscribed,    // more threads than processors this process may use
  cpuQuota,          // more threads than a CPU quota lets run
  busyMachine,       // other work was running at the start
  frequencyPolicy,   // the processors' speed may change
  unoptimisedBuild,  // not a release build
  steal,             // a hypervisor took a share of the machine
  processBinding,    // an MPI process may run on fewer processors than its threads
  fewRepetitions,    // too few repetitions for a comparison to say much
  hostOversubscribed,  // an MPI job's processes on one host have more threads than its processors
};

// Every kind, in the order docs/command-line.md lists them.
inline constexpr WarningKind kWarningKinds[] = {
    WarningKind::oversubscribed,   WarningKind::cpuQuota, WarningKind::busyMachine,    WarningKind::frequencyPolicy,
    WarningKind::unoptimisedBuild, WarningKind::steal,    WarningKind::processBinding, WarningKind::fewRepetitions,
    WarningKind::hostOversubscribed};

// "oversubscribed", "cpu-quota", ...: never changed once released.
const char* warningCode(WarningKind kind);
std::optional<WarningKind> warningKindOf(const std::string& code);

struct Warning {
  WarningKind kind;
  std::string text;
  bool operator==(const Warning&) const = default;
};

// The warnings, one a kind, and their texts.
Warning oversubscribedWarning(std::uint32_t threads, std::uint32_t processors);
Warning cpuQuotaWarning(std::uint32_t threads, double quota);
Warning busyMachineWarning(std::optional<double> loadAverage1m, std::uint32_t otherTasks, double processors);
Warning frequencyPolicyWarning(const std::string& governor);
Warning unoptimisedBuildWarning(const std::string& buildType);
Warning stealWarning(double share);
Warning processBindingWarning(std::uint32_t process, const std::string& host, std::uint32_t processors,
                              std::uint32_t threads);
Warning hostOversubscribedWarning(const std::string& host, std::uint64_t threads, std::uint32_t processes,
                                  std::uint32_t processors);
Warning fewRepetitionsWarning(const std::string& configuration, const std::string& source, std::size_t repetitions);

// The same warning, said of one process of a job across hosts: "process 2 on beta: ...".
Warning ofProcess(Warning warning, std::uint32_t process, const std::string& host);

// The JSON member "warnings": an object {"code", "text"} for each.
void writeWarnings(JsonWriter& json, const std::vector<Warning>& warnings);

}  // namespace kalvex
