#pragma once

// A run as both front ends make it (`kalvex-bench run` and `kalvex-bench-mpi run`): its
// options, their checks, the request, the output and the verification. One copy, so that both
// read a command line alike, refuse the same input with the same words and print their results
// alike.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "engine/run_checks.h"
#include "engine/run_request.h"
#include "engine/verify.h"
#include "engine/walk_mode.h"
#include "platform/system.h"
#include "results/json_writer.h"
#include "results/warnings.h"
#include "session/account/pinning.h"
#include "session/command.h"
#include "session/keep.h"

namespace CLI {
class Option;
}

namespace kalvex {

// The largest value of a dialog field, and so of -r, -n, -k and --warmup.
inline constexpr std::uint64_t kMaxField = 2147483647;
// The options as messages name them.
inline const std::string kOptR = "-r/--choose", kOptN = "-n/--from", kOptThreads = "-t/--threads",
                         kOptTimes = "-k/--times", kOptWarmup = "-w/--warmup", kOptRounds = "-m/--rounds";

// --kernel: "successor" or "table"; raises UsageError naming the option otherwise.
Kernel parseKernel(const std::string& text);
// --schedule: "static" (0), "dynamic" (kDefaultChunksPerThread) or "dynamic:K" with K from 1 to
// 1,000,000: the dynamicChunks of a WalkMode.
std::uint32_t parseSchedule(const std::string& text);

// --pin: "none", "compact" or "spread"; raises UsageError naming the option otherwise.
PinMode parsePin(const std::string& text);

struct RunArgs {
  std::string r, n, threads, times = "1", warmup = "0", kernel = "successor", schedule = "static", pin = "none";
  bool autoThreads = false, json = false, verify = false, stats = false, counters = false;
  const CLI::Option* threadsOption = nullptr;  // set by addRunOptions: tells a given empty -t from none
  bool threadsGiven() const;
  StoreArgs store;  // the run's keeping: its options are added by the commands that keep runs
};

// Adds run's options to a sub-command.
void addRunOptions(CLI::App& command, RunArgs& args);
// Adds --pin (and with `counters` --counters), which run, sweep and the MPI runner share.
void addPinOption(CLI::App& command, std::string& pin);
void addCountersOption(CLI::App& command, bool& counters);
// The processors for --pin's mode on this process's affinity list; none for `none`.
std::vector<std::uint32_t> pinProcessorsFor(PinMode mode);

// The command line's rule, checked before the dialog's: a whole number from min to max. A
// zero passes even below min, for the dialog's own message about it.
void checkWhole(const std::string& name, const std::string& text, std::uint64_t min, std::uint64_t max);

// r, n, times and (unless null: the processors) threads, under the command line's rule, then
// the dialog's checks with the dialog's texts. Raises UsageError.
RunInputs readRunInputs(const std::string& r, const std::string& n, const std::string& times,
                        const std::string* threads, std::uint32_t processors);

// A run's inputs after every check a run makes before it starts, with its count.
struct PreparedRun {
  RunInputs inputs;
  WalkMode mode;
  std::uint32_t warmup = 0;
  std::uint32_t processors = 0;
  BigInteger total;
  PinMode pin = PinMode::none;
  std::vector<std::uint32_t> pinProcessors;  // pinOrder of the mode: what the workers keep to
  bool counters = false;
  EnvironmentInfo environment;  // as the run found it, before it started
  // The engine's request for `times` repetitions at `threads` threads (0: the inputs' own).
  RunRequest request(std::uint32_t times, std::uint32_t threads = 0) const;
};
// The checks of `run`, in order: the options, the fields, then the run's size (memory for
// `threads` combinations in this process, the count's digits). Raises UsageError.
PreparedRun prepareRun(const RunArgs& args);
// The first of those checks, the options and the fields, which do not depend on this machine's
// memory: inputs, warm-up, kernel, schedule, pin and counters set; no count. Raises UsageError.
PreparedRun readRunOptions(const RunArgs& args);

// What a prepared run holds in memory in this process besides its count.
RunFootprint footprintOf(const PreparedRun& run);

// The memory check of a run across processes: the `together` processes on one host share its
// memory, so each checks `host`, their footprints summed (each process's own threads and
// repetitions), against `usableBytes`, the host's available physical memory. Nothing when they
// fit, or for a process alone on its host (prepareRun has checked it).
std::optional<Refusal> checkHostMemory(std::uint32_t r, const RunFootprint& host, std::uint32_t together,
                                       const std::string& hostName, std::uint64_t usableBytes);

// What a driver adds to the output of a run.
struct RunOutput {
  std::string schema = "kalvex-bench.run";
  std::uint32_t schemaVersion = 4;
  std::uint32_t workers = 0;               // threads in all, for the rate per thread (0: the request's)
  std::optional<std::uint32_t> processes;  // in the results text, after the threads
  bool ownWorkers = true;                  // the request's workers are the run's (not across processes)
  std::vector<Warning> moreWarnings;       // the warnings when !ownWorkers (the driver's own)
  std::string program = "kalvex-bench";    // as warnings name it
  std::function<void(JsonWriter&)> moreMembers;  // JSON members after the run's own
};

// The members of a run's JSON object after "schema" and "schemaVersion": version 1's, then
// version 2's (machine and build included), then version 3's: pin, steal, environment and
// warnings (in version 4 each with its code), and unless !ownWorkers the workers, straggler
// and counters.
void writeRunMembers(JsonWriter& json, const RunRequest& request, const PreparedRun& run, const std::string& startTime,
                     std::uint32_t workers, const std::vector<Warning>& warnings, bool ownWorkers = true);
// The members of version 3 that describe what a set of workers did: steal, workers, straggler
// and counters (a run's, or one process's of a run across processes).
void writeWorkerMembers(JsonWriter& json, const RunRequest& request, bool counted);

// The warnings of a finished run in this process.
std::vector<Warning> warningsOf(const RunRequest& request, const PreparedRun& run);

// Prints a finished run: its results text (and with --stats the statistics), or with --json
// one JSON object; then flushes. Returns the JSON document, printed or not, for keeping.
std::string printRun(const RunArgs& args, const RunRequest& request, const PreparedRun& run, const std::string& startTime,
              const RunOutput& output = {});

// "Verified: ..." and the mismatches, one line each.
std::string verifiedText(const VerifyReport& report, std::uint32_t slices);
// Reports a verification: its text on stdout (stderr with --json), each mismatch on stderr as
// "PROGRAM: verification failed: ...". Returns the exit code, 0 or 1.
int reportVerification(const RunArgs& args, const VerifyReport& report, std::uint32_t slices,
                       const std::string& program);

}  // namespace kalvex
