#pragma once

// A result as Google Benchmark writes its JSON (--benchmark_format=json), for the tools that
// read that: its compare.py, and dashboards that track benchmarks over commits.
#include <string>

#include "results/result_document.h"

namespace kalvex {

// The document's configurations as benchmarks: one entry per repetition (real_time its wall
// time, cpu_time its workers' processor time where the document has it, else its wall time) and
// the mean, median, stddev and cv aggregates, each named "C(n,r)/kernel/schedule/threads:T"
// (with "/processes:K" for a run across processes) so that a configuration keeps its name from
// run to run, times in ns, and the rate as the counter combinations_per_second; and a context
// with the date, the machine, its processors and the build.
std::string gbenchJson(const ResultDocument& document);

}  // namespace kalvex
