#pragma once

// What each worker of a run did, as kalvex-bench reports it: the JSON members "workers",
// "straggler" and "counters", and the lines --stats adds about them and about steal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/worker_account.h"
#include "results/json_writer.h"

namespace kalvex {

// The worker that ended last, over the repetitions together (its end from each repetition's
// start, summed), against the median worker.
struct Straggler {
  std::size_t index = 0;         // from 1, as the messages count workers
  double overMedian = 1;         // its wall time over the median worker's
  std::optional<double> cpuShare;  // its processor time over its wall time
};
std::optional<Straggler> stragglerOf(const std::vector<WorkerResult>& workers);

// "workers" (one entry a worker) and "straggler" (null without workers).
void writeWorkers(JsonWriter& json, const std::vector<WorkerResult>& workers);

// "counters": null unless counted; else per combination over the timed repetitions, the
// processor's null with the reason where it has none, and the totals.
void writeCounters(JsonWriter& json, const std::vector<WorkerResult>& workers, bool counted);

// "repetitionsStealFraction": one a repetition, null where the system did not tell.
void writeStealFractions(JsonWriter& json, const std::vector<std::optional<double>>& fractions);
// "repetitionsCpuNs": each repetition's processor time, summed over its workers' threads (null
// where a thread's time is not known), beside repetitionsNs.
void writeProcessorTimes(JsonWriter& json, const std::vector<std::optional<std::uint64_t>>& cpuNs);

// The lines --stats adds: the slowest worker against the median, the lowest processor share
// and whose, the steal; and the counters per combination when counted. Empty for no workers.
std::string workersText(const std::vector<WorkerResult>& workers, const std::vector<std::optional<double>>& steal,
                        bool counted);

}  // namespace kalvex
