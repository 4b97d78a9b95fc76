/*
 * Turns the repetition times measured at each thread count into a table of medians and ratios,
 * then writes that table as terminal text, CSV, Markdown or JSON. sweepThreadCounts makes sure the
 * list holds 1, because sweepTable divides each mode's 1-thread median by the medians of the other
 * counts. The four writers take the finished rows and compute no ratio of their own. A ratio
 * without a base travels as NaN, which text and Markdown show as a dash and CSV as an empty cell.
 * sweepJson also reads the points behind the rows and pairs the two by index, so both must keep
 * the same order.
 */
#include "cli/sweep_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cli/text_table.h"
#include "results/order_statistics.h"
#include "results/significance.h"
#include "results/summary_json.h"
#include "session/account/build_info.h"
#include "session/account/environment.h"
#include "session/account/worker_report.h"
#include "text/number_text.h"

namespace kalvex {

namespace {

// NaN passes through division and multiplication, so an efficiency or a percentage made from an
// unknown speed-up stays unknown without a test of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A figure of the table, "-" where its base was not measured.
std::string format(const char* pattern, double value) { return std::isnan(value) ? "-" : formatNumber(pattern, value); }

// CSV numbers: full precision, empty when unknown.
std::string csvNumber(double value) { return std::isfinite(value) ? formatNumber("%.9g", value) : ""; }


}  // namespace

// The strict comparison keeps a power of two from appearing twice: 8 processors give 1, 2, 4, 8
// and 6 give 1, 2, 4, 6.
std::vector<std::uint32_t> defaultThreadCounts(std::uint32_t processors) {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t t = 1; t < processors; t *= 2) counts.push_back(t);
  // With 0 processors the loop adds nothing, and the maximum still yields the single count 1.
  counts.push_back(std::max<std::uint32_t>(processors, 1));
  return counts;
}

// The list is taken by value, so the caller's stays as it was. {8, 2, 8} becomes {1, 2, 8}, and an
// empty list becomes {1}.
std::vector<std::uint32_t> sweepThreadCounts(std::vector<std::uint32_t> counts) {
  counts.push_back(1);
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

// Gives one row per point, in the order of the points. The base is searched for among all points
// each time, so the 1-thread point of a mode may stand anywhere in the list.
std::vector<SweepRow> sweepTable(const std::vector<SweepPoint>& points, double combinations) {
  std::vector<SweepRow> rows;
  for (const SweepPoint& p : points) {
    // These stay NaN when the mode has no 1-thread point or that point has no times yet, and the
    // ratios below then become NaN too.
    double engineBase = kNaN, ceilingBase = kNaN;
    for (const SweepPoint& q : points) {
      if (q.threads != 1) continue;
      // Engine and ceiling bases are looked up separately, since a 1-thread point may have engine
      // times and no ceiling times.
      if (q.mode == p.mode && !q.engineNs.empty()) engineBase = summarize(q.engineNs).median;
      if (q.mode == p.mode && !q.ceilingNs.empty()) ceilingBase = summarize(q.ceilingNs).median;
    }
    SweepRow row;
    row.threads = p.threads;
    row.mode = p.mode;
    row.engine = summarize(p.engineNs);
    row.rates = ratesOf(row.engine, combinations, p.threads);
    // With a 1-thread median of 800 ns and 250 ns at 4 threads, the speed-up is 3.2 and the
    // efficiency 0.8. A zero median is excluded because dividing by it would give infinity instead
    // of an unknown.
    row.speedup = row.engine.count != 0 && row.engine.median > 0 ? engineBase / row.engine.median : kNaN;
    row.efficiency = row.speedup / p.threads;
    row.hasCeiling = !p.ceilingNs.empty();
    row.ceiling = summarize(p.ceilingNs);
    row.ceilingSpeedup = row.hasCeiling && row.ceiling.median > 0 ? ceilingBase / row.ceiling.median : kNaN;
    // The T processes' time over the engine's at the same T, both measured in the same rounds: the
    // 1-thread figures, a single thread's and the noisiest of a busy machine, do not enter it.
    row.ofCeiling = row.hasCeiling && row.engine.count != 0 && row.engine.median > 0 && row.ceiling.median > 0
                        ? row.ceiling.median / row.engine.median
                        : kNaN;
    // Repetitions without a reading are left out, not counted as zero: {none, 0.02, 0.04, 0.10}
    // has the median 0.04. When none has a reading, row.steal stays empty.
    std::vector<double> stolen;
    for (const std::optional<double>& f : p.stealFractions) {
      if (f) stolen.push_back(*f);
    }
    if (!stolen.empty()) row.steal = medianOf(stolen);
    rows.push_back(row);
  }
  return rows;
}

// A heading and the column titles are written each time the mode differs from the previous row's,
// so the rows of one mode must be adjacent to share a block.
std::string sweepTableText(const SweepSetup& setup, const std::vector<SweepRow>& rows) {
  std::string text = "C(" + std::to_string(setup.n) + ", " + std::to_string(setup.r) + ") = " + setup.total +
                     " combinations; " + std::to_string(setup.rounds) + " round" + (setup.rounds == 1 ? "" : "s") +
                     " of " + std::to_string(setup.times) + " repetition" + (setup.times == 1 ? "" : "s") +
                     " at each thread count, interleaved\n";
  // The widths here must match those used for the cells of each row further down; change them in
  // pairs or the columns drift apart.
  std::string header = padLeft("threads", 7) + padLeft("median", 11) + padLeft("min – max", 24) + padLeft("comb/s", 11) +
                       padLeft("ns/comb/thr", 12) + padLeft("speed-up", 10) + padLeft("efficiency", 11);
  if (setup.ceiling) header += padLeft("ceiling", 9) + padLeft("of ceiling", 11);
  // Steal only where a hypervisor took any.
  const bool steal = std::any_of(rows.begin(), rows.end(), [](const SweepRow& r) { return r.steal && *r.steal > 0; });
  if (steal) header += padLeft("steal", 7);
  bool noisy = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SweepRow& row = rows[i];
    // The test for the first row comes first so that rows[i - 1] is not read at i = 0.
    if (i == 0 || !(rows[i - 1].mode == row.mode)) {
      text += row.mode.kernelName() + " kernel, " + row.mode.scheduleName() + " schedule\n" + header + "\n";
    }
    // One noisy row is enough for the warning after the table. Ceiling noise counts only where the
    // row has ceiling times.
    noisy = noisy || row.engine.noisy || (row.hasCeiling && row.ceiling.noisy);
    // A row without engine times is still printed, with dashes, so the thread count does not
    // vanish from the table.
    const bool measured = row.engine.count != 0;
    text += padLeft(std::to_string(row.threads), 7) + padLeft(measured ? formatDuration(row.engine.median) : "-", 11) +
            padLeft(measured ? formatDuration(row.engine.min) + " – " + formatDuration(row.engine.max) : "-", 24) +
            padLeft(measured ? format("%.4g", row.rates.combinationsPerSecond) : "-", 11) +
            padLeft(measured ? format("%.3g", row.rates.nsPerCombinationPerThread) : "-", 12) +
            padLeft(format("%.2f×", row.speedup), 10) + padLeft(format("%.0f%%", row.efficiency * 100), 11);
    // The setup decides whether the columns exist, not the row. A row still lacking its ceiling
    // prints dashes through NaN and keeps the alignment.
    if (setup.ceiling) {
      text += padLeft(format("%.2f×", row.ceilingSpeedup), 9) + padLeft(format("%.0f%%", row.ofCeiling * 100), 11);
    }
    if (steal) text += padLeft(row.steal ? format("%.1f%%", *row.steal * 100) : "-", 7);
    text += "\n";
  }
  if (setup.ceiling) {
    text += "ceiling: T single-thread processes, in the engine's schedule, walking what its T threads walk\n"
            "(static: the T slices; dynamic: its chunks, taken from one queue they share), started together, each\n"
            "round right after the engine at T; of ceiling: their time over the engine's at T, the engine's speed\n"
            "as a share of theirs (100% means the machine, not the engine, is the limit)\n";
  }
  if (steal) text += "steal: the median repetition's share of the machine's time that the hypervisor took\n";
  if (noisy) {
    text += "Warning: the repetitions at some thread counts vary by more than 25% or have a robust spread above 5%:\n"
            "the machine was busy. Trust the medians, and add rounds (--rounds) or run on a quieter machine.\n";
  }
  return text;
}

// The ceiling columns are present even when no ceiling was measured, so the column layout is the
// same for every sweep. Speed-up, efficiency and of_ceiling are plain fractions here, not
// percentages.
std::string sweepCsv(const std::vector<SweepRow>& rows) {
  std::string text =
      "kernel,schedule,threads,mean,stddev,median,min,max,combinations_per_second,ns_per_combination_per_thread,speedup,efficiency,"
      "ceiling_median,ceiling_speedup,of_ceiling\n";
  for (const SweepRow& row : rows) {
    const bool measured = row.engine.count != 0;
    // Times are held in nanoseconds and exported in seconds: 2500000 becomes 0.0025.
    auto seconds = [&](double ns) { return measured ? csvNumber(ns / 1e9) : std::string(); };
    text += row.mode.kernelName() + "," + row.mode.scheduleName() + "," + std::to_string(row.threads) + "," +
            seconds(row.engine.mean) + "," + seconds(row.engine.stddev) + "," +
            seconds(row.engine.median) + "," + seconds(row.engine.min) + "," + seconds(row.engine.max) + "," +
            (measured ? csvNumber(row.rates.combinationsPerSecond) : "") + "," +
            (measured ? csvNumber(row.rates.nsPerCombinationPerThread) : "") + "," + csvNumber(row.speedup) + "," +
            csvNumber(row.efficiency) + "," + (row.hasCeiling ? csvNumber(row.ceiling.median / 1e9) : "") + "," +
            csvNumber(row.ceilingSpeedup) + "," + csvNumber(row.ofCeiling) + "\n";
  }
  return text;
}

std::string sweepMarkdown(const std::vector<SweepRow>& rows) {
  // No setup is passed in, so the rows themselves tell whether a ceiling was measured; one such
  // row adds the columns to all.
  const bool ceiling = std::any_of(rows.begin(), rows.end(), [](const SweepRow& r) { return r.hasCeiling; });
  std::string text = "| Kernel | Schedule | Threads | Median [ms] | Min [ms] | Max [ms] | Combinations/s | Speed-up | Efficiency |";
  std::string rule = "|:---|:---|---:|---:|---:|---:|---:|---:|---:|";
  if (ceiling) {
    text += " Ceiling | Of ceiling |";
    // The alignment rule must gain as many cells as the header, or Markdown readers do not see a
    // table.
    rule += "---:|---:|";
  }
  text += "\n" + rule + "\n";
  for (const SweepRow& row : rows) {
    const bool measured = row.engine.count != 0;
    auto ms = [&](double ns) { return measured ? format("%.3f", ns / 1e6) : std::string("-"); };
    text += "| " + row.mode.kernelName() + " | " + row.mode.scheduleName() + " | " + std::to_string(row.threads) +
            " | " + ms(row.engine.median) + " | " + ms(row.engine.min) + " | " +
            ms(row.engine.max) + " | " + (measured ? format("%.4g", row.rates.combinationsPerSecond) : "-") + " | " +
            format("%.2f", row.speedup) + " | " + format("%.0f%%", row.efficiency * 100) + " |";
    if (ceiling) text += " " + format("%.2f", row.ceilingSpeedup) + " | " + format("%.0f%%", row.ofCeiling * 100) + " |";
    text += "\n";
  }
  return text;
}

// points[i] must be the point rows[i] was made from, so pass the same list that went into
// sweepTable, neither reordered nor shortened. The rounds asked for and the rounds completed are
// both written, so a partial sweep can be told from a whole one.
std::string sweepJson(const SweepSetup& setup, const std::string& startTime, std::uint32_t roundsCompleted,
                      bool complete, const MachineInfo& machine, const BuildInfo& build,
                      const EnvironmentInfo& environment, const std::vector<Warning>& warnings,
                      const std::vector<SweepPoint>& points, const std::vector<SweepRow>& rows, double combinations) {
  JsonWriter json;
  json.beginObject();
  json.field("schema", "kalvex-bench.sweep")
      .field("schemaVersion", std::uint32_t{4})
      .field("r", setup.r)
      .field("n", setup.n)
      .field("times", setup.times)
      .field("rounds", setup.rounds)
      .field("roundsCompleted", roundsCompleted)
      .field("complete", complete)
      .field("warmup", setup.warmup)
      .field("ceiling", setup.ceiling)
      .field("total", setup.total)
      .field("startTime", startTime);
  writeMachine(json, machine);
  writeBuild(json, build);
  json.field("pin", setup.pin);
  writeEnvironment(json, environment);
  writeWarnings(json, warnings);
  json.key("results").beginArray();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SweepRow& row = rows[i];
    json.beginObject();
    json.field("kernel", row.mode.kernelName()).field("schedule", row.mode.scheduleName()).field("threads", row.threads);
    // The total is kept as decimal text, which holds every digit, and is parsed back into a big
    // integer here.
    writeTableKernel(json, setup.n, setup.r, stringToBigInteger(setup.total), row.threads, row.mode);
    json.key("repetitionsNs").values(points[i].engineNs);
    writeStatistics(json, row.engine, combinations, row.threads);
    json.field("speedup", row.speedup).field("efficiency", row.efficiency);
    // The key is written before the branch, so each arm must supply exactly one value: an object
    // or null.
    json.key("ceiling");
    if (row.hasCeiling) {
      json.beginObject();
      json.field("schedule", row.mode.scheduleName());  // what the processes walked: the row's own
      json.key("repetitionsNs").values(points[i].ceilingNs);
      writeStatistics(json, row.ceiling, combinations, row.threads);
      json.field("speedup", row.ceilingSpeedup);
      json.endObject();
    } else {
      json.null();
    }
    json.field("ofCeiling", row.ofCeiling);
    writeStealFractions(json, points[i].stealFractions);
    writeProcessorTimes(json, points[i].cpuNs);
    writeWorkers(json, points[i].workers);
    // The workers are passed again with the setup's counters flag, separately from the worker list
    // written just before.
    writeCounters(json, points[i].workers, setup.counters);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.text() + "\n";
}

}  // namespace kalvex
