#pragma once

// `kalvex-bench compare BASE NEW`: two results paired by configuration, each pair's change
// with its interval and significance, as text, Markdown or JSON. And the one line a kept run
// prints about the run before it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/comparison.h"
#include "cli/result_document.h"

namespace kalvex {

struct CompareOptions {
  double alpha = kDefaultAlpha;
  double threshold = kDefaultThreshold;
};

// One side of a comparison: a document and where it came from ("#37" or the file's name).
struct Side {
  std::string source;
  std::optional<std::int64_t> id;
  ResultDocument document;
};

struct PairResult {
  Configuration base, fresh;
  Interval ratio;
  RatioSample sample;
  MannWhitney test;
  Verdict verdict = Verdict::noChange;
};
// The two sets of times compared. Both non-empty.
PairResult comparePair(const Configuration& base, const Configuration& fresh, const CompareOptions& options);

// A field in which the two sides differ, as the header names it.
struct Difference {
  std::string field, base, fresh;
};

struct Comparison {
  std::vector<Difference> differences;
  std::vector<PairResult> pairs;
  std::vector<std::pair<std::string, Configuration>> unmatched;  // "base" or "new", and the configuration
  std::optional<Interval> geometricMean;
  std::vector<std::string> warnings;
  bool namesModes = false;  // pairs differ in kernel or schedule: their names say which
};
// Pairs the configurations (kernel, schedule, threads, processes), leaving out of the pairing
// a field in which each side has one value and the two differ: that is what is compared.
// Raises UsageError when the two are not of the same workload or a side has no times.
Comparison compareSides(const Side& base, const Side& fresh, const CompareOptions& options);

// "Since #37 (2026-12-20 14:02, same build): 3.1% faster [1.2%, 5.0%], p = 0.004"; the
// earlier result's processors are named when they differ from this one's.
std::string sinceText(const Side& earlier, const ResultDocument& now, const PairResult& pair,
                      const std::string& configurationName);

// kalvex-bench compare.
Command addCompareCommand(CLI::App& app);

}  // namespace kalvex
