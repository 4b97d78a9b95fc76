/*
 * Writes one summary and the rates derived from its median as a single JSON member.
 */
#include "results/summary_json.h"

namespace kalvex {

void writeStatistics(JsonWriter& json, const Summary& s, double combinations, std::uint32_t threads) {
  if (s.count == 0) {  // nothing measured: no figure to give
    // The key is written even without values, so a reader finds null rather than a missing member.
    json.key("statistics").null();
    return;
  }
  // The times must be in nanoseconds: ratesOf divides the median by 1e9 to get seconds.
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

}  // namespace kalvex
