/*
 * Reduces repetition times to a Summary, then turns that summary's median into throughput figures.
 * Sorting comes first, because the minimum, maximum and both medians are read by position.
 */
#include "results/summary.h"

#include <algorithm>
#include <cmath>

#include "results/order_statistics.h"

namespace kalvex {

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
  // Deviations from ascending values are not ascending themselves: 1, 2, 9 give 1, 0, 7.
  std::sort(deviations.begin(), deviations.end());
  s.mad = medianOfSorted(deviations);
  s.robustCv = s.median > 0 ? 1.4826 * s.mad / s.median : 0;
  s.maxOverMin = s.min > 0 ? s.max / s.min : 1;
  // The ratio test catches what the robust spread misses: 100, 100, 130 has mad 0 but a ratio of
  // 1.3.
  s.noisy = (s.count >= 3 && s.robustCv > kNoisyRobustCv) || s.maxOverMin > kNoisyMaxOverMin;
  return s;
}

Rates ratesOf(const Summary& s, double combinations, std::uint32_t threads) {
  Rates rates;
  if (s.count == 0) return rates;
  if (s.median > 0) rates.combinationsPerSecond = combinations / (s.median / 1e9);
  // 2e9 ns on 4 threads for 8e9 combinations gives 1 ns.
  if (combinations > 0) rates.nsPerCombinationPerThread = s.median * threads / combinations;
  return rates;
}

}  // namespace kalvex
