/*
 * Recasts a result document in the layout of Google Benchmark. gbenchJson writes the context
 * first, then walks the configurations; each one with repetitions becomes a family under one run
 * name, its repetitions followed by four aggregates. Two lambdas work as a pair: entry opens an
 * object and writes the fields that identify it, times adds the figures and closes it, and what is
 * written between them lands in the same object. Context values come from the document, with
 * fallbacks for missing members.
 */
#include "cli/gbench_export.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "bigint/big_integer.h"
#include "results/json_writer.h"
#include "results/summary.h"

namespace kalvex {

namespace {

using nlohmann::json;

std::string nameOf(const ResultDocument& doc, const Configuration& c) {
  std::string name = "C(" + std::to_string(doc.n) + "," + std::to_string(doc.r) + ")/" + c.kernel + "/" + c.schedule +
                     "/threads:" + std::to_string(c.threads);
  if (doc.kind == "mpi-run") name += "/processes:" + std::to_string(c.processes);
  return name;
}

// 2026-12-20T14:02:11Z as Google Benchmark dates its runs: 2026-12-20T14:02:11+00:00.
std::string dateOf(const std::string& startTime) {
  // Only a closing Z is replaced; other text, the empty one included, passes through unchanged.
  return !startTime.empty() && startTime.back() == 'Z' ? startTime.substr(0, startTime.size() - 1) + "+00:00"
                                                        : startTime;
}

void writeContext(JsonWriter& out, const ResultDocument& doc) {
  const json& j = doc.json;
  out.key("context").beginObject();
  out.field("date", dateOf(doc.startTime)).field("host_name", doc.machine).field("executable", "kalvex-bench " + doc.kind);
  // A missing machine object reads as an empty one, so the processor count falls back to 0 instead
  // of raising.
  const json machine = j.value("machine", json::object());
  out.field("num_cpus", machine.value("logicalProcessors", std::uint64_t{0}));
  out.field("mhz_per_cpu", std::uint64_t{0});  // not recorded
  const json environment = j.value("environment", json::object());
  const auto governor = environment.find("governor");
  // A governor that is missing or null reports scaling as off, just as "performance" does.
  out.field("cpu_scaling_enabled", governor != environment.end() && governor->is_string() &&
                                       governor->get<std::string>() != "performance");
  out.key("caches").beginArray().endArray();
  out.key("load_avg").beginArray();
  // The array holds the one-minute average, or nothing when the document has no number for it.
  if (const auto load = environment.find("loadAverage1m"); load != environment.end() && load->is_number()) {
    out.value(load->get<double>());
  }
  out.endArray();
  std::string buildType = j.value("build", json::object()).value("buildType", std::string("unknown"));
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(buildType.begin(), buildType.end(), buildType.begin(), [](unsigned char c) { return std::tolower(c); });
  // "Release" and "RelWithDebInfo" both come out as "release", and "Debug" as "debug".
  out.field("library_build_type", buildType == "release" || buildType == "relwithdebinfo" ? "release" : buildType);
  out.field("kalvex_build", doc.build).field("kalvex_schema", doc.schema).field("kalvex_schema_version",
                                                                                 static_cast<std::uint64_t>(doc.schemaVersion));
  out.endObject();
}

}  // namespace

std::string gbenchJson(const ResultDocument& doc) {
  // The total is decimal text that may be too large for 64 bits; a double keeps about 16
  // significant digits of it, enough for a rate.
  const double combinations = toDouble(stringToBigInteger(doc.json.value("total", std::string("0"))));
  JsonWriter out;
  out.beginObject();
  writeContext(out, doc);
  out.key("benchmarks").beginArray();
  for (std::size_t family = 0; family < doc.configurations.size(); ++family) {
    const Configuration& c = doc.configurations[family];
    // A skipped configuration still uses up its index, so family_index stays the position in the
    // document and may have gaps.
    if (c.repetitionsNs.empty()) continue;
    const std::size_t count = c.repetitionsNs.size();
    // Where the processor time was not counted, the wall time stands for it.
    const std::vector<std::uint64_t>& cpuNs = c.cpuNs.empty() ? c.repetitionsNs : c.cpuNs;
    // A cpuNs that is not empty needs at least as many entries as repetitionsNs, because the loop
    // below reads both by the same index.
    const std::vector<double> wall(c.repetitionsNs.begin(), c.repetitionsNs.end()), cpu(cpuNs.begin(), cpuNs.end());
    const std::string name = nameOf(doc, c);
    auto entry = [&](const std::string& entryName, const char* runType) {
      out.beginObject()
          .field("name", entryName)
          .field("family_index", static_cast<std::uint64_t>(family))
          .field("per_family_instance_index", std::uint64_t{0})
          .field("run_name", name)
          .field("run_type", runType)
          .field("repetitions", static_cast<std::uint64_t>(count));
    };
    auto times = [&](double real, double processor, bool rate) {
      out.field("threads", static_cast<std::uint64_t>(c.threads * c.processes))
          .field("iterations", std::uint64_t{1})
          .field("real_time", real)
          .field("cpu_time", processor)
          .field("time_unit", "ns");
      // Times are in ns, so 6e9 combinations in 2e9 ns give 3e9 per second. A time of 0 gives a
      // rate of 0 rather than a division by zero.
      if (rate) out.field("combinations_per_second", real > 0 ? combinations / (real / 1e9) : 0.0);
      out.endObject();
    };
    for (std::size_t i = 0; i < count; ++i) {
      entry(name, "iteration");
      out.field("repetition_index", static_cast<std::uint64_t>(i));
      times(wall[i], cpu[i], true);
    }
    const Summary w = summarize(c.repetitionsNs), p = summarize(cpuNs);
    // The cv is a fraction, although its unit reads "percentage": a stddev of 5 on a mean of 200
    // gives 0.025.
    const struct {
      const char* aggregate;
      const char* unit;
      double real, processor;
    } aggregates[] = {{"mean", "time", w.mean, p.mean},
                      {"median", "time", w.median, p.median},
                      {"stddev", "time", w.stddev, p.stddev},
                      {"cv", "percentage", w.mean > 0 ? w.stddev / w.mean : 0, p.mean > 0 ? p.stddev / p.mean : 0}};
    for (const auto& a : aggregates) {
      entry(name + "_" + a.aggregate, "aggregate");
      out.field("aggregate_name", a.aggregate).field("aggregate_unit", a.unit);
      // JSON has no NaN, so 0 is written for one. The cv is a ratio and not a time, so it carries
      // no rate.
      times(std::isnan(a.real) ? 0 : a.real, std::isnan(a.processor) ? 0 : a.processor, std::string(a.unit) == "time");
    }
  }
  out.endArray();
  out.endObject();
  return out.text() + "\n";
}

}  // namespace kalvex
