#pragma once

// The summary of a set of repetition times, and what it says about the machine's noise.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvex {

struct Summary {
  std::size_t count = 0;
  double min = 0, median = 0, mean = 0, stddev = 0, max = 0;  // stddev: the sample's (n - 1), 0 for one value
  double mad = 0;          // median absolute deviation from the median
  double robustCv = 0;     // 1.4826 · mad / median: the spread of a normal sample, immune to outliers
  double maxOverMin = 1;   // 1 when min is 0
  bool noisy = false;      // see summarize()
};

// Statistics over the values (nanoseconds, or any unit). The run counts as noisy when the
// robust coefficient of variation exceeds kNoisyRobustCv with 3 or more values, or when two
// values differ by more than kNoisyMaxOverMin. An empty list gives count 0 and zeros.
inline constexpr double kNoisyRobustCv = 0.05;
inline constexpr double kNoisyMaxOverMin = 1.25;
Summary summarize(const std::vector<std::uint64_t>& values);

// Figures of a set of repetitions, each walking `combinations` combinations on `threads`
// threads, from their median time.
struct Rates {
  double combinationsPerSecond = 0;
  double nsPerCombinationPerThread = 0;
};
Rates ratesOf(const Summary& summary, double combinations, std::uint32_t threads);

}  // namespace kalvex
