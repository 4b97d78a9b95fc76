/*
 * Formats counts and durations for people to read, choosing separators and units by size.
 */
#include "text/number_text.h"

#include <cmath>

namespace kalvex {

std::string groupThousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 1000, before index 1, with 3 left.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::string formatDuration(double ns) {
  const double magnitude = std::fabs(ns);
  // The magnitude picks the unit, so negative durations scale alike.
  if (magnitude >= 1e9) return formatNumber("%.4g s", ns / 1e9);
  if (magnitude >= 1e6) return formatNumber("%.4g ms", ns / 1e6);
  if (magnitude >= 1e3) return formatNumber("%.4g µs", ns / 1e3);
  return formatNumber("%.4g ns", ns);
}

}  // namespace kalvex
