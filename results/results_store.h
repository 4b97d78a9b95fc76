#pragma once

// The results kept on this computer: one SQLite file, each result the whole JSON document as
// it was printed, beside the columns that find it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/result_document.h"

struct sqlite3;

namespace kalvex {

// The store could not be opened, read or written: why, in words (the system's or SQLite's).
struct StoreFailure {
  std::string text;
};

// The file the store lives in: `given` when not empty, else KALVEX_RESULTS_DB, else
// $XDG_DATA_HOME/kalvex/results.sqlite (~/.local/share/kalvex/), on Windows
// %LOCALAPPDATA%\Kalvex\results.sqlite. Raises StoreFailure when there is no such folder to name.
std::string resultsStorePath(const std::string& given);

// A kept result, as the list shows it.
struct KeptResult {
  std::int64_t id = 0;
  std::string kind, startTime, savedTime, label, machine, build;
  bool hasLabel = false;
  std::uint32_t r = 0, n = 0;
  std::vector<Configuration> configurations;  // each with its median only, in medianNs
  std::vector<double> medianNs;               // one per configuration
};

// Which results to list: all, or those of one R and/or N, the latest `limit` (0: all).
struct ResultFilter {
  std::optional<std::uint32_t> r, n;
  std::size_t limit = 0;
};

class ResultsStore {
 public:
  // Opens the store at `path`, making it and its folder when missing unless `existingOnly`
  // (a command that only reads: a mistyped name must not leave an empty store behind). A file
  // that is not a store of ours, or is one of a newer version, is left as it is. Raises
  // StoreFailure.
  explicit ResultsStore(const std::string& path, bool existingOnly = false);
  ~ResultsStore();
  ResultsStore(const ResultsStore&) = delete;
  ResultsStore& operator=(const ResultsStore&) = delete;

  const std::string& path() const { return path_; }

  // Keeps the documents in one transaction, all or none. A document already kept (the same
  // JSON, however it is laid out) is not kept again: its id is returned, with `added` false.
  struct Saved {
    std::int64_t id = 0;
    bool added = true;
  };
  std::vector<Saved> save(const std::vector<const ResultDocument*>& documents, const std::string* label, bool imported);

  std::vector<KeptResult> list(const ResultFilter& filter);
  // The stored document of `id`, exactly; nothing when there is no such result.
  std::optional<std::string> document(std::int64_t id);
  // Deletes them all in one transaction. Returns the ids that were not there, deleting
  // nothing when there are any.
  std::vector<std::int64_t> remove(const std::vector<std::int64_t>& ids);

  // The latest result kept before `id` of the same workload, on the same machine, with the
  // same configuration: its id and document. Nothing when there is none.
  struct Earlier {
    std::int64_t id = 0;
    std::string document;
  };
  std::optional<Earlier> latestBefore(std::int64_t id, const ResultDocument& doc, const Configuration& configuration);

 private:
  void migrate();
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace kalvex
