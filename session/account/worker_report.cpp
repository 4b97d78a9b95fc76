/*
 * Turns the accounts that a run's workers leave into JSON members and into the text lines for
 * --stats. Both forms draw on the same helpers for the straggler and the summed counts, so they
 * agree on who was last and on what was counted. A quantity that is unknown is an empty optional
 * here, and comes out as null in the JSON and as a dash or a left-out phrase in the text.
 */
#include "session/account/worker_report.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "results/order_statistics.h"
#include "text/number_text.h"

namespace kalvex {

namespace {

// Empty when the processor time is unknown or the wall time is 0, which also keeps the division
// defined. 750 ns of processor time in 1,000 ns of wall time gives 0.75.
std::optional<double> cpuShareOf(const WorkerAccount& a) {
  if (!a.cpuNs || a.wallNs == 0) return std::nullopt;
  return static_cast<double>(*a.cpuNs) / static_cast<double>(a.wallNs);
}

// The counts of every worker together; empty when none was counted.
std::optional<EventCounts> countsOf(const std::vector<WorkerResult>& workers) {
  std::optional<EventCounts> sum;
  for (const WorkerResult& w : workers) {
    if (w.account.counts) addCounts(sum, *w.account.counts);
  }
  return sum;
}

BigInteger combinationsOf(const std::vector<WorkerResult>& workers) {
  BigInteger sum;
  for (const WorkerResult& w : workers) sum += w.account.combinations;
  return sum;
}

std::string percent(double share) { return formatNumber("%.0f%%", share * 100); }

}  // namespace

std::optional<Straggler> stragglerOf(const std::vector<WorkerResult>& workers) {
  if (workers.empty()) return std::nullopt;
  std::size_t last = 0;
  std::vector<double> walls;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    walls.push_back(static_cast<double>(workers[i].account.wallNs));
    // The strict comparison keeps the earliest worker on a tie. The choice goes by end time, not
    // by wall time, so the worker picked need not have the longest wall time and overMedian can
    // fall below 1.
    if (workers[i].account.endNs > workers[last].account.endNs) last = i;
  }
  Straggler s;
  s.index = last + 1;
  const double median = medianOf(walls);
  // Wall times of 10, 10 and 15 with the third worker last give 15 / 10 = 1.5. A median of 0 gives
  // 1 instead of a division by zero.
  s.overMedian = median > 0 ? walls[last] / median : 1;
  s.cpuShare = cpuShareOf(workers[last].account);
  return s;
}

void writeWorkers(JsonWriter& json, const std::vector<WorkerResult>& workers) {
  json.key("workers").beginArray();
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const WorkerResult& w = workers[i];
    const WorkerAccount& a = w.account;
    json.beginObject().field("index", static_cast<std::uint64_t>(i + 1));
    json.key("first");
    w.first ? json.value(bigIntegerToString(*w.first)) : json.null();
    json.key("last");
    w.last ? json.value(bigIntegerToString(*w.last)) : json.null();
    json.field("chunks", a.chunks).field("combinations", bigIntegerToString(a.combinations));
    json.field("wallNs", a.wallNs);
    json.key("cpuNs");
    json.value(a.cpuNs);
    json.key("involuntarySwitches");
    json.value(a.involuntarySwitches);
    json.key("cpus").beginArray();
    for (std::uint32_t cpu : a.cpus) json.value(cpu);
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("straggler");
  if (const std::optional<Straggler> s = stragglerOf(workers)) {
    json.beginObject().field("index", static_cast<std::uint64_t>(s->index)).field("overMedian", s->overMedian);
    json.key("cpuShare");
    json.value(s->cpuShare);
    json.endObject();
  } else {
    json.null();
  }
}

void writeCounters(JsonWriter& json, const std::vector<WorkerResult>& workers, bool counted) {
  json.key("counters");
  const std::optional<EventCounts> counts = counted ? countsOf(workers) : std::nullopt;
  if (!counts) {
    json.null();
    return;
  }
  std::string reason;
  for (const WorkerResult& w : workers) {
    // The first worker that gives a reason speaks for all of them.
    if (reason.empty()) reason = w.account.hardwareReason;
  }
  // At least 1, so that workers with no combinations do not cause a division by zero; 3,000,000
  // cycles over 1,500,000 combinations are written as 2.
  const double combinations = std::max(1.0, toDouble(combinationsOf(workers)));
  // Cycles and instructions must both be there; one alone still gets its figure below, but
  // available is false and a reason is written.
  const bool available = counts->cycles && counts->instructions;
  json.beginObject().field("available", available);
  json.key("reason");
  available ? json.null() : json.value(reason.empty() ? std::string("not counted") : reason);
  // Pointers into counts, which outlives both loops; the one table keeps the per-combination
  // members and the totals under the same names and in the same order.
  const std::pair<const char*, const std::optional<std::uint64_t>*> fields[] = {
      {"cycles", &counts->cycles},
      {"instructions", &counts->instructions},
      {"branchMisses", &counts->branchMisses},
      {"contextSwitches", &counts->contextSwitches},
      {"cpuMigrations", &counts->cpuMigrations},
      {"pageFaults", &counts->pageFaults}};
  for (const auto& [name, value] : fields) {
    json.key(name);
    *value ? json.value(static_cast<double>(**value) / combinations) : json.null();
  }
  json.key("totals").beginObject();
  for (const auto& [name, value] : fields) {
    json.key(name);
    json.value(*value);
  }
  json.endObject();
  json.endObject();
}

void writeStealFractions(JsonWriter& json, const std::vector<std::optional<double>>& fractions) {
  json.key("repetitionsStealFraction").beginArray();
  for (const std::optional<double>& f : fractions) json.value(f);
  json.endArray();
}

void writeProcessorTimes(JsonWriter& json, const std::vector<std::optional<std::uint64_t>>& cpuNs) {
  json.key("repetitionsCpuNs").beginArray();
  for (const std::optional<std::uint64_t>& ns : cpuNs) json.value(ns);
  json.endArray();
}

std::string workersText(const std::vector<WorkerResult>& workers, const std::vector<std::optional<double>>& steal,
                        bool counted) {
  const std::optional<Straggler> s = stragglerOf(workers);
  if (!s) return "";
  std::vector<double> walls;
  for (const WorkerResult& w : workers) walls.push_back(static_cast<double>(w.account.wallNs));
  // Straggler's index counts from 1, the vector from 0.
  const WorkerAccount& late = workers[s->index - 1].account;
  std::string text = "Last to end:        worker " + std::to_string(s->index) + " of " + std::to_string(workers.size()) +
                     ", " + formatNumber("%.2f", s->overMedian) + " x the median worker's time (" +
                     formatDuration(static_cast<double>(late.wallNs)) + " against " + formatDuration(medianOf(walls)) +
                     ", every repetition's together)" + (s->cpuShare ? ", " + percent(*s->cpuShare) + " of it on a processor" : "") + "\n";
  // workers.size() stands for none found yet. The test for it comes first in the condition below,
  // so workers[lowest] is read only once a worker with a known share has been chosen, and its
  // share is then never empty.
  std::size_t lowest = workers.size();
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const std::optional<double> share = cpuShareOf(workers[i].account);
    if (share && (lowest == workers.size() || *share < *cpuShareOf(workers[lowest].account))) lowest = i;
  }
  if (lowest != workers.size()) {
    const WorkerAccount& a = workers[lowest].account;
    text += "Lowest CPU share:   worker " + std::to_string(lowest + 1) + ", " + percent(*cpuShareOf(a)) +
            " of its time on a processor";
    if (a.involuntarySwitches) text += ", " + groupThousands(*a.involuntarySwitches) + " involuntary switches";
    if (!a.cpus.empty()) {
      text += a.cpus.size() == 1 ? ", on processor " : ", on processors ";
      // Names the first eight processors at most; nine or more end in dots.
      for (std::size_t i = 0; i < a.cpus.size() && i < 8; ++i) text += (i == 0 ? "" : " ") + std::to_string(a.cpus[i]);
      if (a.cpus.size() > 8) text += " ...";
    }
    text += "\n";
  }
  // Repetitions without a known steal are left out, not taken as 0, which would pull the median
  // down. With none known the line is dropped, so max_element is not dereferenced on an empty
  // range.
  std::vector<double> stolen;
  for (const std::optional<double>& f : steal) {
    if (f) stolen.push_back(*f);
  }
  if (!stolen.empty()) {
    text += "Steal:              " + formatNumber("%.1f%%", medianOf(stolen) * 100) + " median, " +
            formatNumber("%.1f%%", *std::max_element(stolen.begin(), stolen.end()) * 100) +
            " at most, of the machine's time\n";
  }
  if (counted) {
    if (const std::optional<EventCounts> c = countsOf(workers)) {
      const double combinations =
          std::max(1.0, toDouble(combinationsOf(workers)));
      auto per = [&](const std::optional<std::uint64_t>& v) {
        return v ? formatNumber("%.4g", static_cast<double>(*v) / combinations) : std::string("-");
      };
      text += "Per combination:    " + per(c->cycles) + " cycles, " + per(c->instructions) + " instructions, " +
              per(c->branchMisses) + " branch misses";
      // The reason is given once, from the first worker that has one, and only when the cycles are
      // missing.
      if (!c->cycles) {
        for (const WorkerResult& w : workers) {
          if (!w.account.hardwareReason.empty()) {
            text += " (" + w.account.hardwareReason + ")";
            break;
          }
        }
      }
      auto total = [](const std::optional<std::uint64_t>& v) { return v ? groupThousands(*v) : std::string("-"); };
      text += "\nIn all:             " + total(c->contextSwitches) + " context switches, " + total(c->cpuMigrations) +
              " migrations, " + total(c->pageFaults) + " page faults\n";
    }
  }
  return text;
}

}  // namespace kalvex
