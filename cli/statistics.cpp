#include "cli/statistics.h"

#include <algorithm>
#include <cmath>

namespace kalvex {

namespace {

double medianOfSorted(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

}  // namespace

Summary summarize(const std::vector<std::uint64_t>& values) {
  Summary s;
  s.count = values.size();
  if (values.empty()) return s;
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  s.min = sorted.front();
  s.max = sorted.back();
  s.median = medianOfSorted(sorted);
  double sum = 0;
  for (double v : sorted) sum += v;
  s.mean = sum / static_cast<double>(s.count);
  if (s.count > 1) {
    double squares = 0;
    for (double v : sorted) squares += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(s.count - 1));
  }
  std::vector<double> deviations;
  deviations.reserve(sorted.size());
  for (double v : sorted) deviations.push_back(std::fabs(v - s.median));
  std::sort(deviations.begin(), deviations.end());
  s.mad = medianOfSorted(deviations);
  s.robustCv = s.median > 0 ? 1.4826 * s.mad / s.median : 0;
  s.maxOverMin = s.min > 0 ? s.max / s.min : 1;
  s.noisy = (s.count >= 3 && s.robustCv > kNoisyRobustCv) || s.maxOverMin > kNoisyMaxOverMin;
  return s;
}

}  // namespace kalvex
