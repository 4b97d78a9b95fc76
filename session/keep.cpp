/*
 * Connects a command to the results store: declares the options, checks them, opens the store,
 * saves a printed result and compares it with earlier ones. checkKeepOptions belongs before the
 * run, while a refusal costs nothing; keepResult comes after the output and turns store, document
 * and comparison faults into lines on stderr. A result the store refuses goes through keepAside to
 * a file of its own. The comparison starts only after a successful save, because it looks for
 * results before the new id.
 */
#include "session/keep.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <system_error>
#include <vector>

#include "platform/system.h"
#include "results/comparison.h"
#include "session/export_file.h"
#include "text/system_text.h"

namespace kalvex {

namespace {

// "Since #37 (2026-12-20 14:02, same build): 3.1% faster [1.2%, 5.0%], p = 0.004"; the
// earlier result's processors are named when they differ from this one's.
std::string sinceText(const Side& earlier, const ResultDocument& now, const PairResult& pair,
                      const std::string& configurationName) {
  const ResultDocument& then = earlier.document;
  std::string text = "Since " + earlier.source + " (" + startMinute(then.startTime) + ", " +
                     (then.build == now.build ? "same build" : "another build");
  if (then.processors != now.processors) text += ", " + std::to_string(then.processors) + " processors then";
  if (then.pin != now.pin) text += ", --pin " + then.pin + " then";
  text += ")";
  if (!configurationName.empty()) text += ", " + configurationName;
  text += ": " + changeText(pair.ratio, pair.test.pValue, pair.verdict);
  // The smaller side limits what the comparison can tell: with 3 earlier repetitions and 20 new
  // ones, `fewest` is 3.
  const std::size_t fewest = std::min(pair.base.repetitionsNs.size(), pair.fresh.repetitionsNs.size());
  if (fewest < kFewRepetitions) {
    text += "; " + std::to_string(fewest) + " repetition" + (fewest == 1 ? "" : "s") + " cannot tell (use -k " +
            std::to_string(kFewRepetitions) + " or more)";
  }
  return text;
}

// Where a result the store could not keep is written instead, for `results import` to take
// later: a file of its own beside the store, else in the temporary folder. Returns the file, or
// nothing when neither could take it.
std::optional<std::string> keepAside(const std::string& storePath, const std::string& document) {
  namespace fs = std::filesystem;
  std::string stamp = utcNow();
  for (char& c : stamp) {
    if (c == ':') c = '-';  // no colon in a Windows file name
  }
  char suffix[16];
  // The random part keeps two results with the same time stamp from taking one name.
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device{}()));
  const std::string name = "kalvex-unkept-" + stamp + "-" + suffix + ".json";
  std::vector<fs::path> folders;
  std::error_code ec;
  if (!storePath.empty()) {
    const fs::path folder = pathOf(storePath).parent_path();
    // A store given as a bare file name has an empty parent path, which stands for the current
    // folder.
    folders.push_back(folder.empty() ? fs::path(".") : folder);
  }
  // Added last, so it is used only when the store's folder fails or no store path is known.
  if (const fs::path temporary = fs::temp_directory_path(ec); !ec) folders.push_back(temporary);
  for (const fs::path& folder : folders) {
    const std::string file = textOf(folder / name);
    // An empty answer from writeExport means success, so the first folder that takes the whole
    // document ends the search.
    if (fs::is_directory(folder, ec) && writeExport(file, document).empty()) return file;
  }
  return std::nullopt;
}

}  // namespace

void addResultsDbOption(CLI::App& command, std::string& path, const std::string& help) {
  // An empty name would quietly mean the default store.
  const CLI::Validator named(
      [](std::string& value) {
        // CLI11 takes a returned text as the error to show and an empty one as acceptance.
        return value.empty() ? std::string("needs a file name; leave it out for the default store") : std::string();
      },
      "FILE");
  command.add_option("--results-db", path, help)->check(named);
}

void addResultsDbOption(CLI::App& command, StoreArgs& args) {
  addResultsDbOption(command, args.resultsDb,
                     "the results store (default $KALVEX_RESULTS_DB, else ~/.local/share/kalvex/results.sqlite; "
                     "on Windows %LOCALAPPDATA%\\Kalvex\\results.sqlite)");
}

// The command keeps references to the fields of `args`, so `args` must stay in place until parsing
// is done. The command owns the option that labelOption points at, so it must outlive later uses
// of labelOption.
void addKeepOptions(CLI::App& command, StoreArgs& args) {
  addResultsDbOption(command, args);
  args.labelOption = command.add_option("--label", args.label, "a name kept with the result, shown by results list");
  command.add_flag("--no-save", args.noSave, "do not keep the result in the results store");
  command.add_flag("--no-compare", args.noCompare, "do not compare the result with the one kept before it");
}

void checkKeepOptions(const StoreArgs& args) {
  // Applies with --no-save too: the harm would come from the redirected output, not from saving.
  refuseOutputIntoStore(storePathOrNone(args.resultsDb));
  // Counts uses of the option instead of testing the text, so an empty --label is refused here as
  // well.
  if (args.noSave && args.labelOption != nullptr && args.labelOption->count() != 0) {
    throw UsageError{"--label names a result to keep; it cannot go with --no-save"};
  }
}

std::optional<std::int64_t> parseResultId(const std::string& text) {
  // Strips one # at most, so "##37" fails the digit test below.
  const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // Drops leading zeros but keeps one digit: "0037" becomes "37", and "000" finds no other digit
  // and becomes "0".
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  const std::string significant = digits.substr(first);
  // Digit strings of equal length sort as their numbers do, so this text comparison bounds the
  // value and stoll cannot overflow.
  if (significant.size() > 19 || (significant.size() == 19 && significant > "9223372036854775807")) return std::nullopt;
  return std::stoll(significant);
}

ResultsStore openStoreOrRefuse(const std::string& resultsDb, bool existingOnly) {
  // Declared outside the try so that the handler can name the store, or leave the name out when
  // finding it was what failed.
  std::string path;
  try {
    path = resultsStorePath(resultsDb);
    // Must come before the store is opened, since the output may already be directed into it.
    refuseOutputIntoStore(path);
    if (existingOnly && !fileIdentity(path)) {
      throw UsageError{"there is no results store " + quotePath(path) +
                       ": nothing has been kept there (check --results-db and $KALVEX_RESULTS_DB)"};
    }
    return ResultsStore(path, existingOnly);
  } catch (const StoreFailure& e) {
    throw UsageError{"cannot open the results store" + (path.empty() ? "" : " " + quotePath(path)) + " (" + e.text + ")"};
  }
}

// Works in two stages with separate handlers. A failure in the first means nothing was kept, so
// the function returns; a failure in the second is reported with the id the result already has.
void keepResult(const StoreArgs& args, const std::string& text, std::ostream& since, const std::string& program) {
  if (args.noSave) return;
  std::string path;
  std::optional<ResultsStore> store;
  ResultDocument doc;
  ResultsStore::Saved saved;
  try {
    path = resultsStorePath(args.resultsDb);
    doc = readResultDocument(text);
    store.emplace(path);
    // A --label given on the command line wins, even an empty one; then comes defaultLabel, and a
    // null pointer means no label.
    const std::string* label = args.labelOption != nullptr && args.labelOption->count() != 0 ? &args.label
                               : !args.defaultLabel.empty()                                  ? &args.defaultLabel
                                                                                             : nullptr;
    // One document goes in, so the front entry is this result's.
    saved = store->save({&doc}, label, false).front();
  } catch (const StoreFailure& e) {
    std::cerr << program << ": the result was not kept in the results store" << (path.empty() ? "" : " " + quotePath(path))
              << " (" << e.text << ")";
    // `path` is still empty when the store's path could not be found; keepAside then tries the
    // temporary folder alone.
    if (const auto aside = keepAside(path, text)) {
      std::cerr << "; it was written to " << quotePath(*aside) << " instead, which kalvex-bench results import "
                << quotePath(*aside) << " keeps\n";
    } else {
      std::cerr << "; it is complete above, and --no-save leaves the store out\n";
    }
    return;
  } catch (const DocumentFault& e) {  // a document of our own that our schema refuses: a fault of ours
    std::cerr << program << ": the result was not kept in the results store (" << e.text << ")\n";
    return;
  }
  if (args.noCompare) return;
  const auto notCompared = [&](const std::string& why) {
    std::cerr << program << ": kept as #" << saved.id << ", but not compared with the results before it (" << why
              << ")\n";
  };
  try {
    // Becomes true once a configuration differs from the first in kernel or schedule. With kernels
    // successor, successor, table, the third sets it, and every printed name then carries the
    // modes.
    bool namesModes = false;
    for (const Configuration& c : doc.configurations) {
      namesModes = namesModes || c.kernel != doc.configurations.front().kernel ||
                   c.schedule != doc.configurations.front().schedule;
    }
    for (const Configuration& c : doc.configurations) {
      if (c.repetitionsNs.empty()) continue;
      // Looked up for each configuration, so the lines of one sweep can refer to different earlier
      // results.
      const auto earlier = store->latestBefore(saved.id, doc, c);
      if (!earlier) continue;
      const Side before{"#" + std::to_string(earlier->id), earlier->id, readResultDocument(earlier->document)};
      // The earlier document may hold other configurations as well; only one equal to `c` is a
      // fair base.
      for (const Configuration& b : before.document.configurations) {
        if (b == c) {
          const std::string name = doc.configurations.size() > 1 ? c.name(namesModes) : "";
          since << sinceText(before, doc, comparePair(b, c, {}), name) << '\n';
        }
      }
    }
    since.flush();
  } catch (const StoreFailure& e) {
    // Lines already written to `since` stay; the fault only ends the comparisons that remain.
    notCompared(e.text);
  } catch (const DocumentFault& e) {
    notCompared(e.text);
  } catch (const ComparisonFault& e) {
    notCompared(e.text);
  }
}

}  // namespace kalvex
