#pragma once

// A summary of repetition times as the documents carry it.
#include <cstdint>

#include "results/json_writer.h"
#include "results/summary.h"

namespace kalvex {

// The member "statistics" of a summary in nanoseconds, with its rates; null for no values.
void writeStatistics(JsonWriter& json, const Summary& summary, double combinations, std::uint32_t threads);

}  // namespace kalvex
