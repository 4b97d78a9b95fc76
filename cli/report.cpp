/*
 * Formats a run's figures and its build details, as JSON members for a document and as plain text
 * for people. writeStatistics and statisticsText both take their rates from ratesOf, so the two
 * forms agree; the first is given a finished Summary, the second computes one from the repetition
 * times. buildInfo gathers what versionText prints, in the struct that writeBuild writes. The JSON
 * functions add one member each to an object the caller has opened.
 */
#include "cli/report.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "bigint/big_integer.h"

namespace kalvex {

namespace {

// Clang defines __GNUC__ as well, so it has to be tested first.
std::string compilerName() {
#if defined(__clang__)
  return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GCC ") + __VERSION__;
#else
  return "unknown";
#endif
}

// The format must take exactly one double; longer output is cut at 63 characters.
std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

BuildInfo buildInfo() {
  BuildInfo build;
  // The KALVEX_ macros have to be defined when this source is compiled.
  build.kalvexVersion = KALVEX_VERSION;
  build.compiler = compilerName();
#if defined(__MINGW64__)
  build.compiler += " (mingw-w64)";
#endif
  build.buildType = KALVEX_BUILD_TYPE;
  build.flags = KALVEX_CXX_FLAGS;
  build.gmpVersion = gmpVersion();
  return build;
}

std::string versionText() {
  const BuildInfo build = buildInfo();
  return "kalvex-bench " + build.kalvexVersion + "\nbuilt with " + build.compiler + ", " + build.buildType + " (" +
         build.flags + "), GMP " + build.gmpVersion + "\n";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  // The Z is literal text in the format; it is true only because the time was broken down as UTC,
  // not as local time.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void writeMachine(JsonWriter& json, const MachineInfo& m) {
  json.key("machine").beginObject();
  json.field("cpuModel", m.cpuModel)
      .field("logicalProcessors", m.logicalProcessors)
      .field("physicalCores", m.physicalCores)
      .field("threadsPerCore", m.threadsPerCore)
      .field("usableProcessors", m.usableProcessors)
      .field("memoryBytes", m.memoryBytes)
      .field("os", m.os)
      .field("kernel", m.kernel);
  json.endObject();
}

void writeBuild(JsonWriter& json, const BuildInfo& b) {
  json.key("build").beginObject();
  json.field("kalvexVersion", b.kalvexVersion)
      .field("compiler", b.compiler)
      .field("buildType", b.buildType)
      .field("flags", b.flags)
      .field("gmpVersion", b.gmpVersion);
  json.endObject();
}

// With 6e9 combinations, a median of 2e9 ns and 4 threads, the rates are 3e9 per second and 2e9 *
// 4 / 6e9 = 1.33 ns per combination per thread. A rate that would divide by 0 keeps the value
// Rates starts with, as both do when no repetition finished.
Rates ratesOf(const Summary& s, double combinations, std::uint32_t threads) {
  Rates rates;
  if (s.count == 0) return rates;
  if (s.median > 0) rates.combinationsPerSecond = combinations / (s.median / 1e9);
  if (combinations > 0) rates.nsPerCombinationPerThread = s.median * threads / combinations;
  return rates;
}

void writeStatistics(JsonWriter& json, const Summary& s, double combinations, std::uint32_t threads) {
  const Rates rates = ratesOf(s, combinations, threads);
  json.key("statistics").beginObject();
  json.field("count", static_cast<std::uint64_t>(s.count))
      .field("minNs", s.min)
      .field("medianNs", s.median)
      .field("meanNs", s.mean)
      .field("stddevNs", s.stddev)
      .field("maxNs", s.max)
      .field("madNs", s.mad)
      .field("robustCv", s.robustCv)
      .field("maxOverMin", s.maxOverMin)
      .field("noisy", s.noisy)
      .field("combinationsPerSecond", rates.combinationsPerSecond)
      .field("nsPerCombinationPerThread", rates.nsPerCombinationPerThread);
  json.endObject();
}

// The unit is chosen before rounding, so 999999 ns prints as "1000 µs" and not as "1 ms". It is
// chosen by magnitude, so a negative duration gets the same unit as a positive one.
std::string formatDuration(double ns) {
  const double magnitude = std::fabs(ns);
  if (magnitude >= 1e9) return number("%.4g s", ns / 1e9);
  if (magnitude >= 1e6) return number("%.4g ms", ns / 1e6);
  if (magnitude >= 1e3) return number("%.4g µs", ns / 1e3);
  return number("%.4g ns", ns);
}

std::string statisticsText(const std::vector<std::uint64_t>& repetitionNs, double combinations,
                           std::uint32_t threads) {
  const Summary s = summarize(repetitionNs);
  std::string text = "Repetitions:";
  for (std::size_t i = 0; i < repetitionNs.size(); ++i) {
    text += (i == 0 ? " " : ", ") + formatDuration(static_cast<double>(repetitionNs[i]));
  }
  text += "\n";
  // Without repetitions there are no figures to show, so the text ends here, after the empty list.
  if (s.count == 0) return text + "No repetition finished.\n";
  text += "Min " + formatDuration(s.min) + ", median " + formatDuration(s.median) + ", mean " +
          formatDuration(s.mean) + " ± " + formatDuration(s.stddev) + ", max " + formatDuration(s.max) + "\n";
  const Rates rates = ratesOf(s, combinations, threads);
  text += "Rate: " + number("%.4g", rates.combinationsPerSecond) + " combinations per second, " +
          number("%.4g", rates.nsPerCombinationPerThread) + " ns per combination per thread (median repetition)\n";
  // maxOverMin is a ratio and robustCv a fraction: 1.25 prints as 25% and 0.031 as 3.1%.
  if (s.noisy) {
    text += "Warning: the repetitions vary by " + number("%.0f", (s.maxOverMin - 1) * 100) +
            "% from fastest to slowest (robust spread " + number("%.1f", s.robustCv * 100) +
            "%): the machine was busy. Trust the median, and repeat with more repetitions (-k) or on a quieter machine.\n";
  }
  return text;
}

}  // namespace kalvex
