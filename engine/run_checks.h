#pragma once

// What the dialog and kalvex-bench share before and after a run: the reading and checking
// of the four input fields, the size limit on counts, and the texts that show the results.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bigint/big_integer.h"
#include "engine/run_request.h"

namespace kalvex {

// A refused input: the message for the person, and its caption (empty: the program's name).
struct Refusal {
  std::string text;
  std::string caption;
};

enum class RunField { r, n, times, threads };

// The values the checks set, in the order they are set. Members set before a failing check
// keep their new values; those after it keep what they held.
struct RunInputs {
  std::uint32_t r = 1;
  std::uint32_t n = 1;
  std::uint32_t times = 1;
  std::uint32_t threads = 1;
};

// The upper bound on the thread count.
inline constexpr std::uint32_t kMaxThreads = 1024;
// Counts whose decimal text would be longer than this are refused before they are formed.
inline constexpr std::uint64_t kMaxCountDigits = 1000000;
// Counts with at least this many digits are shown abbreviated.
inline constexpr std::size_t kAbbreviateFromDigits = 10000;

// A field's text read as a signed decimal number: leading white space skipped, one optional
// sign, then digits up to the first non-digit ("12abc" reads 12, "abc" reads 0).
struct FieldReading {
  bool empty = false;       // the text has no characters at all
  bool outOfRange = false;  // the number lies outside the signed 32-bit range
  std::int64_t value = 0;   // meaningful when not out of range
};
FieldReading readField(const std::string& text);

// The checks of a run's inputs, in their fixed order: r, n, r > n, repetitions, threads.
// readText(field) gives a field's whole text and is called only for the fields that are
// reached; autoThreads means "use the processors" (the thread field is then not read).
// Returns the first refusal, or nothing when every check passed.
std::optional<Refusal> checkRunInputs(const std::function<std::string(RunField)>& readText, bool autoThreads,
                                      std::uint32_t processors, RunInputs& inputs);

// The refusal for a count of more than kMaxCountDigits digits, judged from log-gamma without
// forming the count (exactly, by forming it, within a hair of the limit); nothing when it is
// small enough. Requires r <= n.
std::optional<Refusal> checkCountSize(std::uint32_t r, std::uint32_t n);

// What a run holds in memory besides its count, for the memory check.
struct RunFootprint {
  std::uint32_t combinations = 0;  // of r elements, one a worker
  std::uint64_t repetitions = 0;   // repetition times kept, 8 bytes each
  std::uint32_t threads = 0;       // threads it starts: its workers, and a controller
  std::uint64_t threadBytes = 0;   // what each thread takes besides (threadReserveBytes())
};

// The footprint of a run of `threads` workers (one combination each, and a controller thread)
// that keeps `repetitions` times, on this system.
RunFootprint footprintOfRun(std::uint32_t threads, std::uint64_t repetitions);

// The refusal for a run whose footprint (its combinations of r elements, its repetition times,
// its threads) would need more than `usableBytes` of memory; nothing when it fits. The caller
// passes usableMemoryBytes(), or a figure of its own in tests.
std::optional<Refusal> checkMemory(std::uint32_t r, const RunFootprint& footprint, std::uint64_t usableBytes);

// The size checks every run, and every command that unranks or counts, makes before it forms
// the count, in their fixed order: memory for the footprint (no combinations for a count
// alone), then the count's digits. The caller passes usableMemoryBytes(). Requires r <= n.
std::optional<Refusal> checkRunSize(std::uint32_t r, std::uint32_t n, const RunFootprint& footprint,
                                    std::uint64_t usableBytes);

// The count as people see it: every digit below kAbbreviateFromDigits digits, otherwise
// the leading and trailing digits around "…" and the number of digits.
std::string displayCount(const BigInteger& count);

// The results text of a finished run, line for line; a run across processes names their
// number after the threads.
std::string resultsText(const RunRequest& request, std::uint32_t processors, const std::string& totalText,
                        std::optional<std::uint32_t> processes = std::nullopt);

// The message for a run that could not be carried out in full.
std::string runFailureText(const RunRequest& request);

}  // namespace kalvex
