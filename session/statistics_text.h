#pragma once

// Repetition times as kalvex-bench's texts show them.
#include <cstdint>
#include <string>
#include <vector>

namespace kalvex {

// The lines --stats adds to the results: the repetitions, their summary, the rates, and a
// warning when the spread says the machine was noisy.
std::string statisticsText(const std::vector<std::uint64_t>& repetitionNs, double combinations, std::uint32_t threads);

}  // namespace kalvex
