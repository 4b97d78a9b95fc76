#include "cli/compare_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <tuple>

#include "cli/json.h"
#include "cli/output.h"
#include "cli/results_command.h"
#include "cli/statistics.h"
#include "cli/text_table.h"
#include "engine/number_text.h"

namespace kalvex {

namespace {

std::vector<double> asDoubles(const std::vector<std::uint64_t>& times) { return {times.begin(), times.end()}; }

// The fields configurations are paired by.
enum Field { kernelField, scheduleField, threadsField, processesField, fieldCount };
const char* const kFieldNames[fieldCount] = {"kernel", "schedule", "threads", "processes"};

std::string fieldOf(const Configuration& c, int field) {
  switch (field) {
    case kernelField: return c.kernel;
    case scheduleField: return c.schedule;
    case threadsField: return std::to_string(c.threads);
    case processesField: return std::to_string(c.processes);
  }
  return "";
}

std::vector<std::string> valuesOf(const std::vector<Configuration>& cs, int field) {
  std::vector<std::string> values;
  for (const Configuration& c : cs) {
    const std::string v = fieldOf(c, field);
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  return values;
}

std::vector<Configuration> measured(const ResultDocument& doc) {
  std::vector<Configuration> cs;
  for (const Configuration& c : doc.configurations) {
    if (!c.repetitionsNs.empty()) cs.push_back(c);
  }
  return cs;
}

std::string workloadText(const ResultDocument& d) {
  return "C(" + std::to_string(d.n) + ", " + std::to_string(d.r) + ")";
}

std::string ratioText(const Interval& r) {
  return formatNumber("%.3f", r.value) + " [" + formatNumber("%.3f", r.low) + ", " + formatNumber("%.3f", r.high) + "]";
}

std::string pairName(const PairResult& p, bool withMode) { return p.fresh.name(withMode); }

std::string sideText(const Side& s) {
  const ResultDocument& d = s.document;
  std::string text = s.source + ": " + d.kind + " of " + workloadText(d);
  if (!d.startTime.empty()) text += ", " + startMinute(d.startTime) + " UTC";
  if (!d.machine.empty()) text += ", " + d.machine;
  return text;
}

// Reads BASE or NEW: a store id, or a file of JSON. Raises UsageError naming it.
Side readSide(const std::string& which, const std::string& arg, const std::string& resultsDb) {
  Side side;
  auto fault = [&](const std::string& why) { return UsageError{which + " " + quotePath(arg) + ": " + why}; };
  if (const auto id = parseResultId(arg)) {
    ResultsStore store = openStoreOrRefuse(resultsDb);
    const std::optional<std::string> text = store.document(*id);
    if (!text) throw fault("there is no result #" + std::to_string(*id) + " in " + store.path() + " (see kalvex-bench results list)");
    side.source = "#" + std::to_string(*id);
    side.id = id;
    try {
      side.document = readResultDocument(*text);
    } catch (const DocumentFault& e) {
      throw fault(e.text);
    }
    return side;
  }
  std::ifstream in(arg, std::ios::binary);
  if (!in) throw fault("there is no such file, or it cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw fault("it cannot be read");
  side.source = arg;
  try {
    side.document = readResultDocument(text.str());
  } catch (const DocumentFault& e) {
    throw fault(e.text);
  }
  return side;
}

struct CompareArgs {
  std::string base, fresh, alpha = "0.05", threshold = "2", failIfSlower, resultsDb;
  bool json = false, markdown = false;
  const CLI::Option* failOption = nullptr;
};

void writeSideJson(JsonWriter& json, const Side& s) {
  const ResultDocument& d = s.document;
  json.beginObject().field("source", s.source).key("id");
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

void writeMeasurementJson(JsonWriter& json, const Configuration& c) {
  const Summary s = summarize(c.repetitionsNs);
  json.beginObject().field("kernel", c.kernel).field("schedule", c.schedule).field("threads", c.threads);
  json.field("processes", c.processes).field("count", static_cast<std::uint64_t>(s.count));
  json.field("medianNs", s.median).field("minNs", s.min).field("maxNs", s.max);
  json.endObject();
}

std::string comparisonJson(const Side& base, const Side& fresh, const Comparison& c, const CompareOptions& o) {
  JsonWriter json;
  json.beginObject().field("schema", "kalvex-bench.compare").field("schemaVersion", std::uint32_t{1});
  json.key("base");
  writeSideJson(json, base);
  json.key("new");
  writeSideJson(json, fresh);
  json.key("differences").beginArray();
  for (const Difference& d : c.differences) {
    json.beginObject().field("field", d.field).field("base", d.base).field("new", d.fresh).endObject();
  }
  json.endArray();
  json.field("alpha", o.alpha).field("threshold", o.threshold);
  json.field("resamples", static_cast<std::uint64_t>(kBootstrapResamples));
  json.key("pairs").beginArray();
  for (const PairResult& p : c.pairs) {
    json.beginObject().field("kernel", p.fresh.kernel).field("schedule", p.fresh.schedule);
    json.field("threads", p.fresh.threads).field("processes", p.fresh.processes);
    json.key("base");
    writeMeasurementJson(json, p.base);
    json.key("new");
    writeMeasurementJson(json, p.fresh);
    json.field("ratio", p.ratio.value).field("ratioLow", p.ratio.low).field("ratioHigh", p.ratio.high);
    json.field("pValue", p.test.pValue).field("pMethod", p.test.exact ? "exact" : "normal");
    json.field("verdict", verdictName(p.verdict));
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
  json.key("warnings").beginArray();
  for (const std::string& w : c.warnings) json.value(w);
  json.endArray();
  json.endObject();
  return json.text() + "\n";
}

std::string differencesText(const Comparison& c) {
  if (c.differences.empty()) return "Same machine, processors and build.\n";
  std::string text = "Differs:";
  for (std::size_t i = 0; i < c.differences.size(); ++i) {
    const Difference& d = c.differences[i];
    text += (i == 0 ? " " : "; ") + d.field + " " + d.base + " → " + d.fresh;
  }
  text += ".\n";
  return text;
}

std::string measurementCell(const Configuration& c) {
  const Summary s = summarize(c.repetitionsNs);
  return formatDuration(s.median);
}

std::string spreadCell(const Configuration& c) {
  const Summary s = summarize(c.repetitionsNs);
  return formatDuration(s.min) + " – " + formatDuration(s.max);
}

std::string comparisonText(const Side& base, const Side& fresh, const Comparison& c) {
  std::string text = "Base " + sideText(base) + "\nNew  " + sideText(fresh) + "\n" + differencesText(c);
  if (!c.pairs.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const PairResult& p : c.pairs) {
      rows.push_back({pairName(p, c.namesModes), measurementCell(p.base), spreadCell(p.base),
                      std::to_string(p.base.repetitionsNs.size()), measurementCell(p.fresh), spreadCell(p.fresh),
                      std::to_string(p.fresh.repetitionsNs.size()), ratioText(p.ratio), pValueFigure(p.test.pValue),
                      verdictName(p.verdict)});
    }
    text += "\n" + tableText({"configuration", "base median", "min – max", "reps", "new median", "min – max", "reps",
                              "new ÷ base [95%]", "p", "verdict"},
                             rows, {true, false, false, false, false, false, false, false, false, true});
    text += "\n";
    for (const PairResult& p : c.pairs) {
      text += pairName(p, c.namesModes) + ": " + changeText(p.ratio, p.test.pValue, p.verdict) + "\n";
    }
  }
  if (c.geometricMean && c.pairs.size() > 1) {
    text += "Geometric mean of the " + std::to_string(c.pairs.size()) + " ratios: " + ratioText(*c.geometricMean) + "\n";
  }
  for (const auto& [side, config] : c.unmatched) {
    text += "Unmatched: " + config.name(true) + " only in " + (side == "base" ? base.source : fresh.source) + "\n";
  }
  for (const std::string& w : c.warnings) text += "Warning: " + w + "\n";
  return text;
}

std::string comparisonMarkdown(const Side& base, const Side& fresh, const Comparison& c) {
  std::string text = "Base: " + sideText(base) + "  \nNew: " + sideText(fresh) + "  \n" + differencesText(c) + "\n";
  text += "| Configuration | Base median | Base min – max | Base reps | New median | New min – max | New reps | "
          "New ÷ base | 95% interval | p | Verdict |\n";
  text += "|:---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:---|\n";
  for (const PairResult& p : c.pairs) {
    text += "| " + pairName(p, c.namesModes) + " | " + measurementCell(p.base) + " | " + spreadCell(p.base) + " | " +
            std::to_string(p.base.repetitionsNs.size()) + " | " + measurementCell(p.fresh) + " | " + spreadCell(p.fresh) +
            " | " + std::to_string(p.fresh.repetitionsNs.size()) + " | " + formatNumber("%.3f", p.ratio.value) + " | " +
            formatNumber("%.3f", p.ratio.low) + " – " + formatNumber("%.3f", p.ratio.high) + " | " +
            pValueFigure(p.test.pValue) + " | " + verdictName(p.verdict) + " |\n";
  }
  if (c.geometricMean && c.pairs.size() > 1) {
    text += "\nGeometric mean of the ratios: " + ratioText(*c.geometricMean) + "\n";
  }
  for (const auto& [side, config] : c.unmatched) {
    text += "\nUnmatched: " + config.name(true) + " only in " + (side == "base" ? base.source : fresh.source) + "\n";
  }
  for (const std::string& w : c.warnings) text += "\n**Warning:** " + w + "\n";
  return text;
}

int compareCommand(const CompareArgs& a) {
  if (a.json && a.markdown) throw UsageError{"give at most one of --json and --markdown"};
  CompareOptions options;
  options.alpha = parseDecimal("--alpha", a.alpha, 0, 1, true);
  options.threshold = parseDecimal("--threshold", a.threshold, 0, 100) / 100;
  std::optional<double> failAbove;
  if (a.failOption->count() != 0) failAbove = parseDecimal("--fail-if-slower", a.failIfSlower, 0, 1000) / 100;
  const Side base = readSide("BASE", a.base, a.resultsDb);
  const Side fresh = readSide("NEW", a.fresh, a.resultsDb);
  const Comparison c = compareSides(base, fresh, options);
  const std::string text = a.json       ? comparisonJson(base, fresh, c, options)
                           : a.markdown ? comparisonMarkdown(base, fresh, c)
                                        : comparisonText(base, fresh, c);
  std::cout << text;
  flushOutput("the comparison");
  if (failAbove) {
    for (const PairResult& p : c.pairs) {
      if (p.verdict == Verdict::slower && p.ratio.value - 1 > *failAbove) return 1;
    }
  }
  return 0;
}

}  // namespace

PairResult comparePair(const Configuration& base, const Configuration& fresh, const CompareOptions& options) {
  PairResult p;
  p.base = base;
  p.fresh = fresh;
  const std::vector<double> b = asDoubles(base.repetitionsNs), f = asDoubles(fresh.repetitionsNs);
  p.sample = bootstrapRatio(b, f);
  p.ratio = intervalOf(p.sample);
  p.test = mannWhitneyU(b, f);
  p.verdict = verdictOf(p.ratio.value, p.test.pValue, options.alpha, options.threshold);
  return p;
}

Comparison compareSides(const Side& base, const Side& fresh, const CompareOptions& options) {
  const ResultDocument &b = base.document, &f = fresh.document;
  if (b.r != f.r || b.n != f.n) {
    throw UsageError{"BASE " + base.source + " is " + workloadText(b) + " and NEW " + fresh.source + " is " +
                     workloadText(f) + ": compare results of one workload"};
  }
  const std::vector<Configuration> bs = measured(b), fs = measured(f);
  for (const auto& [side, cs] : {std::pair{&base, &bs}, std::pair{&fresh, &fs}}) {
    if (cs->empty()) {
      throw UsageError{side->source + " has no repetition times (an older kalvex-bench wrote it without them, or it was "
                                      "interrupted before any), so there is nothing to compare"};
    }
  }
  Comparison c;
  auto differ = [&](const std::string& field, const std::string& x, const std::string& y) {
    if (x != y) c.differences.push_back({field, x.empty() ? "(not said)" : x, y.empty() ? "(not said)" : y});
  };
  differ("machine", b.machine, f.machine);
  differ("processors", std::to_string(b.processors), std::to_string(f.processors));
  differ("build", b.build, f.build);
  differ("pin", b.pin, f.pin);
  // Fields that are the same throughout each side but differ between them are what is being
  // compared: they are left out of the pairing.
  bool pairBy[fieldCount];
  for (int field = 0; field < fieldCount; ++field) {
    const std::vector<std::string> x = valuesOf(bs, field), y = valuesOf(fs, field);
    pairBy[field] = !(x.size() == 1 && y.size() == 1 && x[0] != y[0]);
    if (!pairBy[field]) differ(kFieldNames[field], x[0], y[0]);
  }
  differ("date", startMinute(b.startTime), startMinute(f.startTime));
  auto key = [&](const Configuration& config) {
    std::string k;
    for (int field = 0; field < fieldCount; ++field) k += (pairBy[field] ? fieldOf(config, field) : "*") + "|";
    return k;
  };
  std::vector<bool> baseUsed(bs.size(), false);
  for (const Configuration& fc : fs) {
    std::size_t i = 0;
    while (i < bs.size() && (baseUsed[i] || key(bs[i]) != key(fc))) ++i;
    if (i == bs.size()) {
      c.unmatched.emplace_back("new", fc);
      continue;
    }
    baseUsed[i] = true;
    c.pairs.push_back(comparePair(bs[i], fc, options));
  }
  for (std::size_t i = 0; i < bs.size(); ++i) {
    if (!baseUsed[i]) c.unmatched.emplace_back("base", bs[i]);
  }
  c.namesModes = pairBy[kernelField] && pairBy[scheduleField] &&
                 (valuesOf(fs, kernelField).size() > 1 || valuesOf(fs, scheduleField).size() > 1);
  std::vector<RatioSample> samples;
  for (const PairResult& p : c.pairs) {
    samples.push_back(p.sample);
    for (const auto& [which, config] : {std::pair{&base, &p.base}, std::pair{&fresh, &p.fresh}}) {
      if (config->repetitionsNs.size() < kFewRepetitions) {
        c.warnings.push_back(pairName(p, c.namesModes) + ": " + which->source + " has only " +
                             std::to_string(config->repetitionsNs.size()) + " repetition" +
                             (config->repetitionsNs.size() == 1 ? "" : "s") + "; fewer than " +
                             std::to_string(kFewRepetitions) + " can hardly show a change (use -k " +
                             std::to_string(kFewRepetitions) + " or more)");
      }
    }
  }
  c.geometricMean = geometricMeanOf(samples);
  return c;
}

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
  const std::size_t fewest = std::min(pair.base.repetitionsNs.size(), pair.fresh.repetitionsNs.size());
  if (fewest < kFewRepetitions) {
    text += "; " + std::to_string(fewest) + " repetition" + (fewest == 1 ? "" : "s") + " cannot tell (use -k " +
            std::to_string(kFewRepetitions) + " or more)";
  }
  return text;
}

Command addCompareCommand(CLI::App& app) {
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
  a.failOption = command->add_option("--fail-if-slower", a.failIfSlower,
                                     "exit 1 when a configuration is slower by more than PCT percent");
  command->add_flag("-j,--json", a.json, "print one JSON object (schema kalvex-bench.compare) instead");
  command->add_flag("--markdown", a.markdown, "print a Markdown table instead");
  command->add_option("--results-db", a.resultsDb, "the results store to find ids in (default: see README)");
  refuseRepeatedOptions(*command);
  return {command, [args] { return compareCommand(*args); }};
}

}  // namespace kalvex
