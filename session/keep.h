#pragma once

// The results store as kalvex-bench's commands reach it: the options that choose it and keep a
// result in it, and what run and sweep print of the run before theirs.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "results/results_store.h"
#include "session/command.h"

namespace CLI {
class Option;
}

namespace kalvex {

struct StoreArgs {
  std::string resultsDb, label;
  std::string defaultLabel;  // kept when no --label is given (a Slurm job's id); empty: none
  bool noSave = false, noCompare = false;
  const CLI::Option* labelOption = nullptr;  // tells a given empty --label from none
};

// --results-db PATH, which refuses an empty name.
void addResultsDbOption(CLI::App& command, std::string& path, const std::string& help);
void addResultsDbOption(CLI::App& command, StoreArgs& args);
// --results-db, --label, --no-save and --no-compare: the options of a command that keeps its result.
void addKeepOptions(CLI::App& command, StoreArgs& args);
// Refuses --label with --no-save (nothing would carry it). Raises UsageError.
void checkKeepOptions(const StoreArgs& args);

// Keeps a result that has been printed (and exported): unless --no-save, into the store, then
// unless --no-compare one line on `since` per configuration measured before on this machine.
// When the store cannot be opened or written, one line on stderr says that the result was not
// kept and why; the exit status is the run's own. Never raises.
void keepResult(const StoreArgs& args, const std::string& document, std::ostream& since, const std::string& program);

// A store id as the commands take it, "37" or "#37"; nothing when the text is not one, or is
// past the largest id there can be (2^63 - 1).
std::optional<std::int64_t> parseResultId(const std::string& text);

// The store named by the arguments, opened; raises UsageError saying why it cannot be, or that
// there is none when `existingOnly` (a command that only reads or deletes: a mistyped name
// makes no store). A command whose standard output is the store is refused.
ResultsStore openStoreOrRefuse(const std::string& resultsDb, bool existingOnly);

}  // namespace kalvex
