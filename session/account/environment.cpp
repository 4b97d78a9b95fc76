/*
 * Writes the machine and its environment as JSON, and judges which of those facts deserve a
 * warning. overallSteal condenses the steal of the repetitions into one share, the kind of figure
 * runWarnings expects in its facts. runWarnings holds the thresholds and leaves the wording to the
 * warning builders; a fact that is unknown raises nothing. printWarnings then puts the list out as
 * lines for people.
 */
#include "session/account/environment.h"

#include <algorithm>
#include <cmath>

namespace kalvex {

void writeMachine(JsonWriter& json, const MachineInfo& m) {
  json.key("machine").beginObject();
  json.field("cpuModel", m.cpuModel);
  json.field("logicalProcessors", m.logicalProcessors).field("physicalCores", m.physicalCores);
  json.field("threadsPerCore", m.threadsPerCore).field("usableProcessors", m.usableProcessors);
  json.field("memoryBytes", m.memoryBytes).field("os", m.os).field("kernel", m.kernel);
  json.endObject();
}

void writeEnvironment(JsonWriter& json, const EnvironmentInfo& e) {
  json.key("environment").beginObject();
  json.field("virtualMachine", e.virtualMachine);
  json.field("governor", e.governor);
  json.field("boost", e.boost);
  json.field("smt", e.smt);
  json.field("aslr", e.aslr);
  json.field("loadAverage1m", e.loadAverage1m);
  json.field("runnableTasks", e.runnableTasks);
  json.key("affinity");
  // An unknown affinity is written as null, which keeps it distinct from an empty list.
  if (e.affinity) {
    json.beginArray();
    for (std::uint32_t cpu : *e.affinity) json.value(cpu);
    json.endArray();
  } else {
    json.null();
  }
  json.field("cpuQuota", e.cpuQuota);
  json.key("timer").beginObject().field("name", e.timer);
  json.field("resolutionNs", e.timerResolutionNs);
  json.endObject();
  json.endObject();
}

std::optional<double> overallSteal(const std::vector<std::optional<double>>& fractions,
                                   const std::vector<std::uint64_t>& repetitionNs) {
  double stolen = 0, time = 0;
  // Stops at the shorter list, so a share without a duration carries no weight.
  for (std::size_t i = 0; i < fractions.size() && i < repetitionNs.size(); ++i) {
    if (!fractions[i]) continue;
    stolen += *fractions[i] * static_cast<double>(repetitionNs[i]);
    time += static_cast<double>(repetitionNs[i]);
  }
  if (time > 0) return stolen / time;
  // Reached when the known shares have no time behind them; the first known one is returned, which
  // also avoids dividing by 0.
  for (const auto& f : fractions) {
    if (f) return *f;  // repetitions too short to weigh
  }
  return std::nullopt;
}

// The order of the checks is the order of the warnings in the result, and several can apply at
// once.
std::vector<Warning> runWarnings(const EnvironmentInfo& e, const WarningFacts& f) {
  std::vector<Warning> warnings;
  if (f.usableProcessors != 0 && f.threads > f.usableProcessors) {
    warnings.push_back(oversubscribedWarning(f.threads, f.usableProcessors));
  }
  // The small margin absorbs rounding in the quota: 4 threads under 3.9999999999 raise nothing.
  if (e.cpuQuota && f.threads > *e.cpuQuota + 1e-9) warnings.push_back(cpuQuotaWarning(f.threads, *e.cpuQuota));
  // Busy: a quarter of the processors' worth of load, or other tasks than this one runnable.
  const double processors = f.usableProcessors != 0 ? f.usableProcessors : 1;
  // This run counts as one runnable task. The test for 0 keeps the unsigned subtraction from
  // wrapping to a huge number.
  const std::uint32_t others = e.runnableTasks && *e.runnableTasks > 0 ? *e.runnableTasks - 1 : 0;
  // With 8 processors a load of 2 is enough; with 2 processors the floor of 1 applies, not 0.5.
  const bool loaded = e.loadAverage1m && *e.loadAverage1m >= std::max(1.0, processors / 4);
  if (loaded || others >= std::max(2.0, processors / 4)) {
    warnings.push_back(busyMachineWarning(e.loadAverage1m, others, processors));
  }
  if (e.governor && *e.governor != "performance") warnings.push_back(frequencyPolicyWarning(*e.governor));
  // The names must match exactly, and an empty build type is warned about too.
  if (f.buildType != "Release" && f.buildType != "RelWithDebInfo" && f.buildType != "MinSizeRel") {
    warnings.push_back(unoptimisedBuildWarning(f.buildType));
  }
  // Exactly 2% is still accepted.
  if (f.steal && *f.steal > 0.02) warnings.push_back(stealWarning(*f.steal));
  return warnings;
}

void printWarnings(std::ostream& out, const std::vector<Warning>& warnings, const std::string& program) {
  for (const Warning& w : warnings) out << program << ": warning: " << w.text << '\n';
}

}  // namespace kalvex
