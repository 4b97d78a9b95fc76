#include "cli/sweep_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bigint/big_integer.h"
#include "cli/gbench_export.h"
#include "cli/sweep_table.h"
#include "combinatorics/combination_count.h"
#include "engine/worker.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/thread_probe.h"
#include "session/account/build_info.h"
#include "session/account/environment.h"
#include "session/arguments.h"
#include "session/engine_run.h"
#include "session/export_file.h"
#include "session/keep.h"
#include "session/output.h"
#include "session/run_session.h"

namespace kalvex {

namespace {

// The numbers and lists stay text until sweepCommand parses them, so that its own messages can
// name the option at fault. threadsOption is dereferenced without a test and must be set before
// the command runs.
struct SweepArgs {
  std::string r, n, threads, times = "1", rounds = "3", warmup = "0", kernels = "successor", schedules = "static";
  std::string jsonFile, csvFile, markdownFile, gbenchFile, pin = "none";
  bool ceiling = false, counters = false;
  StoreArgs store;
  // Set when the options are added: they tell a given empty value from none.
  const CLI::Option *threadsOption = nullptr, *jsonOption = nullptr, *csvOption = nullptr, *markdownOption = nullptr,
                    *gbenchOption = nullptr;
};

// The machine's ceiling at T in `mode`: T copies of this program, each on its one thread,
// released together for each repetition, process i kept where worker i would be
// (pinProcessors, as the engine hands them out). With the static schedule process i walks
// slice i; with a dynamic one every process takes the schedule's chunks from one counter in
// shared memory, as the engine's threads take them from their queue. Returns each
// repetition's wall time.
std::vector<std::uint64_t> runCeiling(std::uint32_t r, std::uint32_t n, const BigInteger& total, std::uint32_t threads,
                                      std::uint32_t times, const WalkMode& mode,
                                      const std::vector<std::uint32_t>& pinProcessors) {
  static const std::string program = currentExecutablePath();
  if (program.empty()) throw RunFailure{"cannot find this program's own file to start the ceiling's processes"};
  std::unique_ptr<SharedCounter> queue;
  std::uint64_t chunks = 0;
  if (mode.dynamicChunks != 0) {
    std::string error;
    queue = createSharedCounter(error);
    if (!queue) throw RunFailure{"could not make the shared queue of a dynamic schedule's ceiling (" + error + ")"};
    chunks = std::uint64_t{mode.dynamicChunks} * threads;
  }
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const WorkerSlot& slot : assignSlices(n, r, total, threads)) {
    std::string error;
    std::vector<std::string> argv{program, "ceiling-worker", std::to_string(r), std::to_string(n),
                                  bigIntegerToString(slot.first), bigIntegerToString(slot.last),
                                  std::to_string(times), mode.kernelName()};
    argv.push_back(pinProcessors.empty() ? "" : std::to_string(pinProcessors[children.size() % pinProcessors.size()]));
    if (queue) {
      argv.insert(argv.end(), {"--queue", queue->name(), "--schedule", mode.scheduleName(), "--of",
                               std::to_string(threads), "--slot", std::to_string(children.size())});
    }
    children.push_back(startChildProcess(argv, error));
    if (!children.back()) throw RunFailure{"could not start a ceiling process (" + error + ")"};
  }
  auto expect = [&](ChildProcess& child, char wanted) {
    char byte = 0;
    if (!child.readByte(byte) || byte != wanted) {
      if (interrupted()) throw Interrupted{};
      throw RunFailure{"a ceiling process ended before its walk was done (its message, if any, is above)"};
    }
  };
  for (auto& child : children) expect(*child, 'r');  // each has unranked nothing yet, only started
  EnginePlatform& clock = nativePlatform();
  std::vector<std::uint64_t> wallNs;
  for (std::uint32_t k = 0; k < times; ++k) {
    if (queue) queue->value().store(0);
    const std::uint64_t start = clock.clockNs();
    for (auto& child : children) {
      if (!child->writeByte('g')) throw RunFailure{"a ceiling process ended before its walk was done"};
    }
    for (auto& child : children) expect(*child, 'd');
    wallNs.push_back(clock.clockNs() - start);
    // Each process takes chunks until it draws one past the last: fewer draws left work undone.
    if (queue && queue->value().load() < chunks + threads) {
      throw RunFailure{"the ceiling's processes left chunks of the dynamic schedule unwalked"};
    }
  }
  for (auto& child : children) {
    if (child->wait() != 0) {
      if (interrupted()) throw Interrupted{};  // Ctrl+C while waiting: the wait ended the child
      throw RunFailure{"a ceiling process failed"};
    }
  }
  return wallNs;
}

// The export files asked for, each checked before the sweep starts: a name, no two the same,
// and a place where it can be written. Raises UsageError.
void checkExports(const SweepArgs& a) {
  std::vector<std::pair<std::string, std::string>> given;  // option, path
  for (auto [option, name, path] : {std::tuple{a.jsonOption, "--json", &a.jsonFile},
                                    std::tuple{a.csvOption, "--csv", &a.csvFile},
                                    std::tuple{a.markdownOption, "--markdown", &a.markdownFile},
                                    std::tuple{a.gbenchOption, "--gbench", &a.gbenchFile}}) {
    // The option's count tells an option that was not given, which is skipped, from one given with
    // an empty name, which is refused on the next line.
    if (option == nullptr || option->count() == 0) continue;
    if (path->empty()) throw UsageError{std::string(name) + " needs a file name"};
    for (const auto& [other, otherPath] : given) {
      // Each path is compared with those accepted before it, so each pair is compared once.
      // sameFile is asked only when the two texts differ.
      if (*path == otherPath || sameFile(*path, otherPath)) {
        throw UsageError{other + " and " + name + " name the same file, " + quoteArgument(*path) +
                         "; give each export a file of its own"};
      }
    }
    checkExportPath(name, *path, a.store.resultsDb);
    given.emplace_back(name, *path);
  }
}

int sweepCommand(const SweepArgs& a) {
  checkKeepOptions(a.store);
  const std::uint32_t processors = processorCount();
  const RunInputs inputs = readRunInputs(a.r, a.n, a.times, nullptr, processors);
  checkExports(a);
  const auto rounds = static_cast<std::uint32_t>(parseWhole(kOptRounds, a.rounds, 1, 1000000));
  const auto warmup = static_cast<std::uint32_t>(parseWhole(kOptWarmup, a.warmup, 0, kMaxField));
  const std::vector<std::uint32_t> counts = sweepThreadCounts(
      a.threadsOption->count() == 0 ? defaultThreadCounts(processors)
                                    : parseWholeList(kOptThreads, a.threads, 1, kMaxThreads));
  // Every kernel with every schedule, each at every thread count.
  std::vector<WalkMode> modes;
  for (const std::string& kernel : splitOn(a.kernels, ',')) {
    for (const std::string& schedule : splitOn(a.schedules, ',')) {
      const WalkMode mode{parseKernel(kernel), parseSchedule(schedule)};
      if (std::find(modes.begin(), modes.end(), mode) != modes.end()) {
        throw UsageError{"--kernel and --schedule ask for " + mode.kernelName() + " with " + mode.scheduleName() +
                         " twice (dynamic is dynamic:" + std::to_string(kDefaultChunksPerThread) +
                         "); name each kernel and schedule once"};
      }
      modes.push_back(mode);
    }
  }
  // Every point keeps every round's times, and as many of the ceiling's.
  const double keptTimes = static_cast<double>(inputs.times) * rounds * static_cast<double>(counts.size()) *
                           static_cast<double>(modes.size()) * (a.ceiling ? 2 : 1);
  const std::uint64_t kept = keptTimes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(keptTimes);
  if (auto refusal = checkRunSize(inputs.r, inputs.n, footprintOfRun(counts.back(), kept), usableMemoryBytes())) {
    throw UsageError{refusal->text};
  }
  PreparedRun run;
  run.inputs = inputs;
  run.total = combinationCount(inputs.r, inputs.n);
  run.pin = parsePin(a.pin);
  run.pinProcessors = pinProcessorsFor(run.pin);
  run.counters = a.counters;
  const BigInteger& total = run.total;
  const double combinations = toDouble(total);

  SweepSetup setup;
  setup.r = inputs.r;
  setup.n = inputs.n;
  setup.times = inputs.times;
  setup.rounds = rounds;
  setup.warmup = warmup;
  setup.total = bigIntegerToString(total);
  setup.ceiling = a.ceiling;
  setup.pin = pinName(run.pin);
  setup.counters = a.counters;
  const std::string startTime = utcNow();
  const MachineInfo machine = machineInfo();
  const BuildInfo build = buildInfo();
  const EnvironmentInfo environment = environmentInfo();
  std::vector<SweepPoint> points;
  for (const WalkMode& m : modes) {
    for (std::uint32_t t : counts) points.push_back(SweepPoint{t, m, {}, {}, {}, {}, {}});
  }
  std::uint32_t roundsCompleted = 0;

  // The warnings of the sweep's largest thread count and of every repetition's steal together.
  auto sweepWarnings = [&] {
    std::vector<std::optional<double>> steal;
    std::vector<std::uint64_t> ns;
    for (const SweepPoint& p : points) {
      steal.insert(steal.end(), p.stealFractions.begin(), p.stealFractions.end());
      ns.insert(ns.end(), p.engineNs.begin(), p.engineNs.end());
    }
    WarningFacts facts;
    facts.threads = counts.back();
    facts.usableProcessors = processors;
    facts.buildType = build.buildType;
    facts.steal = overallSteal(steal, ns);
    return runWarnings(environment, facts);
  };

  // Exports carry whatever has been measured, also after Ctrl+C. Returns the JSON document.
  bool exported = true;
  auto exportAll = [&](bool complete) {
    const std::vector<SweepRow> rows = sweepTable(points, combinations);
    bool& ok = exported;
    auto write = [&](const std::string& path, const std::string& text) {
      if (path.empty()) return;
      if (const std::string reason = writeExport(path, text); !reason.empty()) {
        std::cerr << "kalvex-bench: could not write " << quoteArgument(path) << " (" << reason << ")\n";
        ok = false;
      }
    };
    const std::string document = sweepJson(setup, startTime, roundsCompleted, complete, machine, build, environment,
                                           sweepWarnings(), points, rows, combinations);
    write(a.jsonFile, document);
    write(a.csvFile, sweepCsv(rows));
    write(a.markdownFile, sweepMarkdown(rows));
    if (!a.gbenchFile.empty()) {
      try {
        write(a.gbenchFile, gbenchJson(readResultDocument(document), localHostName()));
      } catch (const DocumentFault& e) {  // a document of our own that our schema refuses: a fault of ours
        std::cerr << "kalvex-bench: could not write " << quoteArgument(a.gbenchFile) << " (" << e.text << ")\n";
        ok = false;
      }
    }
    return document;
  };

  catchInterrupts();
  ProgressLine progress;
  const std::size_t steps =
      static_cast<std::size_t>(rounds) * counts.size() * modes.size() * (a.ceiling ? 2 : 1);
  std::size_t done = 0;
  double doneAt = 0;  // elapsed seconds when the last step ended
  auto finishStep = [&] {
    ++done;
    doneAt = progress.elapsed();
  };
  auto show = [&](const std::string& what, std::uint32_t round) {
    const double elapsed = progress.elapsed();
    std::string text = what + ", round " + std::to_string(round + 1) + " of " + std::to_string(rounds) + ", " +
                       secondsText(elapsed) + " elapsed";
    if (done != 0) {
      const double left = doneAt / static_cast<double>(done) * static_cast<double>(steps - done) - (elapsed - doneAt);
      text += ", about " + secondsText(left > 0 ? left : 0) + " left";
    }
    progress.draw(text);
  };
  try {
    for (SweepPoint& point : points) {
      if (warmup == 0) break;
      progress.draw("warm-up at " + std::to_string(point.threads) + " threads");
      run.mode = point.mode;
      runEngine(run.request(warmup, point.threads), nullptr);
    }
    // A round walks the thread counts in turn, and at each every mode and then the ceiling of
    // every mode: what "of ceiling" compares is measured one right after the other.
    for (std::uint32_t round = 0; round < rounds; ++round) {
      for (std::uint32_t t : counts) {
        for (SweepPoint& point : points) {
          if (point.threads != t) continue;
          const std::string label =
              std::to_string(point.threads) + (point.threads == 1 ? " thread" : " threads") +
              (modes.size() > 1 ? " (" + point.mode.kernelName() + ", " + point.mode.scheduleName() + ")" : "");
          show(label, round);
          run.mode = point.mode;
          RunRequest request =
              runEngine(run.request(inputs.times, point.threads), [&](std::uint32_t) { show(label, round); });
          point.engineNs.insert(point.engineNs.end(), request.repetitionNs.begin(), request.repetitionNs.end());
          point.stealFractions.insert(point.stealFractions.end(), request.repetitionStealFraction.begin(),
                                      request.repetitionStealFraction.end());
          point.cpuNs.insert(point.cpuNs.end(), request.repetitionCpuNs.begin(), request.repetitionCpuNs.end());
          addWorkers(point.workers, request.workers);
          finishStep();
          if (interrupted()) throw Interrupted{};
        }
        // The ceiling of every mode, its schedule's own: static slices, or a dynamic one's chunks.
        for (SweepPoint& point : points) {
          if (!a.ceiling || point.threads != t) continue;
          show("ceiling at " + std::to_string(t) +
                   (modes.size() > 1 ? " (" + point.mode.kernelName() + ", " + point.mode.scheduleName() + ")" : ""),
               round);
          const std::vector<std::uint64_t> wall =
              runCeiling(inputs.r, inputs.n, total, t, inputs.times, point.mode, run.pinProcessors);
          point.ceilingNs.insert(point.ceilingNs.end(), wall.begin(), wall.end());
          finishStep();
          if (interrupted()) throw Interrupted{};
        }
      }
      ++roundsCompleted;
    }
  } catch (const Interrupted&) {
    progress.clear();
    exportAll(false);
    std::cerr << "kalvex-bench: interrupted after " << roundsCompleted << " of " << rounds
              << " rounds; what was measured is in the export files asked for\n";
    std::fflush(nullptr);
    std::_Exit(interruptExitCode());  // the run in progress is abandoned, not waited for
  } catch (const RunFailure&) {
    progress.clear();
    exportAll(false);
    throw;
  }
  progress.clear();
  std::cout << sweepTableText(setup, sweepTable(points, combinations));
  const std::string document = exportAll(true);  // before the table's flush, which may fail
  flushOutput("the table");
  printWarnings(std::cerr, sweepWarnings(), "kalvex-bench");
  keepResult(a.store, document, std::cout, "kalvex-bench");
  flushOutput("the comparison with the last sweep");
  return exported ? 0 : 1;
}

struct CeilingWorkerArgs {
  std::string r, n, first, last, times, kernel = "successor", processor;
  std::string queue, schedule = "static", of, slot;  // a dynamic schedule's: its queue, and which of T slots
};

// One process of the ceiling: walks its slice, or its share of the shared queue's chunks, once
// per 'g' read from stdin, answering 'd'.
int ceilingWorkerCommand(const CeilingWorkerArgs& a) {
  endWithParent();  // a sweep that is killed leaves no walk behind
  WorkerSlot slice;
  slice.r = parseSize("R", a.r);
  slice.n = parseSize("N", a.n);
  slice.first = parseRank("FIRST", a.first);
  slice.last = parseRank("LAST", a.last);
  const std::uint64_t times = parseWhole("TIMES", a.times, 0, kMaxField);
  if (slice.r > slice.n) throw UsageError{"R must not be greater than N"};
  if (auto refusal = checkRunSize(slice.r, slice.n, footprintOfRun(1, 0), usableMemoryBytes())) {
    throw UsageError{refusal->text};
  }
  const WalkMode mode{parseKernel(a.kernel), parseSchedule(a.schedule)};
  std::unique_ptr<SharedCounter> queue;
  std::uint32_t slot = 0;
  std::vector<WorkerSlot> slices{slice};
  if (mode.dynamicChunks != 0) {
    // The plan of the engine's T workers, whose queue is the shared one: slot `slot` of it.
    if (a.queue.empty()) throw UsageError{"a dynamic schedule's ceiling needs --queue"};
    const auto of = static_cast<std::uint32_t>(parseWhole("--of", a.of, 1, kMaxThreads));
    slot = static_cast<std::uint32_t>(parseWhole("--slot", a.slot, 0, of - 1));
    slices = assignSlices(slice.n, slice.r, combinationCount(slice.r, slice.n), of);
    std::string error;
    queue = openSharedCounter(a.queue, error);
    if (!queue) throw UsageError{"cannot open the ceiling's queue " + quoteArgument(a.queue) + " (" + error + ")"};
  }
  SlotPlan plan = planSlots(slices, mode);
  if (plan.queue) plan.queue->next = &queue->value();
  if (!a.processor.empty()) {
    const auto processor = static_cast<std::uint32_t>(parseWhole("PROCESSOR", a.processor, 0, 1u << 20));
    if (const std::string reason = threadProbe().pinCurrentThread(processor); !reason.empty()) {
      std::fprintf(stderr, "kalvex-bench: a ceiling process could not be kept on processor %u (%s)\n", processor,
                   reason.c_str());
      return 1;
    }
  }
  Combination comb(slice.r, 0);
  std::fputc('r', stdout);
  std::fflush(stdout);
  for (std::uint64_t k = 0; k < times; ++k) {
    if (std::fgetc(stdin) != 'g') return 1;  // the sweep has gone
    walkSlotTimed(plan.slots[slot], comb);  // the engine's own walk, the table built inside it
    std::fputc('d', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

// The parser stores references into the SweepArgs, which the returned callback keeps alive. The
// command must therefore be held until the command line has been parsed and run.
Command addSweepCommand(CLI::App& app) {
  auto args = std::make_shared<SweepArgs>();
  SweepArgs& sweep = *args;
  auto* sweepCmd =
      app.add_subcommand("sweep", "run the same workload at several thread counts, interleaved, and tabulate the scaling");
  sweepCmd->add_option("-r,--choose", sweep.r, "elements in each combination")->required();
  sweepCmd->add_option("-n,--from", sweep.n, "elements in the set")->required();
  // The option pointers are kept because the text alone cannot tell an empty value from an absent
  // option; they point into the app, which must outlive the command.
  sweep.threadsOption = sweepCmd->add_option("-t,--threads", sweep.threads,
                       "thread counts, comma-separated, each 1 to 1,024 (default 1, 2, 4, ... and the processors; "
                       "1 is always added)");
  sweepCmd->add_option("-k,--times", sweep.times, "repetitions per run (default 1)");
  sweepCmd->add_option("-m,--rounds", sweep.rounds, "rounds over all thread counts, 1 to 1,000,000 (default 3)");
  sweepCmd->add_option("-w,--warmup", sweep.warmup, "untimed repetitions at each thread count first (default 0)");
  sweepCmd->add_flag("-c,--ceiling", sweep.ceiling,
                     "also measure the machine's limit: T single-thread processes walking the same T slices");
  sweepCmd->add_option("--kernel", sweep.kernels, "kernels, comma-separated: successor (the default), table");
  sweepCmd->add_option("--schedule", sweep.schedules,
                       "schedules, comma-separated: static (the default), dynamic, dynamic:K");
  sweep.jsonOption = sweepCmd->add_option("--json", sweep.jsonFile, "write the whole sweep as JSON (schema kalvex-bench.sweep)");
  sweep.csvOption = sweepCmd->add_option("--csv", sweep.csvFile, "write the table as CSV, times in seconds");
  sweep.markdownOption = sweepCmd->add_option("--markdown", sweep.markdownFile, "write the table as Markdown");
  sweep.gbenchOption = sweepCmd->add_option("--gbench", sweep.gbenchFile,
                                            "write the sweep as Google Benchmark's JSON (for its compare.py)");
  addPinOption(*sweepCmd, sweep.pin);
  addCountersOption(*sweepCmd, sweep.counters);
  addKeepOptions(*sweepCmd, sweep.store);
  // Comes after the last option has been added, so that it finds the complete set.
  refuseRepeatedOptions(*sweepCmd);
  return {sweepCmd, [args] { return sweepCommand(*args); }};
}

Command addCeilingWorkerCommand(CLI::App& app) {
  auto args = std::make_shared<CeilingWorkerArgs>();
  auto* ceilingCmd = app.add_subcommand("ceiling-worker", "");  // started by sweep --ceiling; not for people
  ceilingCmd->group("");
  ceilingCmd->add_option("R", args->r)->required();
  ceilingCmd->add_option("N", args->n)->required();
  ceilingCmd->add_option("FIRST", args->first)->required();
  ceilingCmd->add_option("LAST", args->last)->required();
  ceilingCmd->add_option("TIMES", args->times)->required();
  ceilingCmd->add_option("KERNEL", args->kernel);
  ceilingCmd->add_option("PROCESSOR", args->processor);
  ceilingCmd->add_option("--queue", args->queue);
  ceilingCmd->add_option("--schedule", args->schedule);
  ceilingCmd->add_option("--of", args->of);
  ceilingCmd->add_option("--slot", args->slot);
  return {ceilingCmd, [args] { return ceilingWorkerCommand(*args); }};
}

}  // namespace kalvex
