#pragma once

// A result as Google Benchmark writes its JSON (--benchmark_format=json), for the tools that
// read that: its compare.py, and dashboards that track benchmarks over commits.
#include <string>
#include <vector>

#include "results/result_document.h"

namespace kalvex {

// The document's configurations as benchmarks: one entry per repetition (real_time its wall
// time, cpu_time its workers' processor time where the document has it, else its wall time,
// marked "cpu_time_measured": false) and, of two repetitions or more, the mean, median, stddev
// and cv aggregates computed over the repetitions' values as Google Benchmark 1.7 computes
// them, the rate (the counter combinations_per_second) included. Each is named
// "C(n,r)/kernel/schedule/threads:T" (with "/processes:K" for a run across processes) so that a
// configuration keeps its name from run to run, times in ns. The context has the date, the
// host's name `hostName` (empty when unknown), the machine's description, its processors, the
// build, whether processor time was measured and whether a sweep completed. What a reader of the
// numbers must know (no processor times, an interrupted sweep) is added to `notes` as lines.
std::string gbenchJson(const ResultDocument& document, const std::string& hostName,
                       std::vector<std::string>* notes = nullptr);

// The hosts a document names (a run across processes: each host once, comma-separated); empty
// for a run or sweep, which do not record the host's name.
std::string gbenchHostName(const ResultDocument& document);

}  // namespace kalvex
