#pragma once

// A result as kalvex-bench wrote it (run, sweep or mpi-run, any schema version it has written),
// read back: its workload, where and how it was measured, and each configuration's
// repetition times.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvex {

// A document that cannot be read as a result: what is wrong with it, in one line.
struct DocumentFault {
  std::string text;
};

// One way the work was done, and its times.
struct Configuration {
  std::string kernel = "successor", schedule = "static";
  std::uint32_t threads = 1;
  std::uint32_t processes = 1;
  std::vector<std::uint64_t> repetitionsNs;
  // Beside each repetition, its workers' processor time (for a run across processes, every
  // process's); empty where the document does not have them all.
  std::vector<std::uint64_t> cpuNs;
  bool operator==(const Configuration& o) const {
    return kernel == o.kernel && schedule == o.schedule && threads == o.threads && processes == o.processes;
  }
  // "15 threads", "4 threads (table, dynamic:8)", "2 processes × 4 threads"
  std::string name(bool withMode) const;
};

struct ResultDocument {
  std::string kind;    // "run", "sweep" or "mpi-run"
  std::string schema;  // "kalvex-bench.run", ...
  int schemaVersion = 0;
  std::uint32_t r = 0, n = 0;
  std::string startTime;  // "2026-12-20T14:02:11Z"; empty in run's version 1
  std::string machine;    // "AMD EPYC 7B13, 15 processors, 23.5 GiB, Debian GNU/Linux 12 (bookworm)"; empty when not said
  std::string pin = "none";  // how the workers were placed; documents before pinning ran unpinned
  std::string build;      // "Kalvex 1.0.0.1, GCC 12.2.0, RelWithDebInfo, -O2 -g ..., GMP 6.2.1"; empty when not said
  std::uint32_t processors = 0;  // usable by the process that measured; 0 when not said
  bool complete = true;          // false for a sweep that was interrupted
  std::vector<std::string> hosts;  // an mpi-run's: each process's host, by rank
  std::vector<Configuration> configurations;
  nlohmann::json json;
  std::string text;  // the document as it was given, without the line's end
};

// The largest document kalvex-bench reads, and the longest text in one (but for the digits of a
// count, which may run to millions): a million repetitions of a hundred configurations is far
// below both.
constexpr std::size_t kLargestDocumentBytes = std::size_t{256} << 20;
constexpr std::size_t kLongestDocumentText = 4096;

// The text of a document's file (a pipe's, or standard input's for "-"), at most kLargestDocumentBytes.
// Raises DocumentFault: no such file, a folder, too large, unreadable.
std::string readDocumentFile(const std::string& path);

// Reads a document: JSON, of a kind and version kalvex-bench writes, and valid against that
// version's schema, and consistent where that is cheap to see (its total is C(n, r), a run
// has `times` repetitions and a worker a thread). Raises DocumentFault.
ResultDocument readResultDocument(const std::string& text);

// A JSON integer as T, checked: raises DocumentFault when it is not one or does not fit, where a
// plain get<T>() would cut 2^32 + 5 to 5.
template <class T>
T wholeNumberOf(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(v);
    }
  }
  throw DocumentFault{value.dump().substr(0, 40) + " is not a whole number from " +
                      std::to_string(std::numeric_limits<T>::min()) + " to " +
                      std::to_string(std::numeric_limits<T>::max())};
}

// The "repetitionsNs" of a measured object (a run, a sweep's row, a ceiling); none where it has none.
std::vector<std::uint64_t> repetitionsOf(const nlohmann::json& measured);
// Its "repetitionsCpuNs", one for each of `count` repetitions; none where any is missing or null.
std::vector<std::uint64_t> processorTimesOf(const nlohmann::json& measured, std::size_t count);

// The date and minute of a start time, "2026-12-20 14:02"; the text itself when it is not one.
std::string startMinute(const std::string& startTime);
// The current time in UTC, ISO 8601 to the second, as documents and the store keep it:
// "2026-12-22T11:08:00Z".
std::string utcNow();

// The document's workload as the messages name it: "C(30, 15)".
std::string workloadText(const ResultDocument& document);

}  // namespace kalvex
