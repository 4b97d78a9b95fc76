/*
 * Computes medians and linearly interpolated quantiles of doubles, from sorted or unsorted input,
 * each giving NaN when there are no values.
 */
#include "results/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace kalvex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double middleOf(double lower, double upper) { return (lower + upper) / 2; }

}  // namespace

double medianOfSorted(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return kNaN;
  return n % 2 == 1 ? sorted[n / 2] : middleOf(sorted[n / 2 - 1], sorted[n / 2]);
}

double medianOf(std::vector<double> values) {
  if (values.empty()) return kNaN;
  // Only the middle is put in order: the upper middle value, and below it the largest of the rest.
  const std::size_t mid = values.size() / 2;
  // Afterwards nothing before mid exceeds values[mid], so the largest of that part is the lower
  // middle: {4, 1, 3, 2} gives upper 3, lower 2 and 2.5.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  return middleOf(*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid)), upper);
}

double quantileOfSorted(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return kNaN;
  // A fractional rank: for 10, 20, 30, 40 and q = 0.25 it is 0.75, which gives 17.5.
  const double at = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  // With q = 1, below is already the last index; the cap keeps the read inside the vector.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

}  // namespace kalvex
