/*
 * Carries one run from its command-line text to its printed result. readRunOptions parses what
 * addRunOptions collected, prepareRun adds the size check, the total, the processors to pin to and
 * the environment, and PreparedRun::request builds what the engine is given. After the run,
 * printRun writes text or JSON and returns the JSON, and reportVerification turns the check's
 * outcome into an exit status. Options that cannot be accepted end in a UsageError before anything
 * is measured.
 */
#include "session/run_session.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/gbench_export.h"
#include "combinatorics/combination_count.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "results/summary.h"
#include "results/summary_json.h"
#include "session/account/build_info.h"
#include "session/account/environment.h"
#include "session/account/worker_report.h"
#include "session/arguments.h"
#include "session/engine_run.h"
#include "session/export_file.h"
#include "session/output.h"
#include "session/statistics_text.h"

namespace kalvex {

Kernel parseKernel(const std::string& text) {
  if (text == "successor") return Kernel::successor;
  if (text == "table") return Kernel::table;
  throw UsageError{"--kernel must be successor or table, not " + quoteArgument(text)};
}

std::uint32_t parseSchedule(const std::string& text) {
  // Zero chunks per thread stands for the static schedule.
  if (text == "static") return 0;
  if (text == "dynamic") return kDefaultChunksPerThread;
  if (text.rfind("dynamic:", 0) == 0) {
    // For "dynamic:16" the text after the eight characters of the prefix is "16". The lower bound
    // of 1 keeps dynamic:0 from turning into the static schedule's zero.
    return static_cast<std::uint32_t>(parseWhole("the K of --schedule dynamic:K", text.substr(8), 1, 1000000));
  }
  throw UsageError{"--schedule must be static, dynamic or dynamic:K, not " + quoteArgument(text)};
}

PinMode parsePin(const std::string& text) {
  if (text == "none") return PinMode::none;
  if (text == "compact") return PinMode::compact;
  if (text == "spread") return PinMode::spread;
  throw UsageError{"--pin must be none, compact or spread, not " + quoteArgument(text)};
}

// Tells whether --threads was typed, whatever its value; false also when no option has been
// attached to these arguments.
bool RunArgs::threadsGiven() const {
  return threadsOption != nullptr && threadsOption->count() != 0;
}

// The numbers are bound as text and parsed later by readRunOptions, so range errors come from this
// program's own messages. `args` must stay in place until the command has been parsed.
void addRunOptions(CLI::App& command, RunArgs& args) {
  command.add_option("-r,--choose", args.r, "elements in each combination, 0 to 2,147,483,647")->required();
  command.add_option("-n,--from", args.n, "elements in the set, 0 to 2,147,483,647")->required();
  args.threadsOption = command.add_option("-t,--threads", args.threads, "worker threads, 1 to 1,024");
  command.add_flag("-a,--auto-threads", args.autoThreads, "one worker thread per processor this process may use");
  command.add_option("-k,--times", args.times, "repetitions, 1 to 2,147,483,647 (default 1)");
  command.add_option("-w,--warmup", args.warmup, "untimed repetitions first (default 0)");
  command.add_option("--kernel", args.kernel,
                     "successor (the default, the dialog's: each step computes the successor) or table "
                     "(the last 2 to 8 positions written from a table of all their values; --version names the "
                     "way this processor writes them)");
  command.add_option("--schedule", args.schedule,
                     "static (the default, the dialog's: one equal slice a thread) or dynamic[:K] "
                     "(K x threads chunks taken in turn, K = 8 by default)");
  command.add_flag("-s,--stats", args.stats, "add each repetition's time, their statistics and the rates");
  command.add_flag("-j,--json", args.json, "print one JSON object instead");
  command.add_flag("--verify", args.verify,
                   "afterwards, outside the measured time, check that the slices made every combination once");
  addPinOption(command, args.pin);
  addCountersOption(command, args.counters);
  // Comes last, when all the options above are on the command.
  refuseRepeatedOptions(command);
}

void addPinOption(CLI::App& command, std::string& pin) {
  command.add_option("--pin", pin,
                     "none (the default, the dialog's: the system places the workers), compact (worker i on the "
                     "i-th processor this process may use) or spread (one worker a core first, then a core's other "
                     "threads)");
}

void addCountersOption(CLI::App& command, bool& counters) {
  command.add_flag("--counters", counters,
                   "count each worker's cycles, instructions and branch misses where the processor lets it, and "
                   "always its context switches, migrations and page faults");
}

std::vector<std::uint32_t> pinProcessorsFor(PinMode mode) {
  // An empty list is how a request says that its workers are not pinned.
  if (mode == PinMode::none) return {};
  std::vector<std::uint32_t> order = pinOrder(mode, processorPlaces());
  // An empty order must not pass on, because the request would then read as unpinned although
  // pinning was asked for.
  if (order.empty()) throw UsageError{std::string("--pin ") + pinName(mode) + ": this system does not say which processors this process may use"};
  return order;
}

// Checks the form and range of a number and drops its value. Text made only of zeros passes
// whatever `min` is: "0" for the repetitions gets through here and is left to checkRunInputs to
// judge. Empty text is not excused and goes to parseWhole.
void checkWhole(const std::string& name, const std::string& text, std::uint64_t min, std::uint64_t max) {
  if (!text.empty() && text.find_first_not_of('0') == std::string::npos) return;
  parseWhole(name, text, min, max);
}

// Reads the numbers in two passes: checkWhole first reports malformed or out-of-range text under
// the option's name, then checkRunInputs applies the rules of the inputs and fills the result. A
// null `threads` means that the count is chosen automatically from `processors`.
RunInputs readRunInputs(const std::string& r, const std::string& n, const std::string& times,
                        const std::string* threads, std::uint32_t processors) {
  checkWhole(kOptR, r, 0, kMaxField);
  checkWhole(kOptN, n, 0, kMaxField);
  checkWhole(kOptTimes, times, 1, kMaxField);
  if (threads != nullptr) checkWhole(kOptThreads, *threads, 1, kMaxThreads);
  RunInputs inputs;
  auto readText = [&](RunField f) -> std::string {
    switch (f) {
      case RunField::r: return r;
      case RunField::n: return n;
      case RunField::times: return times;
      case RunField::threads: return threads != nullptr ? *threads : "";
    }
    return "";
  };
  // The flag beside readText says whether the count is automatic; the empty text returned for the
  // threads field is then not a user's mistake.
  if (auto refusal = checkRunInputs(readText, threads == nullptr, processors, inputs)) {
    if (refusal->caption == "Error") {  // the thread count: say what is accepted
      throw UsageError{refusal->text + " Give " + kOptThreads + " a whole number from 1 to " +
                       groupThousands(kMaxThreads) + "."};
    }
    throw UsageError{refusal->text};
  }
  return inputs;
}

// The caller gives the repetitions, so one PreparedRun can serve both a warm-up and the timed run.
// A thread count of 0 takes the prepared one; another value replaces it for this request alone.
RunRequest PreparedRun::request(std::uint32_t times, std::uint32_t threads) const {
  RunRequest request;
  request.r = inputs.r;
  request.n = inputs.n;
  request.times = times;
  request.threads = threads != 0 ? threads : inputs.threads;
  request.mode = mode;
  request.pinProcessors = pinProcessors;
  request.countEvents = counters;
  return request;
}

PreparedRun readRunOptions(const RunArgs& args) {
  // The two flags are equal when both options are given or neither is, and both cases are refused.
  if (args.autoThreads == args.threadsGiven()) {
    throw UsageError{"give exactly one of " + kOptThreads + " and --auto-threads"};
  }
  PreparedRun run;
  // Needed before the inputs are read, since an automatic thread count depends on it.
  run.processors = processorCount();
  run.inputs = readRunInputs(args.r, args.n, args.times, args.autoThreads ? nullptr : &args.threads, run.processors);
  run.warmup = static_cast<std::uint32_t>(parseWhole(kOptWarmup, args.warmup, 0, kMaxField));
  run.mode.kernel = parseKernel(args.kernel);
  run.mode.dynamicChunks = parseSchedule(args.schedule);
  run.pin = parsePin(args.pin);
  run.counters = args.counters;
  // The total, the pinning order and the environment are still unset here; prepareRun fills them.
  return run;
}

PreparedRun prepareRun(const RunArgs& args) {
  PreparedRun run = readRunOptions(args);
  // Runs before the total is computed, so a size that is refused never reaches that calculation.
  if (auto refusal = checkRunSize(run.inputs.r, run.inputs.n, footprintOf(run), usableMemoryBytes())) {
    throw UsageError{refusal->text};
  }
  run.total = combinationCount(run.inputs.r, run.inputs.n);
  // Can still refuse the run, when the system does not tell which processors may be used.
  run.pinProcessors = pinProcessorsFor(run.pin);
  run.environment = environmentInfo();
  return run;
}

RunFootprint footprintOf(const PreparedRun& run) {
  // Takes the larger count, not the sum: 3 warm-up repetitions and 10 timed ones are sized as 10.
  return footprintOfRun(run.inputs.threads, std::max(run.inputs.times, run.warmup));
}

std::optional<Refusal> checkHostMemory(std::uint32_t r, const RunFootprint& host, std::uint32_t together,
                                       const std::string& hostName, std::uint64_t usableBytes) {
  if (together <= 1) return std::nullopt;  // prepareRun has checked this process alone
  // `host` is the footprint checked against the memory of the whole host, so the caller must pass
  // one that covers the processes together.
  auto refusal = checkMemory(r, host, usableBytes);
  if (refusal) {
    // Keeps the original reason in the middle, with the number of processes before it and one more
    // remedy after it.
    refusal->text = "The " + std::to_string(together) + " processes on " + hostName + " share its memory. " +
                    refusal->text + " Or start fewer processes on one host.";
  }
  return refusal;
}

std::vector<Warning> warningsOf(const RunRequest& request, const PreparedRun& run) {
  WarningFacts facts;
  // Taken from the request, because PreparedRun::request may have replaced the prepared thread
  // count.
  facts.threads = request.threads;
  facts.usableProcessors = run.processors;
  facts.buildType = buildInfo().buildType;
  facts.steal = overallSteal(request.repetitionStealFraction, request.repetitionNs);
  return runWarnings(run.environment, facts);
}

void writeWorkerMembers(JsonWriter& json, const RunRequest& request, bool counted) {
  writeStealFractions(json, request.repetitionStealFraction);
  writeProcessorTimes(json, request.repetitionCpuNs);
  writeWorkers(json, request.workers);
  writeCounters(json, request.workers, counted);
}

// Writes members into an object the caller has already opened and will close. `workers` can differ
// from request.threads; the table kernel's members and the statistics use `workers`, while the
// threads field keeps the request's count.
void writeRunMembers(JsonWriter& json, const RunRequest& request, const PreparedRun& run, const std::string& startTime,
                     std::uint32_t workers, const std::vector<Warning>& warnings, bool ownWorkers) {
  const double combinations = toDouble(run.total);
  // Combinations made in all repetitions per second: 1,000 combinations 3 times in 2,000,000,000
  // ns give 1,500. A duration of zero gives 0, since the division would otherwise yield a value
  // JSON cannot hold.
  const double rate = request.durationNs == 0
                          ? 0.0
                          : combinations * request.times / (static_cast<double>(request.durationNs) / 1e9);
  json.field("r", request.r).field("n", request.n).field("threads", request.threads).field("times", request.times);
  json.field("processors", run.processors);
  json.field("durationMs", request.durationMs).field("durationNs", request.durationNs);
  json.field("combinationsPerSecond", rate).field("total", bigIntegerToString(run.total)).field("warmup", run.warmup);
  json.field("kernel", run.mode.kernelName()).field("schedule", run.mode.scheduleName());
  writeTableKernel(json, request.n, request.r, run.total, workers, run.mode);
  json.field("startTime", startTime);
  json.key("repetitionsNs").values(request.repetitionNs);
  writeStatistics(json, summarize(request.repetitionNs), combinations, workers);
  writeMachine(json, machineInfo());
  writeBuild(json, buildInfo());
  json.field("pin", pinName(run.pin));
  // Left out when the request's worker data does not describe the run's own workers.
  if (ownWorkers) writeWorkerMembers(json, request, run.counters);
  writeEnvironment(json, run.environment);
  writeWarnings(json, warnings);
}

// Builds the JSON in both modes, because the returned text is the result's document even when the
// terminal gets plain text.
std::string printRun(const RunArgs& args, const RunRequest& request, const PreparedRun& run,
                     const std::string& startTime, const RunOutput& output) {
  // Zero means that the caller names no other count, so the request's threads are used.
  const std::uint32_t workers = output.workers != 0 ? output.workers : request.threads;
  std::vector<Warning> warnings = output.moreWarnings;
  // Warnings are worked out here only for workers of this process; otherwise the list the caller
  // supplied stands.
  if (output.ownWorkers) warnings = warningsOf(request, run);
  JsonWriter json;
  json.beginObject().field("schema", output.schema).field("schemaVersion", output.schemaVersion);
  writeRunMembers(json, request, run, startTime, workers, warnings, output.ownWorkers);
  // An optional callback for further members; it has to run before the object is closed.
  if (output.moreMembers) output.moreMembers(json);
  json.endObject();
  if (args.json) {
    std::cout << json.text() << '\n';
  } else {
    std::cout << resultsText(request, run.processors, displayCount(run.total), output.processes) << '\n';
    if (args.stats) {
      std::cout << '\n' << statisticsText(request.repetitionNs, toDouble(run.total), workers);
      if (output.ownWorkers) std::cout << workersText(request.workers, request.repetitionStealFraction, run.counters);
    }
  }
  // Lost output raises OutputFailure here, before warnings are printed or the document is returned
  // to the caller.
  flushOutput("the results");
  // With --json the warnings are already members of the object, so they are not repeated on
  // stderr.
  if (!args.json) printWarnings(std::cerr, warnings, output.program);
  return json.text();
}

std::string verifiedText(const VerifyReport& report, std::uint32_t slices) {
  return "Verified: " + bigIntegerToString(report.combinations) + " combinations (expected " +
         bigIntegerToString(report.expectedCombinations) + "), element sum " + bigIntegerToString(report.elementSum) +
         " (expected " + bigIntegerToString(report.expectedElementSum) + "), first and last of " +
         std::to_string(report.slicesChecked) + " non-empty slices of " + std::to_string(slices) + ".\n";
}

// With --json the summary goes to stderr, so that standard output stays a single JSON object.
// Mismatches go to stderr in both modes, and one failed check makes the exit status 1.
int reportVerification(const RunArgs& args, const VerifyReport& report, std::uint32_t slices,
                       const std::string& program) {
  (args.json ? std::cerr : std::cout) << verifiedText(report, slices);
  // Only the text mode wrote to standard output here, so only it has something to flush.
  if (!args.json) flushOutput("the verification");
  for (const std::string& m : report.mismatches) std::cerr << program << ": verification failed: " << m << '\n';
  return report.ok() ? 0 : 1;
}

}  // namespace kalvex
