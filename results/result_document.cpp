#include "results/result_document.h"

#include <ctime>

#include "results/json_schema.h"
#include "text/number_text.h"
#include "text/quoting.h"

namespace kalvex {

namespace {

using nlohmann::json;

std::uint32_t u32(const json& v) { return v.get<std::uint32_t>(); }

std::string machineText(const json& m) {
  std::string text = m.at("cpuModel").get<std::string>();
  if (text.empty()) text = "an unknown processor";
  text += ", " + std::to_string(m.at("logicalProcessors").get<std::uint64_t>()) + " processors";
  if (const auto bytes = m.at("memoryBytes").get<std::uint64_t>(); bytes != 0) {
    text += formatNumber(", %.1f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  }
  if (const std::string os = m.at("os").get<std::string>(); !os.empty()) text += ", " + os;
  return text;
}

std::string buildText(const json& b) {
  return "Kalvex " + b.at("kalvexVersion").get<std::string>() + ", " + b.at("compiler").get<std::string>() + " " +
         b.at("buildType").get<std::string>() + " (" + b.at("flags").get<std::string>() + "), GMP " +
         b.at("gmpVersion").get<std::string>();
}


}  // namespace

std::string Configuration::name(bool withMode) const {
  std::string text = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  if (processes != 1) text = std::to_string(processes) + " processes × " + text;
  if (withMode) text += " (" + kernel + ", " + schedule + ")";
  return text;
}

ResultDocument readResultDocument(const std::string& text) {
  ResultDocument doc;
  doc.text = text;
  while (!doc.text.empty() && (doc.text.back() == '\n' || doc.text.back() == '\r' || doc.text.back() == ' ')) {
    doc.text.pop_back();
  }
  try {
    doc.json = json::parse(doc.text);
  } catch (const json::parse_error& e) {
    throw DocumentFault{"it is not JSON (a syntax error at byte " + std::to_string(e.byte) + ")"};
  } catch (const json::exception&) {  // a number past a double's range
    throw DocumentFault{"it holds a number too large to read"};
  }
  const json& j = doc.json;
  if (!j.is_object() || !j.contains("schema") || !j["schema"].is_string() || !j.contains("schemaVersion") ||
      !j["schemaVersion"].is_number_integer()) {
    throw DocumentFault{"it is not a kalvex-bench result (no \"schema\" and \"schemaVersion\")"};
  }
  doc.schema = j["schema"].get<std::string>();
  doc.schemaVersion = j["schemaVersion"].get<int>();
  if (doc.schema != "kalvex-bench.run" && doc.schema != "kalvex-bench.sweep" && doc.schema != "kalvex-bench.mpi-run") {
    throw DocumentFault{"it is a " + quoteArgument(doc.schema) + " document, not a result of run, sweep or kalvex-bench-mpi run"};
  }
  const json* schema = builtInSchema(doc.schema, doc.schemaVersion);
  if (schema == nullptr) {
    throw DocumentFault{"it is " + doc.schema + " version " + std::to_string(doc.schemaVersion) +
                        ", which this kalvex-bench does not know (a newer one wrote it?)"};
  }
  if (const std::string fault = schemaFault(*schema, j); !fault.empty()) {
    throw DocumentFault{oneShortLine("it breaks the schema " + doc.schema + " version " +
                                     std::to_string(doc.schemaVersion) + ", " + fault)};
  }
  doc.kind = doc.schema.substr(std::string("kalvex-bench.").size());
  doc.r = u32(j["r"]);
  doc.n = u32(j["n"]);
  doc.startTime = j.value("startTime", "");
  if (j.contains("machine")) {
    doc.machine = machineText(j["machine"]);
    doc.processors = u32(j["machine"]["usableProcessors"]);
  }
  if (j.contains("processors")) doc.processors = u32(j["processors"]);
  if (j.contains("build")) doc.build = buildText(j["build"]);
  doc.pin = j.value("pin", "none");
  if (doc.kind == "sweep") {
    doc.complete = j["complete"].get<bool>();
    for (const json& row : j["results"]) {
      Configuration c;
      c.kernel = row["kernel"].get<std::string>();
      c.schedule = row["schedule"].get<std::string>();
      c.threads = u32(row["threads"]);
      c.repetitionsNs = repetitionsOf(row);
      doc.configurations.push_back(std::move(c));
    }
  } else {
    Configuration c;
    c.kernel = j.value("kernel", "successor");  // run's version 1 knew only the dialog's walk
    c.schedule = j.value("schedule", "static");
    c.threads = u32(j["threads"]);
    if (doc.kind == "mpi-run") c.processes = u32(j["processCount"]);
    c.repetitionsNs = repetitionsOf(j);
    doc.configurations.push_back(std::move(c));
  }
  for (const Configuration& c : doc.configurations) {
    // The schema allows any K; kalvex-bench writes none above its own limit.
    if (c.schedule != "static" && (c.schedule.size() > 15 || std::stoull(c.schedule.substr(8)) > 1000000)) {
      throw DocumentFault{"its schedule " + c.schedule + " has more chunks a thread than kalvex-bench makes (1,000,000)"};
    }
  }
  return doc;
}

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

std::vector<std::uint64_t> repetitionsOf(const nlohmann::json& object) {
  std::vector<std::uint64_t> times;
  if (const auto found = object.find("repetitionsNs"); found != object.end()) {
    for (const nlohmann::json& t : *found) times.push_back(t.get<std::uint64_t>());
  }
  return times;
}

std::string startMinute(const std::string& startTime) {
  if (startTime.size() != 20 || startTime[10] != 'T') return startTime;
  return startTime.substr(0, 10) + " " + startTime.substr(11, 5);
}

std::string workloadText(const ResultDocument& d) {
  return "C(" + std::to_string(d.n) + ", " + std::to_string(d.r) + ")";
}

}  // namespace kalvex
