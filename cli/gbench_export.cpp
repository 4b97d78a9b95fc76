/*
 * Turns a parsed result document into the JSON layout that Google Benchmark's tools read.
 * gbenchJson writes a context object, then walks the configurations and writes one entry per
 * repetition, followed by aggregates when there are at least two. The same statistics functions
 * are applied to wall times, processor times and rates. The writer is filled strictly in output
 * order, so each object must be opened, filled and closed in sequence. Configurations without
 * repetitions produce no entries and are not counted when the export says whether processor time
 * was measured.
 */
#include "cli/gbench_export.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "bigint/big_integer.h"
#include "results/json_writer.h"

namespace kalvex {

namespace {

using nlohmann::json;

// With n = 49, r = 6 and 8 threads the name starts "C(49,6)/" and ends "/threads:8". The process
// count is added for mpi-run alone, so documents of other kinds can't tell configurations apart by
// it. Comparison tools pair entries by name, so changing the format breaks pairing with earlier
// exports.
std::string nameOf(const ResultDocument& doc, const Configuration& c) {
  std::string name = "C(" + std::to_string(doc.n) + "," + std::to_string(doc.r) + ")/" + c.kernel + "/" + c.schedule +
                     "/threads:" + std::to_string(c.threads);
  if (doc.kind == "mpi-run") name += "/processes:" + std::to_string(c.processes);
  return name;
}

// 2026-12-20T14:02:11Z as Google Benchmark dates its runs: 2026-12-20T14:02:11+00:00.
std::string dateOf(const std::string& startTime) {
  // The empty test has to come first, since back() on an empty string is undefined. Text that
  // doesn't end in Z passes through unchanged.
  return !startTime.empty() && startTime.back() == 'Z' ? startTime.substr(0, startTime.size() - 1) + "+00:00"
                                                        : startTime;
}

// Google Benchmark 1.7's statistics (its statistics.cc) over the repetitions' values: the
// sample's standard deviation (0 for one value), the median of fewer than three values their
// mean, the coefficient of variation 0 for fewer than two.
double meanOf(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  // An empty sample gives 0 here, where the division would give NaN.
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Takes its own copy because it sorts, which leaves the caller's repetitions in measured order.
// {9, 1, 5, 3} sorts to {1, 3, 5, 9} and gives (3 + 5) / 2 = 4.
double medianOf(std::vector<double> v) {
  if (v.size() < 3) return meanOf(v);
  std::sort(v.begin(), v.end());
  const std::size_t middle = v.size() / 2;
  return v.size() % 2 == 1 ? v[middle] : (v[middle - 1] + v[middle]) / 2;
}

// For {2, 4, 6} the mean is 4, the squares add up to 8, and sqrt(8 / 2) gives 2. The size guard
// keeps the divisor, size minus one, from being zero or wrapping round.
double stddevOf(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  const double mean = meanOf(v);
  double squares = 0;
  for (double x : v) squares += (x - mean) * (x - mean);
  return std::sqrt(squares / static_cast<double>(v.size() - 1));
}

// A plain ratio, not multiplied by 100: {2, 4, 6} gives 2 / 4 = 0.5. A zero mean, as when the
// rates are all 0, yields 0 instead of a division by zero.
double cvOf(const std::vector<double>& v) {
  const double mean = meanOf(v);
  return v.size() < 2 || mean == 0 ? 0 : stddevOf(v) / mean;
}

// What the export says of its processor times: every configuration's measured, none, or some.
std::string cpuTimeText(const ResultDocument& doc) {
  // Only configurations with repetitions count. If two of three have processor times, measured is
  // 2 and all is 3, so the last text is chosen. With no repetitions anywhere both are 0 and the
  // first test answers "measured", which is why the order of the tests matters.
  std::size_t measured = 0, all = 0;
  for (const Configuration& c : doc.configurations) {
    if (c.repetitionsNs.empty()) continue;
    ++all;
    if (!c.cpuNs.empty()) ++measured;
  }
  if (measured == all) return "measured";
  if (measured == 0) return "not measured: cpu_time repeats real_time";
  return "not measured where cpu_time_measured is false: there cpu_time repeats real_time";
}

// Machine, environment and build are looked up with defaults, so a document that lacks one of them
// still exports, with 0, false, an empty array or "unknown" in its place.
void writeContext(JsonWriter& out, const ResultDocument& doc, const std::string& hostName) {
  const json& j = doc.json;
  out.key("context").beginObject();
  out.field("date", dateOf(doc.startTime)).field("host_name", hostName).field("executable", "kalvex-bench " + doc.kind);
  const json machine = j.value("machine", json::object());
  out.field("num_cpus", machine.value("logicalProcessors", std::uint64_t{0}));
  out.field("mhz_per_cpu", std::uint64_t{0});  // not recorded
  const json environment = j.value("environment", json::object());
  const auto governor = environment.find("governor");
  // True only when a governor was recorded as text and is not "performance"; an unrecorded
  // governor reads as false.
  out.field("cpu_scaling_enabled", governor != environment.end() && governor->is_string() &&
                                       governor->get<std::string>() != "performance");
  out.key("caches").beginArray().endArray();
  out.key("load_avg").beginArray();
  // Without a numeric load the array stays empty, so a reader doesn't mistake an unknown load for
  // a load of 0.
  if (const auto load = environment.find("loadAverage1m"); load != environment.end() && load->is_number()) {
    out.value(load->get<double>());
  }
  out.endArray();
  std::string buildType = j.value("build", json::object()).value("buildType", std::string("unknown"));
  // "RelWithDebInfo" becomes "relwithdebinfo" and is then written as "release", while "Debug" is
  // written as "debug". The lambda takes unsigned char because tolower is undefined for negative
  // values.
  std::transform(buildType.begin(), buildType.end(), buildType.begin(), [](unsigned char c) { return std::tolower(c); });
  out.field("library_build_type", buildType == "release" || buildType == "relwithdebinfo" ? "release" : buildType);
  out.field("kalvex_machine", doc.machine).field("kalvex_build", doc.build).field("kalvex_schema", doc.schema);
  out.field("kalvex_schema_version", static_cast<std::uint64_t>(doc.schemaVersion));
  out.field("kalvex_cpu_time", cpuTimeText(doc)).field("kalvex_complete", doc.complete);
  out.endObject();
}

}  // namespace

std::string gbenchHostName(const ResultDocument& doc) {
  std::string hosts;
  for (const std::string& host : doc.hosts) {
    // Commas are put round both sides so that only whole names match. With "node10" already
    // listed, "node1" is still added, because ",node1," does not occur in ",node10,".
    if (("," + hosts + ",").find("," + host + ",") == std::string::npos) hosts += (hosts.empty() ? "" : ",") + host;
  }
  return hosts;
}

std::string gbenchJson(const ResultDocument& doc, const std::string& hostName, std::vector<std::string>* notes) {
  // The total is kept as decimal text because such counts can outgrow 64 bits; as a double it may
  // be rounded. A missing total counts as 0 and makes the rates 0.
  const double combinations = toDouble(stringToBigInteger(doc.json.value("total", std::string("0"))));
  if (notes != nullptr) {
    if (const std::string cpu = cpuTimeText(doc); cpu != "measured") {
      // The prefix test tells the two "not measured" texts of cpuTimeText apart by the colon, so
      // rewording those texts can change this note.
      notes->push_back("the result has no processor times" +
                       std::string(cpu.rfind("not measured:", 0) == 0 ? "" : " for some configurations") +
                       ": their cpu_time repeats real_time, as the context's kalvex_cpu_time says");
    }
    if (!doc.complete) {
      notes->push_back("the sweep was interrupted: its export holds what it measured, and the context's "
                       "kalvex_complete is false");
    }
  }
  JsonWriter out;
  out.beginObject();
  writeContext(out, doc, hostName);
  out.key("benchmarks").beginArray();
  // The family index is the position in the document, so skipped configurations leave gaps: if
  // only the first and third were measured, the indices are 0 and 2.
  for (std::size_t family = 0; family < doc.configurations.size(); ++family) {
    const Configuration& c = doc.configurations[family];
    if (c.repetitionsNs.empty()) continue;
    const std::size_t count = c.repetitionsNs.size();
    const bool cpuMeasured = !c.cpuNs.empty();
    // The entries below use one index for wall and processor times, so cpuNs must be empty or hold
    // one value per repetition.
    const std::vector<std::uint64_t>& cpuNs = cpuMeasured ? c.cpuNs : c.repetitionsNs;
    const std::vector<double> wall(c.repetitionsNs.begin(), c.repetitionsNs.end()), cpu(cpuNs.begin(), cpuNs.end());
    std::vector<double> rates;
    // 1,000,000 combinations in 2,000,000 ns are 1e6 / 0.002 = 5e8 per second. A time of 0 gives a
    // rate of 0, not infinity, which JSON can't represent.
    for (double ns : wall) rates.push_back(ns > 0 ? combinations / (ns / 1e9) : 0.0);
    const std::string name = nameOf(doc, c);
    // Opens an object that figures closes, so the caller can add its own fields between the two
    // calls. Calling one without the other unbalances the JSON.
    auto entry = [&](const std::string& entryName, const char* runType) {
      out.beginObject()
          .field("name", entryName)
          .field("family_index", static_cast<std::uint64_t>(family))
          .field("per_family_instance_index", std::uint64_t{0})
          .field("run_name", name)
          .field("run_type", runType)
          .field("repetitions", static_cast<std::uint64_t>(count));
    };
    // As Google Benchmark writes an entry: a coefficient of variation has no time unit.
    auto figures = [&](std::uint64_t iterations, double real, double processor, double rate, bool timeUnit) {
      // Counts threads across processes: 4 threads in each of 3 processes are written as 12.
      out.field("threads", static_cast<std::uint64_t>(c.threads * c.processes))
          .field("iterations", iterations)
          .field("real_time", real)
          .field("cpu_time", processor);
      if (timeUnit) out.field("time_unit", "ns");
      if (!cpuMeasured) out.field("cpu_time_measured", false);
      out.field("combinations_per_second", rate);
      out.endObject();
    };
    for (std::size_t i = 0; i < count; ++i) {
      entry(name, "iteration");
      out.field("repetition_index", static_cast<std::uint64_t>(i));
      figures(1, wall[i], cpu[i], rates[i], true);
    }
    if (count < 2) continue;  // Google Benchmark computes no aggregates of one repetition
    using Statistic = double (*)(const std::vector<double>&);
    // medianOf takes its vector by value, so it doesn't fit the Statistic pointer type and goes
    // through a lambda. The unit column also decides whether the entry gets a time_unit.
    const struct {
      const char* aggregate;
      const char* unit;
      Statistic of;
    } aggregates[] = {{"mean", "time", meanOf},
                      {"median", "time", [](const std::vector<double>& v) { return medianOf(v); }},
                      {"stddev", "time", stddevOf},
                      {"cv", "percentage", cvOf}};
    for (const auto& a : aggregates) {
      // The mean rate is the mean of the repetitions' rates, not the total over the mean time: 100
      // combinations in 1 s and in 4 s give (100 + 25) / 2 = 62.5, not 40.
      entry(name + "_" + a.aggregate, "aggregate");
      out.field("aggregate_name", a.aggregate).field("aggregate_unit", a.unit);
      // An aggregate is over the repetitions, not their iterations: Google Benchmark counts them.
      figures(count, a.of(wall), a.of(cpu), a.of(rates), std::string(a.unit) == "time");
    }
  }
  out.endArray();
  out.endObject();
  return out.text() + "\n";
}

}  // namespace kalvex
