/*
 * Reduces repetition times in nanoseconds to a summary, derives rates from it, and presents both
 * as JSON members or as lines of text. Both outputs start from a Summary and pass it to ratesOf,
 * which works from the median, so that a single slow repetition hardly moves the rates. A count of
 * zero is handled apart, because there is then no figure to show.
 */
#include "cli/statistics.h"

#include <algorithm>
#include <cmath>

#include "engine/number_text.h"

namespace kalvex {

namespace {

// The values must be sorted and there must be at least one, since an empty list would be indexed
// out of bounds. For 1, 3, 7, 9 the result is (3 + 7) / 2 = 5.
double medianOfSorted(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

}  // namespace

Summary summarize(const std::vector<std::uint64_t>& values) {
  Summary s;
  s.count = values.size();
  // Without values only the count is set and the other members keep their defaults; the medians
  // and the mean below need at least one value.
  if (values.empty()) return s;
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  s.min = sorted.front();
  s.max = sorted.back();
  s.median = medianOfSorted(sorted);
  double sum = 0;
  for (double v : sorted) sum += v;
  s.mean = sum / static_cast<double>(s.count);
  // The sample standard deviation divides by count - 1, so a single value has none. For 2, 4, 6
  // the squares sum to 8, 8 / 2 = 4, and the result is 2.
  if (s.count > 1) {
    double squares = 0;
    for (double v : sorted) squares += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(s.count - 1));
  }
  std::vector<double> deviations;
  deviations.reserve(sorted.size());
  for (double v : sorted) deviations.push_back(std::fabs(v - s.median));
  // Distances from the median are not in order even though the values are: 10, 11, 19 give 1, 0,
  // 8, which must be sorted before their median, 1, can be taken.
  std::sort(deviations.begin(), deviations.end());
  s.mad = medianOfSorted(deviations);
  // The factor 1.4826 scales the median absolute deviation to the standard deviation of normally
  // distributed values. A median of 100 with a deviation of 2 gives about 0.03; a zero median
  // gives 0 instead of a division by zero.
  s.robustCv = s.median > 0 ? 1.4826 * s.mad / s.median : 0;
  // A fastest time of zero counts as no spread, which avoids dividing by it.
  s.maxOverMin = s.min > 0 ? s.max / s.min : 1;
  // The robust spread is used only from three repetitions on. With two, the ratio of slowest to
  // fastest decides alone.
  s.noisy = (s.count >= 3 && s.robustCv > kNoisyRobustCv) || s.maxOverMin > kNoisyMaxOverMin;
  return s;
}

// A zero median or zero combinations leaves the rate concerned at its default. With 1,000,000
// combinations, a median of 2,000,000 ns and 4 threads, the rates are 500,000,000 per second and 8
// ns per combination per thread.
Rates ratesOf(const Summary& s, double combinations, std::uint32_t threads) {
  Rates rates;
  if (s.count == 0) return rates;
  if (s.median > 0) rates.combinationsPerSecond = combinations / (s.median / 1e9);
  if (combinations > 0) rates.nsPerCombinationPerThread = s.median * threads / combinations;
  return rates;
}

void writeStatistics(JsonWriter& json, const Summary& s, double combinations, std::uint32_t threads) {
  if (s.count == 0) {  // nothing measured: no figure to give
    json.key("statistics").null();
    return;
  }
  const Rates rates = ratesOf(s, combinations, threads);
  json.key("statistics").beginObject();
  json.field("count", static_cast<std::uint64_t>(s.count));
  json.field("minNs", s.min).field("medianNs", s.median).field("meanNs", s.mean).field("stddevNs", s.stddev);
  json.field("maxNs", s.max).field("madNs", s.mad).field("robustCv", s.robustCv).field("maxOverMin", s.maxOverMin);
  json.field("noisy", s.noisy);
  json.field("combinationsPerSecond", rates.combinationsPerSecond);
  json.field("nsPerCombinationPerThread", rates.nsPerCombinationPerThread);
  json.endObject();
}

std::string formatDuration(double ns) {
  // The unit is chosen by size before rounding, so 1,500 ns reads "1.5 µs" and 999,999 ns reads
  // "1000 µs".
  const double magnitude = std::fabs(ns);
  if (magnitude >= 1e9) return formatNumber("%.4g s", ns / 1e9);
  if (magnitude >= 1e6) return formatNumber("%.4g ms", ns / 1e6);
  if (magnitude >= 1e3) return formatNumber("%.4g µs", ns / 1e3);
  return formatNumber("%.4g ns", ns);
}

std::string statisticsText(const std::vector<std::uint64_t>& repetitionNs, double combinations,
                           std::uint32_t threads) {
  const Summary s = summarize(repetitionNs);
  std::string text = "Repetitions:";
  for (std::size_t i = 0; i < repetitionNs.size(); ++i) {
    text += (i == 0 ? " " : ", ") + formatDuration(static_cast<double>(repetitionNs[i]));
  }
  text += "\n";
  if (s.count == 0) return text + "No repetition finished.\n";
  text += "Min " + formatDuration(s.min) + ", median " + formatDuration(s.median) + ", mean " +
          formatDuration(s.mean) + " ± " + formatDuration(s.stddev) + ", max " + formatDuration(s.max) + "\n";
  const Rates rates = ratesOf(s, combinations, threads);
  text += "Rate: " + formatNumber("%.4g", rates.combinationsPerSecond) + " combinations per second, " +
          formatNumber("%.4g", rates.nsPerCombinationPerThread) + " ns per combination per thread (median repetition)\n";
  if (s.noisy) {
    text += "Warning: the repetitions vary by " + formatNumber("%.0f", (s.maxOverMin - 1) * 100) +
            "% from fastest to slowest (robust spread " + formatNumber("%.1f", s.robustCv * 100) +
            "%): the machine was busy. Trust the median, and repeat with more repetitions (-k) or on a quieter machine.\n";
  }
  return text;
}

}  // namespace kalvex
