#pragma once

// Numbers as people read them in Kalvex's messages and reports.
#include <cstdint>
#include <cstdio>
#include <string>

namespace kalvex {

// A number as a printf pattern with one floating-point conversion writes it ("%.1f GB").
inline std::string formatNumber(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The number with its thousands grouped by commas: 4294967295 -> "4,294,967,295".
std::string groupThousands(std::uint64_t value);

// A duration in nanoseconds as people read it, with 4 significant digits: "812.3 ms".
std::string formatDuration(double ns);

}  // namespace kalvex
