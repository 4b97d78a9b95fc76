#pragma once

// What `kalvex-bench run` and `kalvex-bench-mpi run` share: the options, their checks, the
// JSON members of a run and the verification text. One copy, so that both read a command line
// alike and refuse the same input with the same words.
#include <cstdint>
#include <string>

#include "bigint/big_integer.h"
#include "cli/json.h"
#include "engine/run_request.h"
#include "engine/run_setup.h"
#include "engine/verify.h"
#include "engine/worker.h"

namespace CLI {
class App;
class Option;
}

namespace kalvex {

// The largest value of a dialog field, and so of -r, -n, -k and --warmup.
inline constexpr std::uint64_t kMaxField = 2147483647;
// The options as messages name them.
inline const std::string kOptR = "-r/--choose", kOptN = "-n/--from", kOptThreads = "-t/--threads",
                         kOptTimes = "-k/--times", kOptWarmup = "-w/--warmup", kOptRounds = "-m/--rounds";

// How the workers walk: the kernel and the schedule (the dialog's: successor, static).
struct WalkMode {
  Kernel kernel = Kernel::successor;
  std::uint32_t dynamicChunks = 0;  // K of dynamic:K; 0 for static
  std::string kernelName() const;    // "successor" or "table"
  std::string scheduleName() const;  // "static" or "dynamic:K"
};
// --kernel: "successor" or "table"; raises UsageError naming the option otherwise.
Kernel parseKernel(const std::string& text);
// --schedule: "static", "dynamic" (8 chunks a thread) or "dynamic:K" with K from 1 to 1,000,000.
std::uint32_t parseSchedule(const std::string& text);
inline constexpr std::uint32_t kDefaultChunksPerThread = 8;

struct RunArgs {
  std::string r, n, threads, times = "1", warmup = "0", kernel = "successor", schedule = "static";
  bool autoThreads = false, json = false, verify = false, stats = false;
  const CLI::Option* threadsOption = nullptr;  // set by addRunOptions: tells a given empty -t from none
  bool threadsGiven() const;
};

// Adds run's options to a sub-command.
void addRunOptions(CLI::App& command, RunArgs& args);

// The command line's rule, checked before the dialog's: a whole number from min to max. A
// zero passes even below min, for the dialog's own message about it.
void checkWhole(const std::string& name, const std::string& text, std::uint64_t min, std::uint64_t max);

// r, n, times and (unless null: the processors) threads, under the command line's rule, then
// the dialog's checks with the dialog's texts. Raises UsageError.
RunInputs checkedRunInputs(const std::string& r, const std::string& n, const std::string& times,
                           const std::string* threads, std::uint32_t processors);

// A run's inputs after every check a run makes before it starts, with its count.
struct PreparedRun {
  RunInputs inputs;
  WalkMode mode;
  std::uint32_t warmup = 0;
  std::uint32_t processors = 0;
  BigInteger total;
};
// The checks of `run`, in order: the options, the fields, memory for `threads` combinations
// in this process, the count's size. Raises UsageError.
PreparedRun prepareRun(const RunArgs& args);

// C(n, r) as a double: exact enough for a rate; HUGE_VAL past a double's range.
double countAsDouble(const BigInteger& count);

// The members of a run's JSON object after "schema" and "schemaVersion": version 1's, then
// version 2's (machine and build included). `workers` is the number of threads in all, for the
// rate per thread (0: the request's threads).
void writeRunMembers(JsonWriter& json, const RunRequest& request, const PreparedRun& run, const std::string& startTime,
                     std::uint32_t workers = 0);

// "Verified: ..." and the mismatches, one line each.
std::string verifiedText(const VerifyReport& report, std::uint32_t slices);

}  // namespace kalvex
