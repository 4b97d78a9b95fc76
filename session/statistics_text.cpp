/*
 * Turns repetition times in nanoseconds into report text: one summary feeds the min-to-max line,
 * the rates and the closing warning, which is added only when that summary is flagged noisy.
 */
#include "session/statistics_text.h"

#include <cmath>

#include "results/summary.h"
#include "text/number_text.h"

namespace kalvex {

std::string statisticsText(const std::vector<std::uint64_t>& repetitionNs, double combinations,
                           std::uint32_t threads) {
  const Summary s = summarize(repetitionNs);
  std::string text = "Repetitions:";
  for (std::size_t i = 0; i < repetitionNs.size(); ++i) {
    text += (i == 0 ? " " : ", ") + formatDuration(static_cast<double>(repetitionNs[i]));
  }
  text += "\n";
  // With no repetitions the loop above adds nothing, and returning here keeps rates from being
  // derived from an empty summary.
  if (s.count == 0) return text + "No repetition finished.\n";
  text += "Min " + formatDuration(s.min) + ", median " + formatDuration(s.median) + ", mean " +
          formatDuration(s.mean) + " ± " + formatDuration(s.stddev) + ", max " + formatDuration(s.max) + "\n";
  const Rates rates = ratesOf(s, combinations, threads);
  text += "Rate: " + formatNumber("%.4g", rates.combinationsPerSecond) + " combinations per second, " +
          formatNumber("%.4g", rates.nsPerCombinationPerThread) + " ns per combination per thread (median repetition)\n";
  if (s.noisy) {
    // Ratios become percentages: a maxOverMin of 1.25 prints as 25%, a robustCv of 0.031 as 3.1%.
    text += "Warning: the repetitions vary by " + formatNumber("%.0f", (s.maxOverMin - 1) * 100) +
            "% from fastest to slowest (robust spread " + formatNumber("%.1f", s.robustCv * 100) +
            "%): the machine was busy. Trust the median, and repeat with more repetitions (-k) or on a quieter machine.\n";
  }
  return text;
}

}  // namespace kalvex
