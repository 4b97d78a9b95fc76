/*
 * Turns the text of the input fields into run parameters, refuses runs that are too large, and
 * words the outcome for people. Field texts go through one tolerant number reader, and the first
 * failing check ends the sequence with a message. The size checks work from estimates: memory by
 * arithmetic that sticks at the largest 64-bit value instead of wrapping, the count's length by
 * logarithms. They subtract r from n unsigned, so r must already be known not to exceed n. The
 * parameters are held as unsigned words but carry signed readings, which the results text turns
 * back.
 */
#include "engine/run_checks.h"

#include <cmath>
#include <limits>

#include "combinatorics/combination_count.h"
#include "combinatorics/log_gamma.h"
#include "platform/platform.h"
#include "text/number_text.h"

namespace kalvex {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The 32 bits of a signed reading, as the unsigned members store them.
std::uint32_t bitsOf(std::int64_t value) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(value)); }

}  // namespace

// Text of blanks alone is not empty here: it reads as 0 with both flags false, just like text
// without digits.
FieldReading readField(const std::string& text) {
  FieldReading reading;
  if (text.empty()) {
    reading.empty = true;
    return reading;
  }
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Stopping past 2^32 keeps the magnitude far from overflowing 64 bits, however many digits
    // follow. Values between 2^31 and 2^32 get through to the exact range test below.
    if (magnitude > std::int64_t{1} << 32) {
      reading.outOfRange = true;
      return reading;
    }
  }
  reading.value = negative ? -magnitude : magnitude;
  // Tested after the sign is applied, because the range is lopsided: -2147483648 passes,
  // 2147483648 does not.
  reading.outOfRange = reading.value > std::numeric_limits<std::int32_t>::max() ||
                       reading.value < std::numeric_limits<std::int32_t>::min();
  return reading;
}

std::optional<Refusal> checkRunInputs(const std::function<std::string(RunField)>& readText, bool autoThreads,
                                      std::uint32_t processors, RunInputs& inputs) {
  const std::string kOutOfRange = " is out of range! Enter a number below 2147483648.";

  FieldReading r = readField(readText(RunField::r));
  if (r.empty) return Refusal{"The number of R elements is empty!", ""};
  if (r.outOfRange) return Refusal{"The number of R elements" + kOutOfRange, ""};
  inputs.r = bitsOf(r.value);

  FieldReading n = readField(readText(RunField::n));
  if (n.empty) return Refusal{"The number of N elements is empty!", ""};
  if (n.outOfRange) return Refusal{"The number of N elements" + kOutOfRange, ""};
  inputs.n = bitsOf(n.value);
  // An unsigned comparison of the stored bits: an R of "-1" is held as 4294967295 and so is
  // refused against an N of 5.
  if (inputs.r > inputs.n) return Refusal{"The number of R elements is greater than the N elements!", ""};

  FieldReading times = readField(readText(RunField::times));
  if (times.empty) return Refusal{"The number of times to run, is empty!", ""};
  if (times.outOfRange) return Refusal{"The number of times to run" + kOutOfRange, ""};
  inputs.times = bitsOf(times.value);
  // Tests the signed reading, since the unsigned member would show "-1" as a large positive
  // number. The member has already been set by then, so a refused 0 stays in it.
  if (times.value <= 0) return Refusal{"The number of times to loop is zero or less!", ""};

  if (autoThreads) {
    inputs.threads = processors;
    return std::nullopt;
  }
  FieldReading threads = readField(readText(RunField::threads));  // empty reads as 0
  // A number that fits 32 bits is stored even when the next test refuses it; one that does not fit
  // leaves the old thread count in place.
  if (!threads.outOfRange) inputs.threads = bitsOf(threads.value);
  if (threads.outOfRange || threads.value <= 0 || threads.value > kMaxThreads) {
    return Refusal{"Invalid number of threads to use!", "Error"};
  }
  return std::nullopt;
}

std::optional<Refusal> checkCountSize(std::uint32_t r, std::uint32_t n) {
  // C has more than kMaxCountDigits digits exactly when log10 C >= kMaxCountDigits. Log-gamma
  // gives log10 C to within about 1e-4 at these sizes; only a count within 1e-3 of the limit
  // is formed to decide, which no real choice of r and n comes near.
  const double log10Count =
      (logGamma(n + 1.0) - logGamma(r + 1.0) - logGamma(static_cast<double>(n - r) + 1.0)) / std::log(10.0);
  const double limit = static_cast<double>(kMaxCountDigits);
  bool tooLong = log10Count >= limit;
  if (std::fabs(log10Count - limit) < 1e-3) tooLong = bigIntegerToString(combinationCount(r, n)).size() > kMaxCountDigits;
  if (!tooLong) return std::nullopt;
  return Refusal{"The total number of combinations would have more than 1,000,000 digits! "
                 "Choose a smaller N, or an R nearer to 0 or to N.",
                 ""};
}

namespace {

// A size for people: "3.2 GB", "640.0 MB", "12 KB" (powers of 1,000), with `decimals`
// decimals past the KB.
std::string bytesText(std::uint64_t bytes, int decimals = 1) {
  const auto value = static_cast<double>(bytes);
  const std::string pattern = "%." + std::to_string(decimals) + "f";
  if (bytes >= 1000000000u) return formatNumber((pattern + " GB").c_str(), value / 1e9);
  if (bytes >= 1000000u) return formatNumber((pattern + " MB").c_str(), value / 1e6);
  // Rounds up to whole KB, so 1 byte shows as "1 KB" and not as nothing; `decimals` has no effect
  // at this size.
  return formatNumber("%.0f KB", static_cast<double>((bytes + 999) / 1000));
}

// a + b, or the most a word holds.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// a × b, or the most a word holds.
std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow without causing it, and the test for 0 guards the division.
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

}  // namespace

RunFootprint footprintOfRun(std::uint32_t threads, std::uint64_t repetitions) {
  // 4 workers give 4 combinations but 5 threads, the controller being the extra one.
  return RunFootprint{threads, repetitions, threads + 1, threadReserveBytes()};
}

// Adds up three parts, each able to saturate, so an absurdly large run compares as too big instead
// of wrapping to a small figure that fits. The refusal then names the part that dominates, so that
// its advice can help.
std::optional<Refusal> checkMemory(std::uint32_t r, const RunFootprint& footprint, std::uint64_t usableBytes) {
  const std::uint32_t combinations = footprint.combinations;
  // Widening r first matters: r times 4 bytes always fits 64 bits, so just the product with the
  // combinations needs the guard. An r of 1,000,000 with 8 workers takes 32 MB.
  const std::uint64_t forCombinations = saturatingMultiply(std::uint64_t{r} * sizeof(std::uint32_t), combinations);
  const std::uint64_t forTimes = saturatingMultiply(footprint.repetitions, sizeof(std::uint64_t));
  const std::uint64_t forThreads = saturatingMultiply(footprint.threads, footprint.threadBytes);
  const std::uint64_t needed = saturatingAdd(saturatingAdd(forCombinations, forTimes), forThreads);
  if (needed <= usableBytes) return std::nullopt;
  // Enough decimals that the two figures differ.
  int decimals = 1;
  while (decimals < 9 && bytesText(needed, decimals) == bytesText(usableBytes, decimals)) ++decimals;
  if (forThreads > saturatingAdd(forCombinations, forTimes)) {
    // Under an address-space limit the threads' stacks are most of it: a smaller R cannot help.
    return Refusal{"The run needs " + bytesText(needed, decimals) + " of memory, most of it for the stacks of its " +
                       std::to_string(footprint.threads) + " threads (" + bytesText(footprint.threadBytes) +
                       " each), but this computer can give only " + bytesText(usableBytes, decimals) +
                       "! Choose fewer threads, or raise the limit on this process's memory (ulimit -v).",
                   ""};
  }
  // Repetition times are mentioned from about 1% of the need upwards; below that, running fewer
  // repetitions would hardly change it.
  const bool timesMatter = forTimes >= needed / 100;
  std::string text = "The run needs " + bytesText(needed, decimals) + " of memory to hold " +
                     (combinations == 1 ? std::string("its combination") : std::to_string(combinations) + " combinations") +
                     " of " + std::to_string(r) + " elements" +
                     (timesMatter ? " and the times of " + std::to_string(footprint.repetitions) + " repetitions" : "") +
                     ", but this computer can give only " + bytesText(usableBytes, decimals) + "! Choose a smaller R";
  if (timesMatter) {
    // Fewer threads are suggested just when there are several combinations, since one worker's
    // single combination cannot be cut that way.
    text += combinations > 1 ? ", fewer threads or fewer repetitions." : " or fewer repetitions.";
  } else {
    text += combinations > 1 ? " or fewer threads." : ".";
  }
  return Refusal{text, ""};
}

std::optional<Refusal> checkRunSize(std::uint32_t r, std::uint32_t n, const RunFootprint& footprint,
                                    std::uint64_t usableBytes) {
  // Memory comes first because it costs a few multiplications, while the digit check may have to
  // form a count of about a million digits.
  if (auto refusal = checkMemory(r, footprint, usableBytes)) return refusal;
  return checkCountSize(r, n);
}

// A count of 12,345 digits shows its first 20, "…", its last 20 and "(12345 digits)". The two ends
// cannot overlap, as abbreviation starts far above 40 digits. The full text is built either way.
std::string displayCount(const BigInteger& count) {
  std::string digits = bigIntegerToString(count);
  if (digits.size() < kAbbreviateFromDigits) return digits;
  constexpr std::size_t kShown = 20;
  return digits.substr(0, kShown) + "…" + digits.substr(digits.size() - kShown) + " (" +
         std::to_string(digits.size()) + " digits)";
}

std::string resultsText(const RunRequest& request, std::uint32_t processors, const std::string& totalText,
                        std::optional<std::uint32_t> processes) {
  // Undoes the storing of signed readings as unsigned words, so 4294967295 prints as -1, the way
  // it was typed.
  auto asSigned = [](std::uint32_t v) { return static_cast<int>(static_cast<std::int32_t>(v)); };
  std::string text = "R: " + std::to_string(asSigned(request.r)) + ",\nN: " + std::to_string(asSigned(request.n)) +
                     ",\nNumber of Threads: " + std::to_string(asSigned(request.threads)) + ",\n";
  if (processes) text += "Number of Processes: " + std::to_string(*processes) + ",\n";
  return text + "Number of Times: " + std::to_string(asSigned(request.times)) +
         ",\nNumber of processor detected: " + std::to_string(asSigned(processors)) +
         ",\nTotal Duration Taken: " + std::to_string(asSigned(request.durationMs)) +
         "msec,\nTotal Combinations: " + totalText;
}

// The failure text lands in mid-sentence and gets its full stop here, so it should come without
// one, as in "could not start worker thread 3 of 8".
std::string runFailureText(const RunRequest& request) {
  return "The run could not be carried out: " + request.failure +
         ". No results were measured. Try fewer threads or a smaller run.";
}

}  // namespace kalvex
