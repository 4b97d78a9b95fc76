/*
 * Compares two benchmark results and prints the outcome as text, Markdown or JSON.
 * addCompareCommand binds the options to a shared CompareArgs, which compareCommand validates once
 * the command line is parsed. It then reads both sides, one of them on a second thread, and passes
 * them to compareSides. One of three renderers turns the resulting Comparison into a string, which
 * is printed before the exit code is decided. Faults in the input or the comparison are rethrown
 * as UsageError, while a slowdown beyond the limit asked for returns 1.
 */
#include "cli/compare_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <tuple>

#include "cli/text_table.h"
#include "results/comparison.h"
#include "results/json_writer.h"
#include "session/keep.h"
#include "session/output.h"
#include "text/number_text.h"

namespace kalvex {

namespace {

// A ratio with its interval to three decimals, such as "1.050 [1.020, 1.080]". Above 1 means the
// new side took longer.
std::string ratioText(const Interval& r) {
  return formatNumber("%.3f", r.value) + " [" + formatNumber("%.3f", r.low) + ", " + formatNumber("%.3f", r.high) + "]";
}

// Describes one side on a single line. Start time, machine and hosts are left out when the
// document has none.
std::string sideText(const Side& s) {
  const ResultDocument& d = s.document;
  // A document's texts are outside input: they may not drive the terminal.
  std::string text = escapeControls(s.source) + ": " + d.kind + " of " + workloadText(d);
  if (!d.startTime.empty()) text += ", " + escapeControls(startMinute(d.startTime)) + " UTC";
  if (!d.machine.empty()) text += ", " + escapeControls(d.machine);
  if (!d.hosts.empty()) {  // an MPI run's hosts, each once, in the order of their first process
    std::vector<std::string> hosts;
    for (const std::string& h : d.hosts) {
      // A linear search keeps the order of first appearance, which a sorted set would lose. Hosts
      // a, a, b become ", on 2 hosts: a, b".
      if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
    }
    text += hosts.size() == 1 ? ", on " : ", on " + std::to_string(hosts.size()) + " hosts: ";
    for (std::size_t i = 0; i < hosts.size(); ++i) text += (i == 0 ? "" : ", ") + escapeControls(hosts[i]);
  }
  return text;
}

// Reads BASE or NEW: a store id, or a file of JSON. Raises UsageError naming it.
Side readSide(const std::string& which, const std::string& arg, const std::string& resultsDb) {
  Side side;
  // Builds the error without throwing it, so each caller writes the throw itself. Every message
  // names the side and the argument as given.
  auto fault = [&](const std::string& why) { return UsageError{which + " " + quotePath(arg) + ": " + why}; };
  // The id form is tried first, so an argument that reads as an id is looked up in the store even
  // if a file has that name. The store is opened in this branch alone, so comparing two files
  // never needs it.
  if (const auto id = parseResultId(arg)) {
    ResultsStore store = openStoreOrRefuse(resultsDb, true);
    const std::optional<std::string> text = store.document(*id);
    if (!text) throw fault("there is no result #" + std::to_string(*id) + " in " + store.path() + " (see kalvex-bench results list)");
    side.source = "#" + std::to_string(*id);
    side.id = id;
    // A stored document can be refused just like a file, for instance when it can't be read as a
    // result, and the reader's fault doesn't say which side it came from.
    try {
      side.document = readResultDocument(*text);
    } catch (const DocumentFault& e) {
      throw fault(e.text);
    }
    return side;
  }
  side.source = arg;
  try {
    side.document = readResultDocument(readDocumentFile(arg));
  } catch (const DocumentFault& e) {
    throw fault(e.text);
  }
  return side;
}

// The option values as typed. The numbers stay text until compareCommand parses them, so a default
// and a typed value pass through the same checks. threshold and failIfSlower are percentages.
// failOption tells whether --fail-if-slower was given at all.
struct CompareArgs {
  std::string base, fresh, alpha = "0.05", threshold = "2", failIfSlower, resultsDb, on = "wall";
  bool json = false, markdown = false;
  const CLI::Option* failOption = nullptr;
};

void writeSideJson(JsonWriter& json, const Side& s) {
  const ResultDocument& d = s.document;
  json.beginObject().field("source", s.source).key("id");
  // A side read from a file has no id. The key is still written, as null, so that readers find the
  // same members for both kinds of source.
  if (s.id) {
    json.value(static_cast<std::uint64_t>(*s.id));
  } else {
    json.null();
  }
  json.field("kind", d.kind).field("schemaVersion", static_cast<std::uint32_t>(d.schemaVersion));
  json.field("r", d.r).field("n", d.n).field("startTime", d.startTime).field("machine", d.machine);
  json.field("processors", d.processors).field("build", d.build);
  json.endObject();
}

// One side of a pair, with its times in nanoseconds. count is the number of repetitions behind the
// median, not a number of threads or processes.
void writeMeasurementJson(JsonWriter& json, const Configuration& c, const Spread& s) {
  json.beginObject().field("kernel", c.kernel).field("schedule", c.schedule).field("threads", c.threads);
  json.field("processes", c.processes).field("count", static_cast<std::uint64_t>(c.repetitionsNs.size()));
  json.field("medianNs", s.median).field("minNs", s.min).field("maxNs", s.max);
  json.endObject();
}

// Renders the comparison as one JSON object ending in a newline. Parts that may be absent, such as
// cpu and geometricMean, become null, and empty lists stay as empty arrays. A change to the
// members affects programs that read this schema.
std::string comparisonJson(const Side& base, const Side& fresh, const Comparison& c, const CompareOptions& o) {
  JsonWriter json;
  json.beginObject().field("schema", "kalvex-bench.compare").field("schemaVersion", std::uint32_t{2});
  json.key("base");
  writeSideJson(json, base);
  json.key("new");
  writeSideJson(json, fresh);
  json.key("differences").beginArray();
  for (const Difference& d : c.differences) {
    json.beginObject().field("field", d.field).field("base", d.base).field("new", d.fresh).endObject();
  }
  json.endArray();
  // Both are fractions by now: the default threshold of 2 percent is written as 0.02.
  json.field("alpha", o.alpha).field("threshold", o.threshold);
  json.field("resamples", static_cast<std::uint64_t>(kBootstrapResamples));
  json.key("pairs").beginArray();
  for (const PairResult& p : c.pairs) {
    // The pair's own configuration is taken from the new side. Each side's full configuration
    // follows under "base" and "new".
    json.beginObject().field("kernel", p.fresh.kernel).field("schedule", p.fresh.schedule);
    json.field("threads", p.fresh.threads).field("processes", p.fresh.processes);
    json.key("base");
    writeMeasurementJson(json, p.base, p.baseSpread);
    json.key("new");
    writeMeasurementJson(json, p.fresh, p.freshSpread);
    json.field("ratio", p.ratio.value).field("ratioLow", p.ratio.low).field("ratioHigh", p.ratio.high);
    json.field("pValue", p.test.pValue).field("pMethod", p.test.exact ? "exact" : "normal");
    json.field("verdict", verdictName(p.verdict));
    json.key("cpu");
    // Present only when the pair has a processor-time comparison. It has its own ratio, test and
    // verdict, which may disagree with those of the wall time above.
    if (p.cpu) {
      json.beginObject().field("ratio", p.cpu->ratio.value).field("ratioLow", p.cpu->ratio.low);
      json.field("ratioHigh", p.cpu->ratio.high).field("pValue", p.cpu->test.pValue);
      json.field("pMethod", p.cpu->test.exact ? "exact" : "normal").field("verdict", verdictName(p.cpu->verdict));
      json.endObject();
    } else {
      json.null();
    }
    json.endObject();
  }
  json.endArray();
  json.key("unmatched").beginArray();
  for (const auto& [side, config] : c.unmatched) {
    json.beginObject().field("side", side).field("kernel", config.kernel).field("schedule", config.schedule);
    json.field("threads", config.threads).field("processes", config.processes).endObject();
  }
  json.endArray();
  json.key("geometricMean");
  if (c.geometricMean) {
    json.beginObject().field("ratio", c.geometricMean->value).field("ratioLow", c.geometricMean->low);
    json.field("ratioHigh", c.geometricMean->high).endObject();
  } else {
    json.null();
  }
  json.key("warnings").beginArray();  // the texts alone, as in version 1
  for (const Warning& w : c.warnings) json.value(w.text);
  json.endArray();
  json.endObject();
  return json.text() + "\n";
}

// Lists what differs between the two setups on one line, such as "Differs: processors 8 → 16."
// Several differences are joined by semicolons.
std::string differencesText(const Comparison& c) {
  if (c.differences.empty()) return "Same machine, processors and build.\n";
  std::string text = "Differs:";
  for (std::size_t i = 0; i < c.differences.size(); ++i) {
    const Difference& d = c.differences[i];
    text += (i == 0 ? " " : "; ") + d.field + " " + escapeControls(d.base) + " → " + escapeControls(d.fresh);
  }
  text += ".\n";
  return text;
}

// A side's median and its span, "1.05 ms" and "1 ms – 1.1 ms".
std::pair<std::string, std::string> cellsOf(const Spread& s) {
  return {formatDuration(s.median), formatDuration(s.min) + " – " + formatDuration(s.max)};
}

// "4 threads, processor time: no change (+0.3% [-1.0%, 1.6%], p = 0.61): the machine, not the
// work": the workers' own time beside the wall time, and what it says of a wall-time change.
std::string processorTimeLine(const PairResult& p, bool namesModes) {
  // Reads p.cpu without checking it, so callers must make sure that it is set.
  std::string text = pairName(p, namesModes) + ", processor time: " +
                     changeText(p.cpu->ratio, p.cpu->test.pValue, p.cpu->verdict);
  // The remark needs both verdicts: the wall time got slower while the workers' processor time did
  // not change. Any other combination gets the figures alone.
  if (p.verdict == Verdict::slower && p.cpu->verdict == Verdict::noChange) text += ": the machine, not the work";
  return text;
}

std::string comparisonText(const Side& base, const Side& fresh, const Comparison& c) {
  std::string text = "Base " + sideText(base) + "\nNew  " + sideText(fresh) + "\n" + differencesText(c);
  // Without pairs there is no table, but the unmatched configurations and the warnings below are
  // still printed. They may be all there is to say.
  if (!c.pairs.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const PairResult& p : c.pairs) {
      const auto [baseMedian, baseSpan] = cellsOf(p.baseSpread);
      const auto [freshMedian, freshSpan] = cellsOf(p.freshSpread);
      rows.push_back({pairName(p, c.namesModes), baseMedian, baseSpan, std::to_string(p.base.repetitionsNs.size()),
                      freshMedian, freshSpan, std::to_string(p.fresh.repetitionsNs.size()), ratioText(p.ratio),
                      pValueFigure(p.test.pValue), verdictName(p.verdict)});
    }
    // Each row, the header and the flags must have the same ten entries in the same order. The
    // flags single out the first and last columns, which hold words rather than figures.
    text += "\n" + tableText({"configuration", "base median", "min – max", "reps", "new median", "min – max", "reps",
                              "new ÷ base [95%]", "p", "verdict"},
                             rows, {true, false, false, false, false, false, false, false, false, true});
    text += "\n";
    for (const PairResult& p : c.pairs) {
      text += pairName(p, c.namesModes) + ": " + changeText(p.ratio, p.test.pValue, p.verdict) + "\n";
      if (p.cpu) text += processorTimeLine(p, c.namesModes) + "\n";
    }
  }
  // With a single pair the mean would only repeat that pair's ratio.
  if (c.geometricMean && c.pairs.size() > 1) {
    text += "Geometric mean of the " + std::to_string(c.pairs.size()) + " ratios: " + ratioText(*c.geometricMean) + "\n";
  }
  for (const auto& [side, config] : c.unmatched) {
    text += "Unmatched: " + config.name(true) + " only in " + escapeControls(side == "base" ? base.source : fresh.source) + "\n";
  }
  for (const Warning& w : c.warnings) text += "Warning: " + escapeControls(w.text) + "\n";
  return text;
}

// Gives the same facts as comparisonText for pasting into a Markdown page, except the processor
// times, which are left out. The ratio and its interval have separate columns here, so a row has
// eleven cells. The table's head is written even when there are no pairs.
std::string comparisonMarkdown(const Side& base, const Side& fresh, const Comparison& c) {
  // Two spaces before a newline are Markdown's hard line break. Without them the lines would run
  // together into one paragraph.
  std::string text = "Base: " + sideText(base) + "  \nNew: " + sideText(fresh) + "  \n" + differencesText(c) + "\n";
  text += "| Configuration | Base median | Base min – max | Base reps | New median | New min – max | New reps | "
          "New ÷ base | 95% interval | p | Verdict |\n";
  text += "|:---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:---|\n";
  for (const PairResult& p : c.pairs) {
    const auto [baseMedian, baseSpan] = cellsOf(p.baseSpread);
    const auto [freshMedian, freshSpan] = cellsOf(p.freshSpread);
    text += "| " + pairName(p, c.namesModes) + " | " + baseMedian + " | " + baseSpan + " | " +
            std::to_string(p.base.repetitionsNs.size()) + " | " + freshMedian + " | " + freshSpan + " | " +
            std::to_string(p.fresh.repetitionsNs.size()) + " | " + formatNumber("%.3f", p.ratio.value) + " | " +
            formatNumber("%.3f", p.ratio.low) + " – " + formatNumber("%.3f", p.ratio.high) + " | " +
            pValueFigure(p.test.pValue) + " | " + verdictName(p.verdict) + " |\n";
  }
  if (c.geometricMean && c.pairs.size() > 1) {
    text += "\nGeometric mean of the ratios: " + ratioText(*c.geometricMean) + "\n";
  }
  for (const auto& [side, config] : c.unmatched) {
    text += "\nUnmatched: " + config.name(true) + " only in " + escapeControls(side == "base" ? base.source : fresh.source) + "\n";
  }
  for (const Warning& w : c.warnings) text += "\n**Warning:** " + escapeControls(w.text) + "\n";
  return text;
}

// Runs the comparison and returns the exit code: 1 if a slowdown exceeds --fail-if-slower,
// otherwise 0. The options are checked before any document is read, so a mistyped one is refused
// without waiting for the parsing.
int compareCommand(const CompareArgs& a) {
  if (a.json && a.markdown) throw UsageError{"give at most one of --json and --markdown"};
  CompareOptions options;
  options.alpha = parseDecimal("--alpha", a.alpha, 0, 1, true);
  // Percent becomes a fraction here, to match ratios: "2" gives 0.02.
  options.threshold = parseDecimal("--threshold", a.threshold, 0, 100) / 100;
  std::optional<double> failAbove;
  // Asking the option for its count separates "not given" from a limit of 0. With 0, any
  // configuration judged slower fails the command. Without the option, the verdicts don't affect
  // the exit code.
  if (a.failOption->count() != 0) failAbove = parseDecimal("--fail-if-slower", a.failIfSlower, 0, 1000) / 100;
  if (a.on != "wall" && a.on != "cpu") {
    throw UsageError{"--on must be wall (the repetitions' time) or cpu (their workers' processor time), not " +
                     quoteArgument(a.on)};
  }
  // The two documents are read and checked at once: for a million repetitions a side, parsing
  // them is most of the command's time. A refusal of BASE is still the one said.
  auto readingBase = std::async(std::launch::async, [&a] { return readSide("BASE", a.base, a.resultsDb); });
  std::optional<Side> readFresh;
  std::exception_ptr freshFault;
  // A fault in NEW is kept instead of thrown at once. Otherwise it would leave the function before
  // BASE's result was asked for, and the error shown would be NEW's even when both are bad.
  try {
    readFresh = readSide("NEW", a.fresh, a.resultsDb);
  } catch (...) {
    freshFault = std::current_exception();
  }
  // get() waits for the thread and rethrows BASE's fault, if any. It has to come before the
  // rethrow of NEW's. Past both lines readFresh is certain to hold a value.
  const Side base = readingBase.get();
  if (freshFault) std::rethrow_exception(freshFault);
  const Side fresh = std::move(*readFresh);
  Comparison c;
  try {
    c = compareSides(base, fresh, options);
  } catch (const ComparisonFault& e) {
    throw UsageError{e.text};
  }
  const std::string text = a.json       ? comparisonJson(base, fresh, c, options)
                           : a.markdown ? comparisonMarkdown(base, fresh, c)
                                        : comparisonText(base, fresh, c);
  // The report is written and flushed before the exit code is decided, so a run that ends with 1
  // still shows the figures that explain it.
  std::cout << text;
  flushOutput("the comparison");
  if (a.on == "cpu") {
    for (const PairResult& p : c.pairs) {
      // Only pairs without a processor-time comparison get a note. It goes to stderr, so JSON or
      // Markdown on stdout stays intact, and it appears whether or not --fail-if-slower was given.
      if (p.cpu) continue;
      const char* side = p.base.cpuNs.empty() && p.fresh.cpuNs.empty() ? "either side"
                         : p.base.cpuNs.empty()                          ? "BASE"
                                                                         : "NEW";
      std::cerr << "kalvex-bench: " << p.fresh.name(c.namesModes) << ": " << side
                << " has no processor times, so --on cpu judges its wall time\n";
    }
  }
  if (failAbove) {
    for (const PairResult& p : c.pairs) {
      // --on cpu judges the processor time, where a side has none the wall time.
      const bool onCpu = a.on == "cpu" && p.cpu.has_value();
      const Verdict verdict = onCpu ? p.cpu->verdict : p.verdict;
      const double ratio = onCpu ? p.cpu->ratio.value : p.ratio.value;
      // Both conditions must hold. With a limit of 5 percent, a ratio of 1.06 judged slower fails
      // because 0.06 > 0.05. The same ratio judged as no change passes, as does a slower one of
      // 1.04. The first pair over the limit settles the result.
      if (verdict == Verdict::slower && ratio - 1 > *failAbove) return 1;
    }
  }
  return 0;
}

}  // namespace

Command addCompareCommand(CLI::App& app) {
  // The options below keep references to these fields, and CLI11 fills them in only after this
  // function has returned. The arguments therefore live on the heap, owned jointly with the lambda
  // in the returned Command. That Command must be kept until parsing and the run are over.
  auto args = std::make_shared<CompareArgs>();
  CompareArgs& a = *args;
  CLI::App* command = app.add_subcommand(
      "compare", "compare two results (store ids or JSON files of run, sweep or kalvex-bench-mpi run): each "
                 "configuration's change in time, its 95% interval and a Mann-Whitney U test");
  command->add_option("BASE", a.base, "the result to compare with: a store id (37 or #37) or a JSON file")->required();
  command->add_option("NEW", a.fresh, "the result compared: a store id or a JSON file")->required();
  command->add_option("--alpha", a.alpha, "significance level of the test, between 0 and 1 (default 0.05)");
  command->add_option("--threshold", a.threshold,
                      "changes smaller than PCT percent count as no change however significant (default 2)");
  // The app owns the option, so this pointer is valid only while the app exists. compareCommand
  // reads it during the run.
  a.failOption = command->add_option("--fail-if-slower", a.failIfSlower,
                                     "exit 1 when a configuration is slower by more than PCT percent");
  command->add_option("--on", a.on,
                      "what --fail-if-slower judges: wall (the default: the repetitions' time) or cpu (their workers' "
                      "processor time, which a busy machine does not slow)");
  command->add_flag("-j,--json", a.json, "print one JSON object (schema kalvex-bench.compare) instead");
  command->add_flag("--markdown", a.markdown, "print a Markdown table instead");
  addResultsDbOption(*command, a.resultsDb,
                     "the results store to find ids in (default $KALVEX_RESULTS_DB, else "
                     "~/.local/share/kalvex/results.sqlite; on Windows %LOCALAPPDATA%\\Kalvex\\results.sqlite)");
  // Comes after the last option is added, because it changes only those the command already has.
  refuseRepeatedOptions(*command);
  // The lambda copies the shared pointer, not the arguments, so it sees the values that parsing
  // stored.
  return {command, [args] { return compareCommand(*args); }};
}

}  // namespace kalvex
