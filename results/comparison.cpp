/*
 * Judges how the times of one set of benchmark results changed against another's. compareSides
 * requires both sides to have the same workload and some times, notes the header fields that
 * differ, and decides which configuration fields identify a pair. Each match goes through
 * comparePair, which sorts the times and derives spreads, ratio, test and verdict from them. The
 * ratio sample kept in each pair then feeds the geometric mean. Input that cannot be compared ends
 * in a thrown ComparisonFault.
 */
#include "results/comparison.h"

#include <algorithm>
#include <utility>

#include "results/order_statistics.h"

namespace kalvex {

namespace {

std::vector<double> asDoubles(const std::vector<std::uint64_t>& times) { return {times.begin(), times.end()}; }

// The fields configurations are paired by.
enum Field { kernelField, scheduleField, threadsField, processesField, fieldCount };
const char* const kFieldNames[fieldCount] = {"kernel", "schedule", "threads", "processes"};

// Numbers become text so that one piece of code can compare and join all four fields.
std::string fieldOf(const Configuration& c, int field) {
  switch (field) {
    case kernelField: return c.kernel;
    case scheduleField: return c.schedule;
    case threadsField: return std::to_string(c.threads);
    case processesField: return std::to_string(c.processes);
  }
  return "";
}

// Distinct values in order of first appearance; a result of size 1 means the field is uniform
// across the side.
std::vector<std::string> valuesOf(const std::vector<Configuration>& cs, int field) {
  std::vector<std::string> values;
  for (const Configuration& c : cs) {
    const std::string v = fieldOf(c, field);
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  return values;
}

// comparePair reads the first and last sorted time, so configurations without times must be
// dropped before pairing.
std::vector<Configuration> measured(const ResultDocument& doc) {
  std::vector<Configuration> cs;
  for (const Configuration& c : doc.configurations) {
    if (!c.repetitionsNs.empty()) cs.push_back(c);
  }
  return cs;
}

}  // namespace

std::string pairName(const PairResult& p, bool withMode) { return p.fresh.name(withMode); }

PairResult comparePair(const Configuration& base, const Configuration& fresh, const CompareOptions& options) {
  PairResult p;
  p.base = base;
  p.fresh = fresh;
  // Sorted once for both the bootstrap and the test, which take their values in any order.
  std::vector<double> b = asDoubles(base.repetitionsNs), f = asDoubles(fresh.repetitionsNs);
  std::sort(b.begin(), b.end());
  std::sort(f.begin(), f.end());
  p.baseSpread = {medianOfSorted(b), b.front(), b.back()};
  p.freshSpread = {medianOfSorted(f), f.front(), f.back()};
  for (const auto& [side, times] : {std::pair{"BASE", &b}, std::pair{"NEW", &f}}) {
    if (medianOfSorted(*times) == 0) {
      throw ComparisonFault{std::string(side) + "'s median repetition at " + fresh.name(false) +
                            " is 0 ns: there is no ratio of times to take (the clock did not move?)"};
    }
  }
  p.sample = bootstrapRatio(b, f);
  p.ratio = intervalOf(p.sample);
  p.test = mannWhitneyU(b, f);
  p.verdict = verdictOf(p.ratio.value, p.test.pValue, options.alpha, options.threshold);
  // Processor times are an extra: if either side lacks them or has a zero median, cpu stays empty,
  // whereas a zero wall median throws.
  if (!base.cpuNs.empty() && !fresh.cpuNs.empty()) {
    std::vector<double> cb = asDoubles(base.cpuNs), cf = asDoubles(fresh.cpuNs);
    std::sort(cb.begin(), cb.end());
    std::sort(cf.begin(), cf.end());
    if (medianOfSorted(cb) > 0 && medianOfSorted(cf) > 0) {
      TimeJudgement cpu;
      cpu.ratio = intervalOf(bootstrapRatio(cb, cf));
      cpu.test = mannWhitneyU(cb, cf);
      cpu.verdict = verdictOf(cpu.ratio.value, cpu.test.pValue, options.alpha, options.threshold);
      p.cpu = cpu;
    }
  }
  return p;
}

Comparison compareSides(const Side& base, const Side& fresh, const CompareOptions& options) {
  const ResultDocument &b = base.document, &f = fresh.document;
  if (b.r != f.r || b.n != f.n) {
    throw ComparisonFault{"BASE " + base.source + " is " + workloadText(b) + " and NEW " + fresh.source + " is " +
                     workloadText(f) + ": compare results of one workload"};
  }
  const std::vector<Configuration> bs = measured(b), fs = measured(f);
  for (const auto& [side, cs] : {std::pair{&base, &bs}, std::pair{&fresh, &fs}}) {
    if (cs->empty()) {
      throw ComparisonFault{side->source + " has no repetition times (an older kalvex-bench wrote it without them, or it was "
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
    // If all of BASE has 4 threads and all of NEW has 8, threads is left out. If BASE has 4 and 8
    // while NEW has only 8, it stays in the pairing, and BASE's 4 ends up unmatched.
    pairBy[field] = !(x.size() == 1 && y.size() == 1 && x[0] != y[0]);
    if (!pairBy[field]) differ(kFieldNames[field], x[0], y[0]);
  }
  differ("date", startMinute(b.startTime), startMinute(f.startTime));
  auto key = [&](const Configuration& config) {
    std::string k;
    // A field left out becomes "*" on both sides and so cannot block a match. The separator keeps
    // threads 1, processes 12 ("1|12|") apart from threads 11, processes 2 ("11|2|").
    for (int field = 0; field < fieldCount; ++field) k += (pairBy[field] ? fieldOf(config, field) : "*") + "|";
    return k;
  };
  std::vector<bool> baseUsed(bs.size(), false);
  for (const Configuration& fc : fs) {
    // Takes the first unused base configuration with the same key, so duplicates pair off in
    // document order and none is used twice.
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
  // Set before the warnings below, whose pair names depend on it.
  c.namesModes = pairBy[kernelField] && pairBy[scheduleField] &&
                 (valuesOf(fs, kernelField).size() > 1 || valuesOf(fs, scheduleField).size() > 1);
  std::vector<RatioSample> samples;
  for (const PairResult& p : c.pairs) {
    samples.push_back(p.sample);
    for (const auto& [which, config] : {std::pair{&base, &p.base}, std::pair{&fresh, &p.fresh}}) {
      // Checked per side, so one pair can add two warnings.
      if (config->repetitionsNs.size() < kFewRepetitions) {
        c.warnings.push_back(
            fewRepetitionsWarning(pairName(p, c.namesModes), which->source, config->repetitionsNs.size()));
      }
    }
  }
  c.geometricMean = geometricMeanOf(samples);
  return c;
}

}  // namespace kalvex
