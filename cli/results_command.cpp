/*
 * Implements the commands that work on kept results: listing, showing, exporting, importing,
 * checking, locating and deleting them. Options are parsed into one shared argument structure, and
 * the closure returned by addResultsCommand picks the handler whose subcommand was parsed. Wrong
 * input is thrown as a UsageError, while a store that fails to write during import or deletion is
 * reported on standard error with status 1. Handlers flush their output under a name for what they
 * were printing.
 */
#include "cli/results_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/gbench_export.h"
#include "cli/result_text.h"
#include "cli/text_table.h"
#include "platform/system.h"
#include "results/json_writer.h"
#include "results/summary.h"
#include "session/export_file.h"
#include "session/keep.h"
#include "session/output.h"

namespace kalvex {

namespace {

// Numbers stay text until a handler parses them, so errors can name the option and quote the
// input. ids serves show, export and delete; files serves import and check. The two option
// pointers let list tell an absent filter from a given one, and they are valid only as long as the
// CLI::App that owns the options.
struct ResultsArgs {
  StoreArgs store;
  bool json = false;
  std::string limit = "20", r, n;
  std::vector<std::string> ids, files;
  std::string format = "json";
  const CLI::Option *rOption = nullptr, *nOption = nullptr;
};

std::vector<std::int64_t> readIds(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> ids;
  for (const std::string& t : texts) {
    const auto id = parseResultId(t);
    // Digits that parseResultId refuses, such as a number beyond the 64-bit limit, are reported as
    // a missing result rather than as malformed text. More than 40 digits are cut to 37 plus
    // "...", so the message stays short. A lone "#" leaves no digits and falls to the next error.
    const std::string digits = !t.empty() && t[0] == '#' ? t.substr(1) : t;
    if (!id && !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      throw UsageError{"there is no result #" + (digits.size() > 40 ? digits.substr(0, 37) + "..." : digits) +
                       ": ids go up to 9,223,372,036,854,775,807"};
    }
    if (!id) throw UsageError{quoteArgument(t) + " is not a result id (a whole number such as 37 or #37)"};
    ids.push_back(*id);
  }
  return ids;
}

std::string noResult(std::int64_t id, const ResultsStore& store) {
  return "there is no result #" + std::to_string(id) + " in " + store.path() + " (see kalvex-bench results list)";
}

// Keeps the first occurrence of each value, in order: {"8", "4", "8"} becomes "8,4". A sweep's
// many configurations thus fit in one table cell.
std::string joinedValues(const std::vector<std::string>& values) {
  std::vector<std::string> distinct;
  for (const std::string& v : values) {
    if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
  }
  std::string text;
  for (const std::string& v : distinct) text += (text.empty() ? "" : ",") + v;
  return text;
}

// Limits and filters are parsed before the store is touched, so a mistyped option is reported even
// when there is no store.
int listCommand(const ResultsArgs& a) {
  ResultFilter filter;
  filter.limit = parseWhole("--limit", a.limit, 0, 1000000000);
  if (a.rOption->count() != 0) filter.r = parseSize("-r/--choose", a.r);
  if (a.nOption->count() != 0) filter.n = parseSize("-n/--from", a.n);
  // A store that is not there holds nothing: said, and not made.
  const std::string path = storePathOrNone(a.store.resultsDb);
  // With --json the answer is still an array, so a script can parse it. An empty path skips this
  // branch and is left to openStoreOrRefuse.
  if (!path.empty() && !fileIdentity(path)) {
    std::cout << (a.json ? "[]" : "No results kept in " + path + ": there is no store there.") << '\n';
    flushOutput("the list");
    return 0;
  }
  ResultsStore store = openStoreOrRefuse(a.store.resultsDb, true);
  const std::vector<KeptResult> kept = store.list(filter);
  if (a.json) {
    JsonWriter json;
    json.beginArray();
    for (const KeptResult& k : kept) {
      json.beginObject().field("id", static_cast<std::uint64_t>(k.id)).field("kind", k.kind);
      json.field("startTime", k.startTime).field("savedTime", k.savedTime).key("label");
      // A result without a label is written as null, which keeps it distinct from one whose label
      // is an empty string.
      if (k.hasLabel) {
        json.value(k.label);
      } else {
        json.null();
      }
      json.field("r", k.r).field("n", k.n).field("machine", k.machine).field("build", k.build);
      json.key("configurations").beginArray();
      for (std::size_t i = 0; i < k.configurations.size(); ++i) {
        const Configuration& c = k.configurations[i];
        json.beginObject().field("kernel", c.kernel).field("schedule", c.schedule).field("threads", c.threads);
        json.field("processes", c.processes).key("medianNs");
        // A negative median marks a configuration that has none: null here, "-" in the table.
        // medianNs runs parallel to configurations.
        if (k.medianNs[i] < 0) {
          json.null();
        } else {
          json.value(k.medianNs[i]);
        }
        json.endObject();
      }
      json.endArray().endObject();
    }
    json.endArray();
    std::cout << json.text() << '\n';
  } else if (kept.empty()) {
    std::cout << "No results kept in " << store.path() << (filter.r || filter.n ? " for that workload" : "") << ".\n";
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const KeptResult& k : kept) {
      std::vector<std::string> kernels, schedules, threads;
      for (const Configuration& c : k.configurations) {
        kernels.push_back(c.kernel);
        schedules.push_back(c.schedule);
        // Two processes of eight threads show as "2×8", and a single process as just "8".
        threads.push_back((c.processes != 1 ? std::to_string(c.processes) + "×" : "") + std::to_string(c.threads));
      }
      // The table has room for one median, so a result with several configurations shows "-"
      // instead of picking one of them.
      const bool one = k.configurations.size() == 1;
      // Start time, label and machine are text taken from documents, which may have been imported,
      // so control characters in them are escaped before they reach the terminal.
      rows.push_back({"#" + std::to_string(k.id), escapeControls(startMinute(k.startTime)), escapeControls(k.label), k.kind,
                      "C(" + std::to_string(k.n) + ", " + std::to_string(k.r) + ")",
                      joinedValues(kernels) + "/" + joinedValues(schedules), joinedValues(threads),
                      one && k.medianNs[0] >= 0 ? formatDuration(k.medianNs[0]) : "-", escapeControls(k.machine)});
    }
    std::cout << tableText({"id", "when (UTC)", "label", "kind", "workload", "kernel/schedule", "threads", "median",
                            "machine"},
                           rows, {true, true, true, true, true, true, false, false, true});
  }
  flushOutput("the list");
  return 0;
}

// `results export ID|FILE --format gbench`: the result as Google Benchmark's JSON.
int exportAsGbench(const ResultsArgs& a) {
  const std::string& given = a.ids.front();
  ResultDocument doc;
  // Text that reads as an id means the store, so a file named 37 has to be given with a path, such
  // as ./37.
  if (const auto id = parseResultId(given)) {
    ResultsStore store = openStoreOrRefuse(a.store.resultsDb, true);
    const std::optional<std::string> text = store.document(*id);
    if (!text) throw UsageError{noResult(*id, store)};
    doc = readResultDocument(*text);
  } else {
    // This branch opens no store, so it makes the check itself for the store that --results-db
    // names; dispatch checked only the default one.
    refuseOutputIntoStore(storePathOrNone(a.store.resultsDb));
    try {
      doc = readResultDocument(readDocumentFile(given));
    } catch (const DocumentFault& e) {
      throw UsageError{"cannot export " + quotePath(given) + ": " + e.text};
    }
  }
  std::vector<std::string> notes;
  const std::string text = gbenchJson(doc, gbenchHostName(doc), &notes);
  // Notes go to standard error so that standard output holds nothing but the JSON and can be
  // redirected to a file.
  for (const std::string& note : notes) std::cerr << "kalvex-bench: " << note << '\n';
  writeOutput(text.data(), text.size(), "the benchmarks");
  flushOutput("the benchmarks");
  return 0;
}

// Serves both show and export; exact is true for export. The format is looked at only then, as
// show has no --format option.
int showCommand(const ResultsArgs& a, bool exact) {
  if (exact && a.format == "gbench") return exportAsGbench(a);
  if (exact && a.format != "json") {
    throw UsageError{"--format must be json (the document as it was printed) or gbench (Google Benchmark's JSON), not " +
                     quoteArgument(a.format)};
  }
  // front() relies on the ID option being required, which addResultsCommand sets up.
  const std::int64_t id = readIds(a.ids).front();
  ResultsStore store = openStoreOrRefuse(a.store.resultsDb, true);
  const std::optional<std::string> text = store.document(id);
  if (!text) throw UsageError{noResult(id, store)};
  if (exact) {
    // The stored text is printed without being parsed, so export also works for a document that
    // show would refuse.
    std::cout << *text << '\n';
  } else {
    try {
      std::cout << resultText(readResultDocument(*text));
    } catch (const DocumentFault& e) {
      throw UsageError{"result #" + std::to_string(id) + " cannot be shown: " + e.text};
    }
  }
  flushOutput(exact ? "the document" : "the result");
  return 0;
}

// Works in three steps: read all the files, save them in one call, then report. A faulty file
// therefore stops the command before the store is opened.
int importCommand(const ResultsArgs& a) {
  // Every file read and checked before anything is kept: all of them, or none.
  std::vector<ResultDocument> docs;
  for (const std::string& file : a.files) {
    try {
      docs.push_back(readResultDocument(readDocumentFile(file)));
    } catch (const DocumentFault& e) {
      throw UsageError{"cannot import " + quotePath(file) + ": " + e.text + "; nothing was imported"};
    }
  }
  ResultsStore store = openStoreOrRefuse(a.store.resultsDb, false);
  std::vector<const ResultDocument*> pointers;
  // The addresses are taken only once docs is complete, because a later push_back could move the
  // documents and leave the pointers dangling.
  for (const ResultDocument& d : docs) pointers.push_back(&d);
  std::vector<ResultsStore::Saved> saved;
  try {
    saved = store.save(pointers, nullptr, true);
  } catch (const StoreFailure& e) {
    std::cerr << "kalvex-bench: nothing was imported into " << store.path() << " (" << e.text << ")\n";
    return 1;
  }
  // saved[i] is matched with a.files[i], so the order of files, documents and saved entries must
  // stay the same. A result the store already held is reported with its id and is not an error.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    std::cout << (saved[i].added ? "Imported " : "Already kept ") << quotePath(a.files[i]) << " as #" << saved[i].id
              << "\n";
  }
  flushOutput("the ids");
  return 0;
}

// `results check FILE...`: whether each is a result kalvex-bench reads, with every check that
// import makes; the tools that draw results ask this rather than judge by the schema alone.
int checkCommand(const ResultsArgs& a) {
  // Stops at the first file that is refused; the files after it are not looked at.
  for (const std::string& file : a.files) {
    try {
      const ResultDocument doc = readResultDocument(readDocumentFile(file));
      std::cout << quotePath(file) << ": a " << doc.kind << " of " << workloadText(doc) << " (" << doc.schema
                << " version " << doc.schemaVersion << (doc.complete ? "" : ", interrupted") << ")\n";
    } catch (const DocumentFault& e) {
      // Sends out the lines for the files already accepted before the error is thrown, so they
      // aren't lost or shown after it.
      flushOutput("the checks");
      throw UsageError{quotePath(file) + " is not a result kalvex-bench reads: " + e.text};
    }
  }
  flushOutput("the checks");
  return 0;
}

// `results where`: the store's file, as every command finds it.
int whereCommand(const ResultsArgs& a) {
  // Only works out the path; no ResultsStore is opened here.
  std::string path;
  try {
    path = resultsStorePath(a.store.resultsDb);
  } catch (const StoreFailure& e) {
    throw UsageError{"there is no results store to name (" + e.text + "); give --results-db FILE"};
  }
  std::cout << path << '\n';
  flushOutput("the store's name");
  return 0;
}

// Given "5 #5 7", the ids become 5 and 7, and the message reads "Deleted #5, #7.". Duplicates are
// dropped before the store sees them, so the message names each id once.
int deleteCommand(const ResultsArgs& a) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id : readIds(a.ids)) {  // an id given twice is deleted once
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  ResultsStore store = openStoreOrRefuse(a.store.resultsDb, true);
  std::vector<std::int64_t> missing;
  try {
    missing = store.remove(ids);
  } catch (const StoreFailure& e) {
    std::cerr << "kalvex-bench: nothing was deleted from " << store.path() << " (" << e.text << ")\n";
    return 1;
  }
  // remove returns the ids it did not find. One is enough to fail the command, and only the first
  // is named.
  if (!missing.empty()) throw UsageError{noResult(missing.front(), store) + "; nothing was deleted"};
  std::string text = "Deleted";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? " #" : ", #") + std::to_string(ids[i]);
  std::cout << text << ".\n";
  flushOutput("the ids");
  return 0;
}

}  // namespace

// The options write into the fields of args during the parse, after this function has returned.
// The closure holds the shared pointer, which keeps those fields alive until the handler has run.
Command addResultsCommand(CLI::App& app) {
  auto args = std::make_shared<ResultsArgs>();
  ResultsArgs& a = *args;
  CLI::App* results = app.add_subcommand("results", "the results kept on this computer: list, show, export, import, delete, check, where");
  results->require_subcommand(1);
  addResultsDbOption(*results, a.store);
  CLI::App* list = results->add_subcommand("list", "a table of the kept results, the latest first");
  list->add_flag("-j,--json", a.json, "print a JSON array instead");
  list->add_option("--limit", a.limit, "the latest K results (default 20; 0 for all)");
  a.rOption = list->add_option("-r,--choose", a.r, "only results of this R");
  a.nOption = list->add_option("-n,--from", a.n, "only results of this N");
  CLI::App* show = results->add_subcommand("show", "a kept result's own text again");
  // show, export and delete bind the same ids vector. They can't mix, because
  // require_subcommand(1) lets only one of them be parsed.
  show->add_option("ID", a.ids, "the result's id")->required()->expected(1);
  CLI::App* exportCmd = results->add_subcommand("export", "a kept result's JSON document, exactly as it was printed");
  exportCmd->add_option("ID", a.ids, "the result's id (with --format gbench, also a JSON file of a result)")
      ->required()
      ->expected(1);
  exportCmd->add_option("--format", a.format,
                        "json (the default: the document, byte for byte) or gbench (Google Benchmark's JSON, for its "
                        "compare.py and dashboards)");
  CLI::App* import = results->add_subcommand("import", "keep results from JSON files (of other machines, say)");
  import->add_option("FILE", a.files, "JSON files of run, sweep or kalvex-bench-mpi run")->required();
  CLI::App* remove = results->add_subcommand("delete", "delete kept results");
  remove->add_option("ID", a.ids, "the results' ids")->required();
  CLI::App* check = results->add_subcommand("check", "whether JSON files are results kalvex-bench reads (- for standard input)");
  check->add_option("FILE", a.files, "JSON files of run, sweep or kalvex-bench-mpi run")->required();
  CLI::App* where = results->add_subcommand("where", "the results store's file");
  for (CLI::App* c : {results, list, show, exportCmd, import, remove, check, where}) refuseRepeatedOptions(*c);
  // check is left out because it reads only the files it is given and has no use for the store
  // option.
  for (CLI::App* c : {list, show, exportCmd, import, remove, where}) c->fallthrough();  // --results-db after the command too
  return {results, [args, list, show, exportCmd, import, remove, check, where] {
            const ResultsArgs& r = *args;
            if (list->parsed()) return listCommand(r);
            if (show->parsed()) return showCommand(r, false);
            if (exportCmd->parsed()) return showCommand(r, true);
            if (import->parsed()) return importCommand(r);
            if (remove->parsed()) return deleteCommand(r);
            if (check->parsed()) return checkCommand(r);
            if (where->parsed()) return whereCommand(r);
            // Reached only if no subcommand was parsed, which require_subcommand(1) already turns
            // into a parse error.
            return 2;
          }};
}

}  // namespace kalvex
