/*
 * Turns the text of a benchmark result into a ResultDocument, or raises a DocumentFault that says
 * in one line what is wrong with it. readDocumentFile collects the bytes. readResultDocument then
 * parses them, checks them against the built-in schema of their kind and version, looks for
 * overlong texts, fills in one Configuration per sweep row (a single one for the other kinds) and
 * last compares the figures with each other. The order matters, since each stage reads fields on
 * the strength of the checks before it. The consistency helpers return the fault as text, empty
 * when they find none, and readResultDocument does the raising.
 */
#include "results/result_document.h"

#include "text/system_text.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "bigint/big_integer.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/log_gamma.h"
#include "results/json_schema.h"
#include "text/system_text.h"
#include "text/number_text.h"
#include "text/quoting.h"

namespace kalvex {

namespace {

using nlohmann::json;

// Narrows with a check: 4294967301 (2^32 + 5) raises DocumentFault instead of becoming 5.
std::uint32_t u32(const json& v) { return wholeNumberOf<std::uint32_t>(v); }

std::string machineText(const json& m) {
  std::string text = m.at("cpuModel").get<std::string>();
  if (text.empty()) text = "an unknown processor";
  text += ", " + std::to_string(wholeNumberOf<std::uint64_t>(m.at("logicalProcessors"))) + " processors";
  if (const auto bytes = wholeNumberOf<std::uint64_t>(m.at("memoryBytes")); bytes != 0) {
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

// The thread count is that of one process, so the process count goes in front as a factor and is
// dropped when it is 1.
std::string Configuration::name(bool withMode) const {
  std::string text = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  if (processes != 1) text = std::to_string(processes) + " processes × " + text;
  if (withMode) text += " (" + kernel + ", " + schedule + ")";
  return text;
}

namespace {

// Whether the document has a text longer than kLongestDocumentText, but for the digit strings
// (the total, a slice's ranks), whose pattern keeps them to digits; `at` is then its place.
bool hasOverlongText(const json& value, std::string& at) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Sizes are in bytes. Any text of digits alone passes, whatever its key, because a count can
    // run to millions of digits.
    return text.size() > kLongestDocumentText && text.find_first_not_of("0123456789") != std::string::npos;
  }
  if (value.is_object()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      const std::string& name = member.key();
      if (name.size() > kLongestDocumentText || hasOverlongText(*member, at)) {
        // The place is built from the inside out while the recursion returns: "/host" becomes
        // "/0/host", then "/processes/0/host". So `at` must be empty at the first call. An
        // overlong key is itself the fault and is cut to 40 bytes to keep the message short.
        at = "/" + (name.size() > kLongestDocumentText ? name.substr(0, 40) + "..." : name) + at;
        return true;
      }
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (hasOverlongText(value[i], at)) {
        at = "/" + std::to_string(i) + at;
        return true;
      }
    }
  }
  return false;
}

// The number of decimal digits of C(n, r), within one, by the logarithms of the factorials.
double digitsOfCount(std::uint32_t r, std::uint32_t n) {
  // Needs r ≤ n, as n - r is unsigned and would wrap. For C(30, 15) = 155117520 the logarithm to
  // base 10 is about 8.19, so the result is about 9.19 for 9 digits.
  const double ln = logGamma(n + 1.0) - logGamma(r + 1.0) - logGamma(n - r + 1.0);
  return ln / std::log(10.0) + 1;
}

// What does not add up in a document the schema took, cheaply seen; empty when all does.
// A run across processes: its processes' ranks follow one another from 0 to the total, and each
// has a time for every repetition. A process that reported in another layout breaks one of these.
std::string processesInconsistency(const ResultDocument& doc, const std::string& total) {
  const json& j = doc.json;
  const auto processes = j.find("processes");
  if (processes == j.end() || !processes->is_array()) return "";
  const std::uint32_t times = wholeNumberOf<std::uint32_t>(j["times"]);
  if (processes->size() != wholeNumberOf<std::uint32_t>(j["processCount"])) {
    return "it lists " + std::to_string(processes->size()) + " processes for a processCount of " +
           std::to_string(wholeNumberOf<std::uint32_t>(j["processCount"]));
  }
  // Ranks are compared as text, since they can be larger than 64 bits hold. A process's "last" is
  // the rank after its own, so it must equal the next one's "first": for a total of 120, two
  // processes may have 0 to 60 and 60 to 120, which leaves "120" here to be compared with the
  // total.
  std::string next = "0";  // where the next process's ranks begin
  for (std::size_t p = 0; p < processes->size(); ++p) {
    const json& process = (*processes)[p];
    const std::string who = "process " + std::to_string(p);
    if (process.contains("first") && process["first"].is_string() && process["first"].get<std::string>() != next) {
      return who + "'s ranks begin at " + quoteArgument(process["first"].get<std::string>()) + ", not where the one "
             "before ends, " + quoteArgument(next);
    }
    if (process.contains("last") && process["last"].is_string()) next = process["last"].get<std::string>();
    if (const auto own = process.find("repetitionsNs"); own != process.end() && own->size() != times) {
      return who + " has " + std::to_string(own->size()) + " repetition times for times " + std::to_string(times);
    }
  }
  // Skipped when the document gives no total or its first process reports no ranks, as there is
  // then nothing to compare.
  if (!total.empty() && processes->front().contains("last") && next != total) {
    return "its processes' ranks end at " + quoteArgument(next) + ", not at its total";
  }
  if (const auto wall = j.find("repetitionsNs"); wall != j.end() && wall->size() != times) {
    return "it has " + std::to_string(wall->size()) + " repetition times for times " + std::to_string(times);
  }
  return "";
}

// A repetition's workers cannot use more processor time than they had threads for its wall
// time, but for the processor clock's grain: each thread's reading may be a tick long (15.6 ms on
// Windows), and the workers start and stop a little apart.
constexpr std::uint64_t kProcessorClockGrainNs = 20000000;

std::string processorTimeInconsistency(const ResultDocument& doc) {
  for (const Configuration& c : doc.configurations) {
    const double workers = static_cast<double>(c.threads) * c.processes;
    for (std::size_t i = 0; i < c.cpuNs.size(); ++i) {
      // Allows 5% and one clock grain per worker: 4 threads over a wall time of 100 ms may use 4 ×
      // (105 + 20) = 500 ms. cpuNs is either empty or as long as repetitionsNs, which is what
      // makes the shared index valid.
      const double most = workers * (1.05 * static_cast<double>(c.repetitionsNs[i]) + kProcessorClockGrainNs);
      if (static_cast<double>(c.cpuNs[i]) > most) {
        return "its repetition " + std::to_string(i + 1) + " of " + c.name(true) + " has " +
               std::to_string(c.cpuNs[i]) + " ns of processor time, more than its " +
               std::to_string(c.threads * c.processes) + " threads can use in its " +
               std::to_string(c.repetitionsNs[i]) + " ns";
      }
    }
  }
  return "";
}

// Needs the configurations already filled in. The total and the processor times are checked for
// every kind; a sweep ends there, an mpi-run goes on to its processes, and a run to its
// repetitions, workers and duration.
std::string inconsistency(const ResultDocument& doc) {
  const json& j = doc.json;
  const auto found = j.find("total");
  const std::string total = found != j.end() && found->is_string() ? found->get<std::string>() : "";
  if (total.empty()) {  // a run of version 1 said no total
  } else if (doc.r > doc.n) {
    if (total != "0") return "its total is " + quoteArgument(total) + ", but C(n, r) is 0 when r > n";
  } else {
    // Exactly up to a million digits (a few milliseconds of GMP); above, the count of digits.
    const double digits = digitsOfCount(doc.r, doc.n);
    // The estimate comes first to bound the work: n = 4000000000 with r = 2000000000 would
    // otherwise ask for a number of some 1.2 billion digits. Above the limit only the length is
    // compared, with a slack of 2 for the estimate's fraction and rounding.
    if (digits <= 1e6) {
      if (total != bigIntegerToString(combinationCount(doc.r, doc.n))) {
        return "its total " + quoteArgument(total) + " is not C(" + std::to_string(doc.n) + ", " + std::to_string(doc.r) + ")";
      }
    } else if (std::fabs(static_cast<double>(total.size()) - digits) > 2) {
      return "its total has " + std::to_string(total.size()) + " digits, where C(" + std::to_string(doc.n) + ", " +
             std::to_string(doc.r) + ") has about " + std::to_string(static_cast<long long>(digits));
    }
  }
  if (const std::string fault = processorTimeInconsistency(doc); !fault.empty()) return fault;
  if (doc.kind == "mpi-run") return processesInconsistency(doc, total);
  if (doc.kind != "run") return "";
  // A run has exactly one configuration, so the front is the whole of it.
  const Configuration& c = doc.configurations.front();
  const std::uint32_t times = wholeNumberOf<std::uint32_t>(j["times"]);
  if (j.contains("repetitionsNs") && c.repetitionsNs.size() != times) {
    return "it has " + std::to_string(c.repetitionsNs.size()) + " repetition times for times " + std::to_string(times);
  }
  if (const auto workers = j.find("workers"); workers != j.end() && workers->is_array() && workers->size() != c.threads) {
    return "it has " + std::to_string(workers->size()) + " workers for " + std::to_string(c.threads) + " threads";
  }
  // Each repetition lies within the run's whole duration.
  const auto durationNs = wholeNumberOf<std::uint64_t>(j["durationNs"]);
  std::uint64_t sum = 0;
  for (std::uint64_t t : c.repetitionsNs) {
    // Compares with what is left of the duration rather than adding first, so the sum cannot
    // overflow; sum ≤ durationNs holds throughout, so the subtraction cannot wrap. With a duration
    // of 100 and times 60 and 50, the second exceeds the 40 left.
    if (t > durationNs - sum) return "its repetitions take longer than its whole duration, " + std::to_string(durationNs) + " ns";
    sum += t;
  }
  return "";
}

}  // namespace

std::string readDocumentFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::ifstream file;
  if (path != "-") {
    // Asked before opening, because on some platforms a folder opens without an error and fails
    // only when read. With the error code the query does not throw, and a path it cannot examine
    // is left for the open to report.
    if (fs::is_directory(pathOf(path), ec)) throw DocumentFault{"it is a folder"};
    file.open(pathOf(path), std::ios::binary);
    if (!file) throw DocumentFault{"there is no such file, or it cannot be read"};
  }
  std::istream& in = path == "-" ? std::cin : file;
  std::string text;
  char buffer[1 << 16];
  // The last block is usually short, which makes read() fail though bytes arrived, so gcount()
  // decides too: 100000 bytes come as 65536 and then 34464. The size is checked after each block,
  // so an endless pipe is stopped at most one block past the limit.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargestDocumentBytes) {
      throw DocumentFault{"it is larger than the " + std::to_string(kLargestDocumentBytes >> 20) +
                          " MiB a kalvex-bench result can be"};
    }
  }
  // Only bad() means a failed read; the fail and end-of-file flags are set at every normal end.
  if (in.bad()) throw DocumentFault{"it cannot be read"};
  return text;
}

ResultDocument readResultDocument(const std::string& text) {
  ResultDocument doc;
  doc.text = text;
  // Trailing spaces go as well as line ends, so a text of nothing but these counts as empty.
  while (!doc.text.empty() && (doc.text.back() == '\n' || doc.text.back() == '\r' || doc.text.back() == ' ')) {
    doc.text.pop_back();
  }
  if (doc.text.empty()) throw DocumentFault{"it is empty"};
  // Checked here too, since the text is a plain argument and need not come from readDocumentFile.
  if (doc.text.size() > kLargestDocumentBytes) {
    throw DocumentFault{"it is larger than the " + std::to_string(kLargestDocumentBytes >> 20) +
                        " MiB a kalvex-bench result can be"};
  }
  try {
    doc.json = json::parse(doc.text);
  } catch (const json::parse_error& e) {
    throw DocumentFault{"it is not JSON (a syntax error at byte " + std::to_string(e.byte) + ")"};
  } catch (const json::exception&) {  // a number past a double's range
    throw DocumentFault{"it holds a number too large to read"};
  }
  const json& j = doc.json;
  if (!j.is_object() || !j.contains("schema") || !j["schema"].is_string() || !j.contains("schemaVersion")) {
    throw DocumentFault{"it is not a kalvex-bench result (no \"schema\" and \"schemaVersion\")"};
  }
  // An unsigned value above the signed 64-bit range turns negative in get<std::int64_t>() and so
  // fails the lower bound. The upper bound makes the later get<int>() exact.
  if (!j["schemaVersion"].is_number_integer() || !j["schemaVersion"].is_number() ||
      j["schemaVersion"].get<std::int64_t>() < 1 || j["schemaVersion"].get<std::int64_t>() > 1000) {
    throw DocumentFault{"its \"schemaVersion\" is " + oneShortLine(j["schemaVersion"].dump().substr(0, 40)) + ", not a version number"};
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
  if (std::string at; hasOverlongText(j, at)) {
    throw DocumentFault{"its text at " + (at.empty() ? "/" : at) + " is longer than the " +
                        std::to_string(kLongestDocumentText) + " bytes kalvex-bench writes"};
  }
  // Drops the 13 characters of the prefix: "kalvex-bench.mpi-run" gives "mpi-run".
  doc.kind = doc.schema.substr(std::string("kalvex-bench.").size());
  // j is const, so operator[] cannot add a missing key and requires it to exist. Keys that a
  // schema version may leave out go through contains(), find() or value() instead.
  doc.r = u32(j["r"]);
  doc.n = u32(j["n"]);
  doc.startTime = j.value("startTime", "");
  if (j.contains("machine")) {
    doc.machine = machineText(j["machine"]);
    doc.processors = u32(j["machine"]["usableProcessors"]);
  }
  // Comes after the machine's usableProcessors so that a top-level count wins when both are given.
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
      // The repetitions have to be read first, as their number decides whether the processor times
      // are accepted.
      c.cpuNs = processorTimesOf(row, c.repetitionsNs.size());
      doc.configurations.push_back(std::move(c));
    }
  } else {
    Configuration c;
    c.kernel = j.value("kernel", "successor");  // run's version 1 knew only the dialog's walk
    c.schedule = j.value("schedule", "static");
    c.threads = u32(j["threads"]);
    if (doc.kind == "mpi-run") {
      c.processes = u32(j["processCount"]);
      if (const auto processes = j.find("processes"); processes != j.end()) {
        // A process without a host still adds an empty text, which keeps the index in hosts equal
        // to its place in the list.
        for (const json& p : *processes) doc.hosts.push_back(p.value("host", ""));
      }
    }
    c.repetitionsNs = repetitionsOf(j);
    if (doc.kind == "mpi-run" && j.contains("processes")) {  // every process's, repetition by repetition
      std::vector<std::uint64_t> sum(c.repetitionsNs.size(), 0);
      for (const json& process : j["processes"]) {
        const std::vector<std::uint64_t> own = processorTimesOf(process, sum.size());
        // One process without a full set of times empties the whole sum, because a partial one
        // would pass for the run's processor time. Otherwise times of 10 and 12 in one process and
        // 9 and 11 in another give 19 and 23.
        if (own.empty()) {
          sum.clear();
          break;
        }
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += own[i];
      }
      c.cpuNs = sum;
    } else {
      c.cpuNs = processorTimesOf(j, c.repetitionsNs.size());
    }
    doc.configurations.push_back(std::move(c));
  }
  for (const Configuration& c : doc.configurations) {
    // The schema allows any K; kalvex-bench writes none above its own limit.
    if (c.schedule != "static" && (c.schedule.size() > 15 || std::stoull(c.schedule.substr(8)) > 1000000)) {
      throw DocumentFault{"its schedule " + c.schedule + " has more chunks a thread than kalvex-bench makes (1,000,000)"};
    }
  }
  // Last, because it reads the kind, r, n and the configurations set above.
  if (const std::string fault = inconsistency(doc); !fault.empty()) throw DocumentFault{fault};
  return doc;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  // The two platform functions take their arguments in opposite orders; both fill a caller's own
  // std::tm, unlike std::gmtime with its shared one.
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
    for (const nlohmann::json& t : *found) times.push_back(wholeNumberOf<std::uint64_t>(t));
  }
  return times;
}

// All or nothing: a missing list, another length or a null entry gives an empty result, so callers
// can index the times beside the repetitions. A negative integer is not treated as missing but
// raises DocumentFault through wholeNumberOf.
std::vector<std::uint64_t> processorTimesOf(const nlohmann::json& measured, std::size_t count) {
  const auto found = measured.find("repetitionsCpuNs");
  if (count == 0 || found == measured.end() || !found->is_array() || found->size() != count) return {};
  std::vector<std::uint64_t> times;
  for (const nlohmann::json& t : *found) {
    if (!t.is_number_integer()) return {};
    times.push_back(wholeNumberOf<std::uint64_t>(t));
  }
  return times;
}

std::string startMinute(const std::string& startTime) {
  // Tests only the length and the 'T', the shape utcNow writes: characters 0 to 9 are the date and
  // 11 to 15 the hour and minute. An empty start time comes back empty.
  if (startTime.size() != 20 || startTime[10] != 'T') return startTime;
  return startTime.substr(0, 10) + " " + startTime.substr(11, 5);
}

std::string workloadText(const ResultDocument& d) {
  return "C(" + std::to_string(d.n) + ", " + std::to_string(d.r) + ")";
}

}  // namespace kalvex
