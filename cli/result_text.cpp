/*
 * Rebuilds, from a result document, the structures that the table and run text functions take, and
 * lets those functions produce the text. A sweep becomes a setup and a list of points and returns
 * early. Other kinds are treated as a single configuration and become a run request, with
 * statistics after it when repetitions exist.
 */
#include "cli/result_text.h"

#include "bigint/big_integer.h"
#include "cli/sweep_table.h"
#include "engine/run_checks.h"
#include "session/run_session.h"
#include "session/statistics_text.h"

namespace kalvex {

namespace {

using nlohmann::json;

std::uint32_t u32(const json& v) { return wholeNumberOf<std::uint32_t>(v); }

// A chunk count of 0 stands for the static schedule; other names go to parseSchedule.
WalkMode modeOf(const Configuration& c) {
  return WalkMode{parseKernel(c.kernel), c.schedule == "static" ? 0 : parseSchedule(c.schedule)};
}

}  // namespace

std::string resultText(const ResultDocument& doc) {
  const json& j = doc.json;
  // Indexing a const json neither adds nor checks a missing key, so the document must already be
  // known to hold the members read here.
  const BigInteger total = stringToBigInteger(j["total"].get<std::string>());
  const double combinations = toDouble(total);
  if (doc.kind == "sweep") {
    SweepSetup setup;
    setup.r = doc.r;
    setup.n = doc.n;
    setup.times = u32(j["times"]);
    setup.rounds = u32(j["rounds"]);
    setup.warmup = u32(j["warmup"]);
    setup.total = j["total"].get<std::string>();
    setup.ceiling = j["ceiling"].get<bool>();
    std::vector<SweepPoint> points;
    for (std::size_t i = 0; i < doc.configurations.size(); ++i) {
      const Configuration& c = doc.configurations[i];
      // "results" and doc.configurations are parallel: entry i of one describes entry i of the
      // other.
      const json& ceiling = j["results"][i]["ceiling"];
      SweepPoint point{c.threads, modeOf(c), c.repetitionsNs,
                       repetitionsOf(ceiling), {}, {}, {}};
      if (const auto steal = j["results"][i].find("repetitionsStealFraction"); steal != j["results"][i].end()) {
        for (const json& f : *steal) {
          // A null becomes an empty optional rather than being dropped, so later fractions keep
          // their positions.
          point.stealFractions.push_back(f.is_null() ? std::nullopt : std::optional<double>(f.get<double>()));
        }
      }
      points.push_back(std::move(point));
    }
    std::string text = sweepTableText(setup, sweepTable(points, combinations));
    if (!doc.complete) {
      text += "Interrupted after " + std::to_string(u32(j["roundsCompleted"])) + " of " + std::to_string(setup.rounds) +
              " rounds.\n";
    }
    return text;
  }
  // Needs at least one configuration, since front() on an empty vector is undefined.
  const Configuration& c = doc.configurations.front();
  RunRequest request;
  request.r = doc.r;
  request.n = doc.n;
  request.threads = c.threads;
  request.times = u32(j["times"]);
  request.mode = modeOf(c);
  request.durationMs = u32(j["durationMs"]);
  request.durationNs = wholeNumberOf<std::uint64_t>(j["durationNs"]);
  request.repetitionNs = c.repetitionsNs;
  const std::optional<std::uint32_t> processes =
      doc.kind == "mpi-run" ? std::optional<std::uint32_t>(c.processes) : std::nullopt;
  std::string text = resultsText(request, doc.processors, displayCount(total), processes) + "\n";
  // The rates use the threads of all processes: 2 processes of 8 threads count as 16.
  if (!c.repetitionsNs.empty()) text += "\n" + statisticsText(c.repetitionsNs, combinations, c.threads * c.processes);
  return text;
}

}  // namespace kalvex
