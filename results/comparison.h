#pragma once

// Two results side by side: their configurations paired, each pair's change in time with its
// interval and significance, what differs between the two, and what to be wary of.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/result_document.h"
#include "results/significance.h"
#include "results/warnings.h"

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

// The same judgement of the two sides' processor times (their workers' threads together).
struct TimeJudgement {
  Interval ratio;
  MannWhitney test;
  Verdict verdict = Verdict::noChange;
};

// A side's median, fastest and slowest repetition, in ns.
struct Spread {
  double median = 0, min = 0, max = 0;
};

struct PairResult {
  Configuration base, fresh;
  Spread baseSpread, freshSpread;  // of the wall times, from the sorting the statistics need anyway
  Interval ratio;
  RatioSample sample;
  MannWhitney test;
  Verdict verdict = Verdict::noChange;
  std::optional<TimeJudgement> cpu;  // where both sides have every repetition's processor time
};
// Two results that cannot be compared: why, in one line.
struct ComparisonFault {
  std::string text;
};

// The two sets of times compared. Both non-empty. Raises ComparisonFault when a side's median
// is 0 ns, which no ratio can be taken of.
PairResult comparePair(const Configuration& base, const Configuration& fresh, const CompareOptions& options);
// The pair as the texts name it: its new configuration's name, with its mode or not.
std::string pairName(const PairResult& pair, bool withMode);

// A field in which the two sides differ, as the header names it.
struct Difference {
  std::string field, base, fresh;
};

struct Comparison {
  std::vector<Difference> differences;
  std::vector<PairResult> pairs;
  std::vector<std::pair<std::string, Configuration>> unmatched;  // "base" or "new", and the configuration
  std::optional<Interval> geometricMean;
  std::vector<Warning> warnings;
  bool namesModes = false;  // pairs differ in kernel or schedule: their names say which
};
// Pairs the configurations (kernel, schedule, threads, processes), leaving out of the pairing
// a field in which each side has one value and the two differ: that is what is compared.
// Raises ComparisonFault when the two are not of the same workload or a side has no times.
Comparison compareSides(const Side& base, const Side& fresh, const CompareOptions& options);

}  // namespace kalvex
