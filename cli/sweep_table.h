#pragma once

// A thread sweep's arithmetic and exports: the thread counts, the table of medians and
// speed-ups, and the same table as text, CSV, Markdown and JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/walk_mode.h"
#include "engine/worker_account.h"
#include "platform/system.h"
#include "results/summary.h"
#include "results/warnings.h"
#include "session/account/build_info.h"

namespace kalvex {

// 1, 2, 4, ... below `processors`, then `processors` itself.
std::vector<std::uint32_t> defaultThreadCounts(std::uint32_t processors);
// The counts sorted, each once, with 1 added when missing (the speed-up's base).
std::vector<std::uint32_t> sweepThreadCounts(std::vector<std::uint32_t> counts);

// What was measured at one thread count: one time per repetition, over every round.
struct SweepPoint {
  std::uint32_t threads = 1;
  WalkMode mode;
  std::vector<std::uint64_t> engineNs;
  std::vector<std::uint64_t> ceilingNs;  // T single-thread processes, wall time; empty without --ceiling
  std::vector<std::optional<double>> stealFractions;  // beside engineNs, one a repetition
  std::vector<std::optional<std::uint64_t>> cpuNs;    // beside engineNs: its workers' processor time
  std::vector<WorkerResult> workers;  // every round's, added up
};

// One row of the table. Ratios are NaN where their base has not been measured.
struct SweepRow {
  std::uint32_t threads = 1;
  WalkMode mode;
  Summary engine;
  Rates rates;
  double speedup = 0;     // the 1-thread median of the same mode over this one
  double efficiency = 0;  // speedup / threads
  bool hasCeiling = false;
  Summary ceiling;
  double ceilingSpeedup = 0;  // the 1-process ceiling median of the same kernel and schedule over this one
  double ofCeiling = 0;       // the ceiling's median over the engine's, at this thread count
  std::optional<double> steal;  // the median repetition's share taken by a hypervisor
};
std::vector<SweepRow> sweepTable(const std::vector<SweepPoint>& points, double combinations);

// What a sweep was asked to do, for the headings and the exports.
struct SweepSetup {
  std::uint32_t r = 0, n = 0, times = 1, rounds = 1, warmup = 0;
  std::string total;  // C(n, r), every digit
  bool ceiling = false;
  std::string pin = "none";
  bool counters = false;
};

std::string sweepTableText(const SweepSetup& setup, const std::vector<SweepRow>& rows);
std::string sweepCsv(const std::vector<SweepRow>& rows);
std::string sweepMarkdown(const std::vector<SweepRow>& rows);
// The whole sweep: setup, machine, build, environment and warnings, every repetition, every
// worker and the table.
std::string sweepJson(const SweepSetup& setup, const std::string& startTime, std::uint32_t roundsCompleted,
                      bool complete, const MachineInfo& machine, const BuildInfo& build,
                      const EnvironmentInfo& environment, const std::vector<Warning>& warnings,
                      const std::vector<SweepPoint>& points, const std::vector<SweepRow>& rows, double combinations);

}  // namespace kalvex
