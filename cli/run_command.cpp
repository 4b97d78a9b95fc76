#include "cli/run_command.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

#include "cli/arguments.h"
#include "cli/report.h"
#include "cli/statistics.h"
#include "combinatorics/combination_count.h"
#include "engine/platform/platform.h"
#include "engine/platform/system.h"

namespace kalvex {

std::string WalkMode::kernelName() const { return kernel == Kernel::table ? "table" : "successor"; }

std::string WalkMode::scheduleName() const {
  return dynamicChunks == 0 ? "static" : "dynamic:" + std::to_string(dynamicChunks);
}

Kernel parseKernel(const std::string& text) {
  if (text == "successor") return Kernel::successor;
  if (text == "table") return Kernel::table;
  throw UsageError{"--kernel must be successor or table, not " + quoteArgument(text)};
}

std::uint32_t parseSchedule(const std::string& text) {
  if (text == "static") return 0;
  if (text == "dynamic") return kDefaultChunksPerThread;
  if (text.rfind("dynamic:", 0) == 0) {
    return static_cast<std::uint32_t>(parseWhole("the K of --schedule dynamic:K", text.substr(8), 1, 1000000));
  }
  throw UsageError{"--schedule must be static, dynamic or dynamic:K, not " + quoteArgument(text)};
}

bool RunArgs::threadsGiven() const {
  return threadsOption != nullptr && threadsOption->count() != 0;
}

void addRunOptions(CLI::App& command, RunArgs& args) {
  command.add_option("-r,--choose", args.r, "elements in each combination, 0 to 2,147,483,647")->required();
  command.add_option("-n,--from", args.n, "elements in the set, 0 to 2,147,483,647")->required();
  args.threadsOption = command.add_option("-t,--threads", args.threads, "worker threads, 1 to 1,024");
  command.add_flag("-a,--auto-threads", args.autoThreads, "one worker thread per processor this process may use");
  command.add_option("-k,--times", args.times, "repetitions, 1 to 2,147,483,647 (default 1)");
  command.add_option("-w,--warmup", args.warmup, "untimed repetitions first (default 0)");
  command.add_option("--kernel", args.kernel,
                     "successor (the default, the dialog's: each step computes the successor) or table "
                     "(the last 2 to 4 positions copied from a table sized for the L2 cache)");
  command.add_option("--schedule", args.schedule,
                     "static (the default, the dialog's: one equal slice a thread) or dynamic[:K] "
                     "(K x threads chunks taken in turn, K = 8 by default)");
  command.add_flag("-s,--stats", args.stats, "add each repetition's time, their statistics and the rates");
  command.add_flag("-j,--json", args.json, "print one JSON object instead");
  command.add_flag("--verify", args.verify,
                   "afterwards, outside the measured time, check that the slices made every combination once");
}

void checkWhole(const std::string& name, const std::string& text, std::uint64_t min, std::uint64_t max) {
  if (!text.empty() && text.find_first_not_of('0') == std::string::npos) return;
  parseWhole(name, text, min, max);
}

RunInputs checkedRunInputs(const std::string& r, const std::string& n, const std::string& times,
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
  if (auto refusal = checkRunInputs(readText, threads == nullptr, processors, inputs)) {
    if (refusal->caption == "Error") {  // the thread count: say what is accepted
      throw UsageError{refusal->text + " Give " + kOptThreads + " a whole number from 1 to " +
                       groupThousands(kMaxThreads) + "."};
    }
    throw UsageError{refusal->text};
  }
  return inputs;
}

PreparedRun prepareRun(const RunArgs& args) {
  if (args.autoThreads == args.threadsGiven()) {
    throw UsageError{"give exactly one of " + kOptThreads + " and --auto-threads"};
  }
  PreparedRun run;
  run.processors = processorCount();
  run.inputs = checkedRunInputs(args.r, args.n, args.times, args.autoThreads ? nullptr : &args.threads, run.processors);
  run.warmup = static_cast<std::uint32_t>(parseWhole(kOptWarmup, args.warmup, 0, kMaxField));
  run.mode.kernel = parseKernel(args.kernel);
  run.mode.dynamicChunks = parseSchedule(args.schedule);
  if (auto refusal = checkMemory(run.inputs.r, run.inputs.threads, usableMemoryBytes())) throw UsageError{refusal->text};
  if (auto refusal = checkCountSize(run.inputs.r, run.inputs.n)) throw UsageError{refusal->text};
  run.total = combinationCount(run.inputs.r, run.inputs.n);
  return run;
}

double countAsDouble(const BigInteger& count) { return std::strtod(bigIntegerToString(count).c_str(), nullptr); }

void writeRunMembers(JsonWriter& json, const RunRequest& request, const PreparedRun& run, const std::string& startTime,
                     std::uint32_t workers) {
  const double combinations = countAsDouble(run.total);
  const double rate = request.durationNs == 0
                          ? 0.0
                          : combinations * request.times / (static_cast<double>(request.durationNs) / 1e9);
  json.field("r", request.r)
      .field("n", request.n)
      .field("threads", request.threads)
      .field("times", request.times)
      .field("processors", run.processors)
      .field("durationMs", request.durationMs)
      .field("durationNs", request.durationNs)
      .field("combinationsPerSecond", rate)
      .field("total", bigIntegerToString(run.total))
      .field("warmup", run.warmup)
      .field("kernel", run.mode.kernelName())
      .field("schedule", run.mode.scheduleName())
      .field("startTime", startTime);
  json.key("repetitionsNs").values(request.repetitionNs);
  writeStatistics(json, summarize(request.repetitionNs), combinations, workers != 0 ? workers : request.threads);
  writeMachine(json, machineInfo());
  writeBuild(json, buildInfo());
}

std::string verifiedText(const VerifyReport& report, std::uint32_t slices) {
  std::string text = "Verified: " + bigIntegerToString(report.combinations) + " combinations (expected " +
                     bigIntegerToString(report.expectedCombinations) + "), element sum " +
                     bigIntegerToString(report.elementSum) + " (expected " +
                     bigIntegerToString(report.expectedElementSum) + "), first and last of " +
                     std::to_string(report.slicesChecked) + " non-empty slices of " + std::to_string(slices) + ".\n";
  return text;
}

}  // namespace kalvex
