/*
 * Turns facts about the machine and its state into JSON members, and into plain sentences about
 * whatever may have distorted the times. The JSON functions write into an object the caller has
 * already opened; each adds one named member and closes what it opens. overallSteal condenses the
 * steal fractions of the repetitions into one figure, the kind of value runWarnings tests as its
 * steal fact. The list runWarnings returns can go to writeWarnings for the document and to
 * printWarnings for the reader.
 */
#include "cli/environment.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/number_text.h"

namespace kalvex {

// gmtime_s and gmtime_r fill the local struct rather than a shared one, so threads can call this
// at the same time. The two take their arguments in opposite orders.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void writeMachine(JsonWriter& json, const MachineInfo& m) {
  json.key("machine").beginObject();
  json.field("cpuModel", m.cpuModel);
  json.field("logicalProcessors", m.logicalProcessors).field("physicalCores", m.physicalCores);
  json.field("threadsPerCore", m.threadsPerCore).field("usableProcessors", m.usableProcessors);
  json.field("memoryBytes", m.memoryBytes).field("os", m.os).field("kernel", m.kernel);
  json.endObject();
}

namespace {

std::string percent(double share) { return formatNumber("%.1f%%", share * 100); }

}  // namespace

void writeEnvironment(JsonWriter& json, const EnvironmentInfo& e) {
  json.key("environment").beginObject();
  json.field("virtualMachine", e.virtualMachine);
  json.field("governor", e.governor);
  json.field("boost", e.boost);
  json.field("smt", e.smt);
  json.field("aslr", e.aslr);
  json.field("loadAverage1m", e.loadAverage1m);
  json.field("runnableTasks", e.runnableTasks);
  // A missing affinity list becomes null, which a reader can tell from an empty array.
  json.key("affinity");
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

// The mean of the fractions, weighted by the length of each repetition: 0.10 over 1 s and 0 over 3
// s give 0.1 / 4 = 0.025. A repetition without a fraction counts in neither sum, so it does not
// pass for one without steal. Nothing is returned only when no fraction is known.
std::optional<double> overallSteal(const std::vector<std::optional<double>>& fractions,
                                   const std::vector<std::uint64_t>& repetitionNs) {
  double stolen = 0, time = 0;
  for (std::size_t i = 0; i < fractions.size() && i < repetitionNs.size(); ++i) {
    if (!fractions[i]) continue;
    stolen += *fractions[i] * static_cast<double>(repetitionNs[i]);
    time += static_cast<double>(repetitionNs[i]);
  }
  if (time > 0) return stolen / time;
  for (const auto& f : fractions) {
    if (f) return *f;  // repetitions too short to weigh
  }
  return std::nullopt;
}

std::vector<std::string> runWarnings(const EnvironmentInfo& e, const WarningFacts& f) {
  std::vector<std::string> warnings;
  const std::string threads = std::to_string(f.threads) + (f.threads == 1 ? " thread" : " threads");
  // A processor count of 0 gives nothing to compare with, so the check is skipped; the load test
  // below takes it as 1.
  if (f.usableProcessors != 0 && f.threads > f.usableProcessors) {
    warnings.push_back(threads + " on " + std::to_string(f.usableProcessors) +
                       " processors this process may use: threads wait for a processor, and the times include "
                       "the waiting");
  }
  // The slack keeps a quota that came out as 2.9999999999 from drawing a warning for 3 threads.
  if (e.cpuQuota && f.threads > *e.cpuQuota + 1e-9) {
    warnings.push_back(threads + " under a CPU quota of " + formatNumber("%.3g", *e.cpuQuota) +
                       " processors: the system holds threads back, and the times include it");
  }
  // Busy: a quarter of the processors' worth of load, or other tasks than this one runnable.
  const double processors = f.usableProcessors != 0 ? f.usableProcessors : 1;
  // This process is runnable itself, hence the minus one; the test for zero keeps the unsigned
  // count from wrapping.
  const std::uint32_t others = e.runnableTasks && *e.runnableTasks > 0 ? *e.runnableTasks - 1 : 0;
  // With 16 processors a load of 4, or 4 other tasks, is enough. With 2 processors the floors
  // apply: a load of 1, or 2 other tasks.
  const bool loaded = e.loadAverage1m && *e.loadAverage1m >= std::max(1.0, processors / 4);
  if (loaded || others >= std::max(2.0, processors / 4)) {
    std::string text = "the machine was busy at the start (";
    if (e.loadAverage1m) text += "load average " + formatNumber("%.2f", *e.loadAverage1m) + " over a minute, ";
    text += std::to_string(others) + " other tasks runnable, on " + formatNumber("%.0f", processors) +
            " processors): its other work may slow the run";
    warnings.push_back(text);
  }
  if (e.governor && *e.governor != "performance") {
    warnings.push_back("the frequency policy is \"" + *e.governor +
                       "\", not \"performance\": the processors' speed may change during the run");
  }
  if (f.buildType != "Release" && f.buildType != "RelWithDebInfo" && f.buildType != "MinSizeRel") {
    warnings.push_back("this is a " + (f.buildType.empty() ? std::string("non-optimised") : f.buildType) +
                       " build, not an optimised one: its times are not those of a release build");
  }
  // A share of 0.025 is reported as 2.5%; exactly 0.02 stays silent.
  if (f.steal && *f.steal > 0.02) {
    warnings.push_back("the hypervisor took " + percent(*f.steal) +
                       " of the machine's time during the repetitions (steal): other machines ran on its processors");
  }
  return warnings;
}

void writeWarnings(JsonWriter& json, const std::vector<std::string>& warnings) {
  json.key("warnings").beginArray();
  for (const std::string& w : warnings) json.value(w);
  json.endArray();
}

void printWarnings(std::ostream& out, const std::vector<std::string>& warnings, const std::string& program) {
  for (const std::string& w : warnings) out << program << ": warning: " << w << '\n';
}

}  // namespace kalvex
