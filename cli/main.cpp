// kalvex-bench: the combinatorics core and the benchmark engine, without a window.
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bigint/big_integer.h"
#include "cli/arguments.h"
#include "cli/json.h"
#include "cli/report.h"
#include "cli/run_command.h"
#include "cli/statistics.h"
#include "cli/sweep.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "engine/controller.h"
#include "engine/platform/platform.h"
#include "engine/platform/system.h"
#include "engine/run_request.h"
#include "engine/run_setup.h"
#include "engine/verify.h"
#include "engine/walk.h"
#include "engine/walk_table.h"
#include "engine/worker.h"

namespace {

using namespace kalvex;

// Thrown when Ctrl+C ends a sweep.
struct Interrupted {};

[[noreturn]] void refuse(const std::string& text) { throw UsageError{text}; }

// A run's failure that is not the command line's fault: exit 1.
struct RunFailure {
  std::string text;
};

// The count C(n, r) for a command, after the checks every command shares; `combinations`
// is how many combinations of r elements the command will hold at once.
BigInteger checkedCount(std::uint32_t r, std::uint32_t n, std::uint32_t combinations) {
  if (r > n) refuse("R (" + std::to_string(r) + ") must not be greater than N (" + std::to_string(n) + ")");
  if (auto refusal = checkMemory(r, combinations, usableMemoryBytes())) refuse(refusal->text);
  if (auto refusal = checkCountSize(r, n)) refuse(refusal->text);
  return combinationCount(r, n);
}

// Writes combinations as lines of space-separated indices, buffered.
class CombinationWriter {
 public:
  static constexpr std::size_t kFlushAt = 1 << 16;
  ~CombinationWriter() { flush(); }
  void write(const Combination& comb) {
    char digits[12];
    for (std::size_t i = 0; i < comb.size(); ++i) {
      if (i != 0) buffer_.push_back(' ');
      int len = std::snprintf(digits, sizeof digits, "%u", comb[i]);
      buffer_.append(digits, static_cast<std::size_t>(len));
      if (buffer_.size() > kFlushAt) flush();  // a combination's text may be far larger than memory
    }
    buffer_.push_back('\n');
    if (buffer_.size() > kFlushAt) flush();
  }
  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

// ---- count, unrank, walk ------------------------------------------------------------------

struct SliceArgs {
  std::string r, n, first, last;
};

int commandCount(const SliceArgs& a) {
  std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  std::cout << checkedCount(r, n, 0) << '\n';
  return 0;
}

int commandUnrank(const SliceArgs& a) {
  std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  BigInteger rank = parseRank("RANK", a.first);
  BigInteger total = checkedCount(r, n, 1);
  if (!(rank < total)) refuse("RANK must be below C(N, R) = " + displayCount(total));
  Combination comb(r, 0);
  combinationAtIndex(n, r, comb, rank);
  CombinationWriter().write(comb);
  return 0;
}

int commandWalk(const SliceArgs& a) {
  std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  BigInteger first = parseRank("FIRST", a.first), last = parseRank("LAST", a.last);
  BigInteger total = checkedCount(r, n, 1);
  if (last < first) refuse("FIRST must not be greater than LAST");
  if (total < last) refuse("LAST must not be greater than C(N, R) = " + displayCount(total));
  Combination comb(r, 0);
  CombinationWriter out;
  walkSlice(n, r, first, last, comb, [&out](const Combination& c) { out.write(c); });
  return 0;
}

// ---- running the engine -------------------------------------------------------------------

// Receives the finished request on the controller thread and wakes the waiting main thread.
class CliPlatform final : public EnginePlatform {
 public:
  explicit CliPlatform(EnginePlatform& base) : base_(base) {}
  std::uint32_t beginTimerResolution(std::uint32_t ms) override { return base_.beginTimerResolution(ms); }
  void endTimerResolution(std::uint32_t ms) override { base_.endTimerResolution(ms); }
  std::uint32_t clockMs() override { return base_.clockMs(); }
  std::uint64_t clockNs() override { return base_.clockNs(); }
  EventHandle createEvent() override { return base_.createEvent(); }
  void setEvent(EventHandle e) override { base_.setEvent(e); }
  bool waitForAll(const EventHandle* e, std::size_t count) override { return base_.waitForAll(e, count); }
  void closeEvent(EventHandle e) override { base_.closeEvent(e); }
  bool startThread(ThreadProc proc, void* param) override { return base_.startThread(proc, param); }
  void handBack(RunRequest*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  void repetitionStarted(const RunRequest&, std::uint32_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    repetition_ = index;
  }

  // Waits for the hand-back, calling tick(repetition index) every 200 ms meanwhile. Throws
  // Interrupted on Ctrl+C when interrupts are caught (the run goes on; the caller exits).
  void waitForHandBack(const std::function<void(std::uint32_t)>& tick) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finished_; })) {
      if (interrupted()) throw Interrupted{};
      if (tick) tick(repetition_);
    }
  }

 private:
  EnginePlatform& base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::uint32_t repetition_ = 0;
};

// Runs the engine once, as the dialog does, and returns the handed-back request. A platform
// failure is thrown as RunFailure.
RunRequest runEngine(std::uint32_t r, std::uint32_t n, std::uint32_t threads, std::uint32_t times, const WalkMode& mode,
                     const std::function<void(std::uint32_t)>& tick) {
  auto request = std::make_unique<RunRequest>();
  request->r = r;
  request->n = n;
  request->times = times;
  request->threads = threads;
  request->tableKernel = mode.kernel == Kernel::table;
  request->dynamicChunks = mode.dynamicChunks;
  auto platform = std::make_unique<CliPlatform>(nativePlatform());
  setEnginePlatform(platform.get());
  if (!platform->startThread(ControllerThreadProc, request.get())) {
    setEnginePlatform(nullptr);
    throw RunFailure{"could not start the controller thread; close other programs and try again"};
  }
  try {
    platform->waitForHandBack(tick);
  } catch (const Interrupted&) {
    // The process is about to exit with the controller still running: leave it what it uses.
    platform.release();
    request.release();
    throw;
  }
  // The controller's last touch of the platform is its hand-back; wait until it has left it.
  while (runInProgress()) std::this_thread::yield();
  setEnginePlatform(nullptr);
  RunRequest result = std::move(*request);
  if (!result.failure.empty()) throw RunFailure{runFailureText(result)};
  return result;
}

// "repetition k of K, 3.1 s elapsed" on a terminal's stderr, once a run takes a second.
class ProgressLine {
 public:
  ProgressLine() : shown_(isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() { clear(); }
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void draw(const std::string& text) {
    if (!shown_) return;
    std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), text.c_str());
    std::fflush(stderr);
    if (text.size() > width_) width_ = text.size();
  }
  void clear() {
    if (!shown_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  std::size_t width_ = 0;
};

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// ---- run ----------------------------------------------------------------------------------

int commandRun(const RunArgs& a) {
  const PreparedRun run = prepareRun(a);
  const RunInputs& inputs = run.inputs;
  const std::string startTime = utcNow();
  ProgressLine progress;
  if (!a.json) {
    auto tick = [&](const char* what, std::uint32_t count) {
      return [&progress, what, count](std::uint32_t k) {
        if (progress.elapsed() >= 1.0) {
          progress.draw(std::string(what) + " " + std::to_string(k + 1) + " of " + std::to_string(count) + ", " +
                        seconds(progress.elapsed()) + " elapsed");
        }
      };
    };
    if (run.warmup != 0) runEngine(inputs.r, inputs.n, inputs.threads, run.warmup, run.mode, tick("warm-up repetition", run.warmup));
    RunRequest request = runEngine(inputs.r, inputs.n, inputs.threads, inputs.times, run.mode, tick("repetition", inputs.times));
    progress.clear();
    std::cout << resultsText(request, run.processors, displayCount(run.total)) << '\n';
    if (a.stats) std::cout << '\n' << statisticsText(request.repetitionNs, countAsDouble(run.total), request.threads);
  } else {
    if (run.warmup != 0) runEngine(inputs.r, inputs.n, inputs.threads, run.warmup, run.mode, nullptr);
    RunRequest request = runEngine(inputs.r, inputs.n, inputs.threads, inputs.times, run.mode, nullptr);
    JsonWriter json;
    json.beginObject().field("schema", "kalvex-bench.run").field("schemaVersion", std::uint32_t{2});
    writeRunMembers(json, request, run, startTime);
    json.endObject();
    std::cout << json.text() << '\n';
  }
  std::cout.flush();
  if (!a.verify) return 0;

  // A dynamic schedule's chunks are the slices it walks.
  const std::uint32_t slices = run.mode.dynamicChunks == 0 ? inputs.threads : run.mode.dynamicChunks * inputs.threads;
  VerifyReport report = verifyRun(inputs.n, inputs.r, slices, run.mode.kernel);
  (a.json ? std::cerr : std::cout) << verifiedText(report, slices);
  for (const std::string& m : report.mismatches) std::cerr << "kalvex-bench: verification failed: " << m << '\n';
  return report.ok() ? 0 : 1;
}

// ---- sweep --------------------------------------------------------------------------------

struct SweepArgs {
  std::string r, n, threads, times = "1", rounds = "3", warmup = "0", kernels = "successor", schedules = "static";
  std::string jsonFile, csvFile, markdownFile;
  bool ceiling = false;
};

// The machine's ceiling at T: T copies of this program, each walking one of the T slices on
// its one thread, released together for each repetition. Returns each repetition's wall time.
std::vector<std::uint64_t> runCeiling(std::uint32_t r, std::uint32_t n, const BigInteger& total, std::uint32_t threads,
                                      std::uint32_t times, const WalkMode& mode) {
  static const std::string program = currentExecutablePath();
  if (program.empty()) throw RunFailure{"cannot find this program's own file to start the ceiling's processes"};
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const WorkerSlot& slot : assignSlices(n, r, total, threads)) {
    std::string error;
    children.push_back(startChildProcess({program, "ceiling-worker", std::to_string(r), std::to_string(n),
                                          bigIntegerToString(slot.first), bigIntegerToString(slot.last),
                                          std::to_string(times), mode.kernelName()},
                                         error));
    if (!children.back()) throw RunFailure{"could not start a ceiling process (" + error + ")"};
  }
  auto expect = [&](ChildProcess& child, char wanted) {
    char byte = 0;
    if (!child.readByte(byte) || byte != wanted) {
      if (interrupted()) throw Interrupted{};
      throw RunFailure{"a ceiling process ended before its walk was done"};
    }
  };
  for (auto& child : children) expect(*child, 'r');  // each has unranked nothing yet, only started
  EnginePlatform& clock = nativePlatform();
  std::vector<std::uint64_t> wallNs;
  for (std::uint32_t k = 0; k < times; ++k) {
    const std::uint64_t start = clock.clockNs();
    for (auto& child : children) {
      if (!child->writeByte('g')) throw RunFailure{"a ceiling process ended before its walk was done"};
    }
    for (auto& child : children) expect(*child, 'd');
    wallNs.push_back(clock.clockNs() - start);
  }
  for (auto& child : children) {
    if (child->wait() != 0) throw RunFailure{"a ceiling process failed"};
  }
  return wallNs;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

int commandSweep(const SweepArgs& a) {
  const std::uint32_t processors = processorCount();
  const RunInputs inputs = checkedRunInputs(a.r, a.n, a.times, nullptr, processors);
  const auto rounds = static_cast<std::uint32_t>(parseWhole(kOptRounds, a.rounds, 1, 1000000));
  const auto warmup = static_cast<std::uint32_t>(parseWhole(kOptWarmup, a.warmup, 0, kMaxField));
  const std::vector<std::uint32_t> counts = sweepThreadCounts(
      a.threads.empty() ? defaultThreadCounts(processors) : parseWholeList(kOptThreads, a.threads, 1, kMaxThreads));
  if (auto refusal = checkMemory(inputs.r, counts.back(), usableMemoryBytes())) refuse(refusal->text);
  if (auto refusal = checkCountSize(inputs.r, inputs.n)) refuse(refusal->text);
  const BigInteger total = combinationCount(inputs.r, inputs.n);
  const double combinations = countAsDouble(total);

  SweepSetup setup;
  setup.r = inputs.r;
  setup.n = inputs.n;
  setup.times = inputs.times;
  setup.rounds = rounds;
  setup.warmup = warmup;
  setup.total = bigIntegerToString(total);
  setup.ceiling = a.ceiling;
  const std::string startTime = utcNow();
  const MachineInfo machine = machineInfo();
  const BuildInfo build = buildInfo();
  // Every kernel with every schedule, each at every thread count.
  std::vector<WalkMode> modes;
  for (const std::string& kernel : splitOn(a.kernels, ',')) {
    for (const std::string& schedule : splitOn(a.schedules, ',')) {
      modes.push_back(WalkMode{parseKernel(kernel), parseSchedule(schedule)});
    }
  }
  std::vector<Kernel> kernels;  // the ceiling is measured once per kernel
  for (const WalkMode& m : modes) {
    if (std::find(kernels.begin(), kernels.end(), m.kernel) == kernels.end()) kernels.push_back(m.kernel);
  }
  std::vector<SweepPoint> points;
  for (const WalkMode& m : modes) {
    for (std::uint32_t t : counts) points.push_back(SweepPoint{t, m, {}, {}});
  }
  std::uint32_t roundsCompleted = 0;

  // Exports carry whatever has been measured, also after Ctrl+C.
  auto exportAll = [&](bool complete) {
    const std::vector<SweepRow> rows = sweepTable(points, combinations);
    bool ok = true;
    auto write = [&](const std::string& path, const std::string& text) {
      if (path.empty() || writeFile(path, text)) return;
      std::cerr << "kalvex-bench: could not write " << path << "; check that its folder exists and is writable\n";
      ok = false;
    };
    write(a.jsonFile, sweepJson(setup, startTime, roundsCompleted, complete, machine, build, points, rows, combinations));
    write(a.csvFile, sweepCsv(rows));
    write(a.markdownFile, sweepMarkdown(rows));
    return ok;
  };

  catchInterrupts();
  ProgressLine progress;
  const std::size_t steps =
      static_cast<std::size_t>(rounds) * counts.size() * (modes.size() + (a.ceiling ? kernels.size() : 0));
  std::size_t done = 0;
  double doneAt = 0;  // elapsed seconds when the last step ended
  auto finishStep = [&] {
    ++done;
    doneAt = progress.elapsed();
  };
  auto show = [&](const std::string& what, std::uint32_t round) {
    const double elapsed = progress.elapsed();
    std::string text = what + ", round " + std::to_string(round + 1) + " of " + std::to_string(rounds) + ", " +
                       seconds(elapsed) + " elapsed";
    if (done != 0) {
      const double left = doneAt / static_cast<double>(done) * static_cast<double>(steps - done) - (elapsed - doneAt);
      text += ", about " + seconds(left > 0 ? left : 0) + " left";
    }
    progress.draw(text);
  };
  try {
    for (SweepPoint& point : points) {
      if (warmup == 0) break;
      progress.draw("warm-up at " + std::to_string(point.threads) + " threads");
      runEngine(inputs.r, inputs.n, point.threads, warmup, point.mode, nullptr);
    }
    for (std::uint32_t round = 0; round < rounds; ++round) {
      for (SweepPoint& point : points) {
        const std::string label =
            std::to_string(point.threads) + (point.threads == 1 ? " thread" : " threads") +
            (modes.size() > 1 ? " (" + point.mode.kernelName() + ", " + point.mode.scheduleName() + ")" : "");
        show(label, round);
        RunRequest request = runEngine(inputs.r, inputs.n, point.threads, inputs.times, point.mode,
                                       [&](std::uint32_t) { show(label, round); });
        point.engineNs.insert(point.engineNs.end(), request.repetitionNs.begin(), request.repetitionNs.end());
        finishStep();
        if (interrupted()) throw Interrupted{};
      }
      for (Kernel kernel : a.ceiling ? kernels : std::vector<Kernel>{}) {
        const WalkMode mode{kernel, 0};
        for (std::uint32_t t : counts) {
          show("ceiling at " + std::to_string(t) + (kernels.size() > 1 ? " (" + mode.kernelName() + ")" : ""), round);
          const std::vector<std::uint64_t> wall = runCeiling(inputs.r, inputs.n, total, t, inputs.times, mode);
          for (SweepPoint& point : points) {
            if (point.threads == t && point.mode.kernel == kernel) {
              point.ceilingNs.insert(point.ceilingNs.end(), wall.begin(), wall.end());
            }
          }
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
    std::_Exit(130);  // the run in progress is abandoned, not waited for
  } catch (const RunFailure&) {
    progress.clear();
    exportAll(false);
    throw;
  }
  progress.clear();
  std::cout << sweepTableText(setup, sweepTable(points, combinations));
  std::cout.flush();
  return exportAll(true) ? 0 : 1;
}

// One process of the ceiling: walks its slice once per 'g' read from stdin, answering 'd'.
int commandCeilingWorker(const SliceArgs& a, const std::string& timesText, const std::string& kernelText) {
  const std::uint32_t r = parseSize("R", a.r), n = parseSize("N", a.n);
  const BigInteger first = parseRank("FIRST", a.first), last = parseRank("LAST", a.last);
  const std::uint64_t times = parseWhole("TIMES", timesText, 0, kMaxField);
  const Kernel kernel = parseKernel(kernelText);
  const std::uint64_t cache = tableCacheBytes();  // read once, outside the timed walks
  Combination comb(r, 0);
  std::fputc('r', stdout);
  std::fflush(stdout);
  for (std::uint64_t k = 0; k < times; ++k) {
    if (std::fgetc(stdin) != 'g') return 1;  // the sweep has gone
    // The table is built inside the timed walk, as a worker builds it.
    const SuffixTable table = kernel == Kernel::table ? suffixTableFor(n, r, cache) : SuffixTable{};
    walkSliceByTable(n, r, first, last, comb, table, KeepAlive{});
    std::fputc('d', stdout);
    std::fflush(stdout);
  }
  return 0;
}

// ---- the command line ---------------------------------------------------------------------

int dispatch(int argc, char** argv) {
  CLI::App app{"kalvex-bench: exact counts, unranking, walks and benchmark runs over the r-element\n"
               "combinations of an n-element set.",
               "kalvex-bench"};
  app.set_version_flag("--version", versionText());
  app.require_subcommand(1);
  app.fallthrough(false);

  SliceArgs slice;
  std::string ceilingTimes;
  auto* count = app.add_subcommand("count", "print C(N, R), every digit");
  count->add_option("R", slice.r, "elements in each combination")->required();
  count->add_option("N", slice.n, "elements in the set")->required();
  auto* unrank = app.add_subcommand("unrank", "print the combination of lexicographic rank RANK, as indices");
  unrank->add_option("R", slice.r, "elements in each combination")->required();
  unrank->add_option("N", slice.n, "elements in the set")->required();
  unrank->add_option("RANK", slice.first, "a rank from 0 to C(N, R) - 1, any number of digits")->required();
  auto* walk = app.add_subcommand("walk", "print the combinations of ranks FIRST .. LAST-1, one per line");
  walk->add_option("R", slice.r, "elements in each combination")->required();
  walk->add_option("N", slice.n, "elements in the set")->required();
  walk->add_option("FIRST", slice.first, "the first rank")->required();
  walk->add_option("LAST", slice.last, "the rank after the last one, at most C(N, R)")->required();

  RunArgs run;
  auto* runCmd = app.add_subcommand("run", "time a whole benchmark run, as the dialog does, and print its results");
  addRunOptions(*runCmd, run);

  SweepArgs sweep;
  auto* sweepCmd =
      app.add_subcommand("sweep", "run the same workload at several thread counts, interleaved, and tabulate the scaling");
  sweepCmd->add_option("-r,--choose", sweep.r, "elements in each combination")->required();
  sweepCmd->add_option("-n,--from", sweep.n, "elements in the set")->required();
  sweepCmd->add_option("-t,--threads", sweep.threads,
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
  sweepCmd->add_option("--json", sweep.jsonFile, "write the whole sweep as JSON (schema kalvex-bench.sweep)");
  sweepCmd->add_option("--csv", sweep.csvFile, "write the table as CSV, times in seconds");
  sweepCmd->add_option("--markdown", sweep.markdownFile, "write the table as Markdown");

  auto* ceilingCmd = app.add_subcommand("ceiling-worker", "");  // started by sweep --ceiling; not for people
  ceilingCmd->group("");
  ceilingCmd->add_option("R", slice.r)->required();
  ceilingCmd->add_option("N", slice.n)->required();
  ceilingCmd->add_option("FIRST", slice.first)->required();
  ceilingCmd->add_option("LAST", slice.last)->required();
  ceilingCmd->add_option("TIMES", ceilingTimes)->required();
  std::string ceilingKernel = "successor";
  ceilingCmd->add_option("KERNEL", ceilingKernel);

  // A value is taken as given, even one that looks like an option ("-r -1"), so that the
  // number's own check can say what is wrong with it.
  for (CLI::App* sub : {runCmd, sweepCmd}) {
    for (CLI::Option* option : sub->get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    CLI::App* where = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    const std::string help = where == &app ? "kalvex-bench --help" : "kalvex-bench " + where->get_name() + " --help";
    throw UsageError{oneShortLine(e.what()) + " (see " + help + ")"};
  }
  if (count->parsed()) return commandCount(slice);
  if (unrank->parsed()) return commandUnrank(slice);
  if (walk->parsed()) return commandWalk(slice);
  if (runCmd->parsed()) return commandRun(run);
  if (sweepCmd->parsed()) return commandSweep(sweep);
  if (ceilingCmd->parsed()) return commandCeilingWorker(slice, ceilingTimes, ceilingKernel);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "kalvex-bench: " << e.text << '\n';
    return 2;
  } catch (const RunFailure& e) {
    std::cerr << "kalvex-bench: " << e.text << '\n';
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "kalvex-bench: out of memory; try a smaller N or R\n";
    return 1;
  }
}
