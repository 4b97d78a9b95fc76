// kalvex-bench-mpi: the same run as `kalvex-bench run`, across K processes of T threads each.
//
//   mpirun -np K kalvex-bench-mpi run -r R -n N -t T [-k TIMES] [--json] [--verify] [--timeout S]
//
// Every process reads the same command line and makes the same checks, so bad input is found
// everywhere at once and reported by process 0 alone. The ranks are split into K × T slices by
// the engine's rule; process p runs slices p·T .. p·T + T − 1 with the engine's own loop,
// between barriers that start and end each repetition.
#include <mpi.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bigint/big_integer.h"
#include "cli/account/build_info.h"
#include "cli/account/environment.h"
#include "cli/account/worker_report.h"
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/run_command.h"
#include "engine/platform/platform.h"
#include "engine/run_checks.h"
#include "engine/run_slots.h"
#include "engine/slices.h"
#include "engine/verify.h"
#include "results/json_writer.h"
#include "results/order_statistics.h"
#include "text/number_text.h"

namespace {

using namespace kalvex;

struct World {
  int rank = 0;
  int size = 1;
  bool root() const { return rank == 0; }
};

// Ends the whole job: a process that cannot go on must not leave the others in a barrier.
[[noreturn]] void abortJob(const World& world, const std::string& text) {
  std::cerr << "kalvex-bench-mpi: process " << world.rank << ": " << text << std::endl;
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::abort();  // not reached
}

// This process's host, as MPI names it.
std::string hostName() {
  char host[MPI_MAX_PROCESSOR_NAME] = {};
  int hostLength = 0;
  MPI_Get_processor_name(host, &hostLength);
  return std::string(host, static_cast<std::size_t>(hostLength));
}

// --timeout: ends the job when what this process waits for (the others at a barrier or a
// gather, or its own repetition) has not come within the bound. A host cut off, a process
// stopped or one that died leaves the others in a barrier for ever otherwise. The line names
// the process, its host and what it waited for; then MPI_Abort, and should that hang too (the
// launcher cannot reach a host), the process exits by itself a few seconds later.
class Watchdog {
 public:
  Watchdog(const World& world, double seconds) : world_(world), seconds_(seconds) {
    if (seconds_ > 0) thread_ = std::thread([this] { watch(); });
  }
  ~Watchdog() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From now, `what` must come within the bound.
  void arm(std::string what) {
    if (seconds_ <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = std::move(what);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(seconds_));
    armed_ = true;
    changed_.notify_all();
  }
  void disarm() {
    if (seconds_ <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stop_) return;
      if (!armed_) {
        changed_.wait(lock);
        continue;
      }
      if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stop_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        break;
      }
    }
    std::cerr << "kalvex-bench-mpi: process " << world_.rank << " on " << host_ << ": " << what_
              << " did not complete within " << formatNumber("%g", seconds_) << " s (--timeout); ending the job"
              << std::endl;
    lock.unlock();
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      std::_Exit(1);  // MPI_Abort could not reach the launcher
    }).detach();
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::_Exit(1);
  }

  const World& world_;
  const double seconds_;
  const std::string host_ = hostName();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string what_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false, stop_ = false;
  std::thread thread_;
};

// Every process's text, at process 0 (empty elsewhere). Texts travel as bytes, so big numbers
// arrive exactly as their decimal digits.
std::vector<std::string> gatherTexts(const World& world, const std::string& mine) {
  const int length = static_cast<int>(mine.size());
  std::vector<int> lengths(world.root() ? world.size : 0), offsets(lengths.size());
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::string all;
  if (world.root()) {
    int at = 0;
    for (int p = 0; p < world.size; ++p) {
      offsets[p] = at;
      at += lengths[p];
    }
    all.resize(static_cast<std::size_t>(at));
  }
  MPI_Gatherv(mine.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
  std::vector<std::string> texts;
  for (int p = 0; world.root() && p < world.size; ++p) {
    texts.push_back(all.substr(static_cast<std::size_t>(offsets[p]), static_cast<std::size_t>(lengths[p])));
  }
  return texts;
}

// Barriers around every repetition; process 0 reads MPI_Wtime just after each one. Each wait,
// and each repetition, is watched.
class BarrierFence final : public RepetitionFence {
 public:
  BarrierFence(Watchdog& watchdog, const char* kind) : watchdog_(watchdog), kind_(kind) {}
  void beforeRepetition(std::uint32_t index) override {
    watchdog_.arm("the barrier before " + name(index));
    MPI_Barrier(MPI_COMM_WORLD);
    watchdog_.arm(name(index));
    start_ = MPI_Wtime();
    if (first_ < 0) first_ = start_;
  }
  void afterRepetition(std::uint32_t index) override {
    watchdog_.arm("the barrier after " + name(index));
    MPI_Barrier(MPI_COMM_WORLD);
    watchdog_.disarm();
    last_ = MPI_Wtime();
    wallNs.push_back(static_cast<std::uint64_t>((last_ - start_) * 1e9 + 0.5));
  }
  // From the first barrier to the last, in seconds; 0 for no repetition.
  double wallSeconds() const { return first_ < 0 ? 0 : last_ - first_; }
  std::vector<std::uint64_t> wallNs;  // each repetition, barrier to barrier

 private:
  std::string name(std::uint32_t index) const { return std::string(kind_) + " " + std::to_string(index + 1); }
  Watchdog& watchdog_;
  const char* kind_;
  double start_ = 0, first_ = -1, last_ = 0;
};

// What a barrier across every process takes, as each repetition has one at either end: the
// median of a few, measured before the timed repetitions, as process 0 sees it.
std::uint64_t barrierRoundTripNs(Watchdog& watchdog) {
  constexpr int kRounds = 7;
  std::vector<double> ns;
  watchdog.arm("the barriers that time a barrier's round trip");
  MPI_Barrier(MPI_COMM_WORLD);  // every process has arrived: the rounds time the barrier alone
  for (int i = 0; i < kRounds; ++i) {
    const double start = MPI_Wtime();
    MPI_Barrier(MPI_COMM_WORLD);
    ns.push_back((MPI_Wtime() - start) * 1e9);
  }
  watchdog.disarm();
  return static_cast<std::uint64_t>(medianOf(std::move(ns)) + 0.5);
}

// The K × T slices of the run by the engine's rule, of which this process keeps its own T.
std::vector<WorkerSlot> ownSlices(const World& world, const PreparedRun& run) {
  const std::uint32_t threads = run.inputs.threads;
  const auto slices = static_cast<std::uint64_t>(threads) * static_cast<std::uint64_t>(world.size);
  if (slices > 0xFFFFFFFFu) throw UsageError{"the processes and threads make more than 4,294,967,295 slices"};
  std::vector<WorkerSlot> all = assignSlices(run.inputs.n, run.inputs.r, run.total, static_cast<std::uint32_t>(slices));
  const auto firstSlice = static_cast<std::ptrdiff_t>(world.rank) * threads;
  return std::vector<WorkerSlot>(all.begin() + firstSlice, all.begin() + firstSlice + threads);
}

// `slices`: what each process would walk, as each process computed it, without walking.
int slicesCommand(const World& world, const RunArgs& args) {
  const PreparedRun run = prepareRun(args);
  const std::vector<WorkerSlot> mine = ownSlices(world, run);
  const std::vector<std::string> reports =
      gatherTexts(world, bigIntegerToString(mine.front().first) + "\n" + bigIntegerToString(mine.back().last));
  if (!world.root()) return 0;
  JsonWriter json;
  json.beginObject()
      .field("schema", "kalvex-bench.mpi-slices")
      .field("schemaVersion", std::uint32_t{1})
      .field("processCount", static_cast<std::uint32_t>(world.size))
      .field("threads", run.inputs.threads)
      .field("total", bigIntegerToString(run.total));
  json.key("processes").beginArray();
  for (int p = 0; p < world.size; ++p) {
    const std::vector<std::string> lines = splitOn(reports[static_cast<std::size_t>(p)], '\n');
    json.beginObject().field("rank", static_cast<std::uint32_t>(p)).field("first", lines.at(0)).field("last", lines.at(1));
    json.endObject();
  }
  json.endArray().endObject();
  std::cout << json.text() << '\n';
  flushOutput("the slices");
  return 0;
}

// The memory check across the processes of each host, before any of them allocates: every
// process learns every host name, checks its own host, and all refuse when one does. Returns
// every process's host name.
std::vector<std::string> checkHostsMemory(const World& world, const PreparedRun& run) {
  char host[MPI_MAX_PROCESSOR_NAME] = {};
  int hostLength = 0;
  MPI_Get_processor_name(host, &hostLength);
  std::vector<char> all(static_cast<std::size_t>(world.size) * MPI_MAX_PROCESSOR_NAME);
  MPI_Allgather(host, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, all.data(), MPI_MAX_PROCESSOR_NAME, MPI_CHAR, MPI_COMM_WORLD);
  std::vector<std::string> hosts;
  for (int p = 0; p < world.size; ++p) hosts.emplace_back(all.data() + static_cast<std::size_t>(p) * MPI_MAX_PROCESSOR_NAME);
  // The host's physical memory is shared; an address-space limit is each process's own, and
  // prepareRun has checked that.
  const std::optional<Refusal> refusal = checkHostMemory(run, hosts, static_cast<std::size_t>(world.rank),
                                                         availableMemoryBytes());
  const std::vector<std::string> texts = gatherTexts(world, refusal ? refusal->text : "");
  int refused = refusal ? 1 : 0, anyRefused = 0;
  MPI_Allreduce(&refused, &anyRefused, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (anyRefused == 0) return hosts;
  for (const std::string& text : texts) {
    if (!text.empty()) throw UsageError{text};  // process 0 says it
  }
  throw UsageError{""};  // the others only exit
}

int runCommand(const World& world, const RunArgs& args, double timeoutSeconds) {
  checkKeepOptions(args.store);
  PreparedRun run = prepareRun(args);  // the same on every process
  Watchdog watchdog(world, timeoutSeconds);
  watchdog.arm("the start of every process");
  const std::vector<std::string> hosts = checkHostsMemory(world, run);
  watchdog.disarm();
  // The processes of one host take the pinning's processors in turn, T each, as one process's
  // workers would: the second process of a host starts where the first one's workers end.
  if (!run.pinProcessors.empty()) {
    const auto before = std::count(hosts.begin(), hosts.begin() + world.rank, hosts[static_cast<std::size_t>(world.rank)]);
    const std::size_t shift = static_cast<std::size_t>(before) * run.inputs.threads % run.pinProcessors.size();
    std::rotate(run.pinProcessors.begin(), run.pinProcessors.begin() + static_cast<std::ptrdiff_t>(shift),
                run.pinProcessors.end());
  }
  const std::uint32_t threads = run.inputs.threads;
  const auto slices = static_cast<std::uint64_t>(threads) * static_cast<std::uint64_t>(world.size);
  // The kernel and schedule within this process's share, as kalvex-bench run has them.
  SlotPlan plan = planSlots(ownSlices(world, run), run.mode);
  const std::vector<WorkerSlot>& mine = plan.slots;
  const std::size_t firstSlice = static_cast<std::size_t>(world.rank) * threads;
  const std::string startTime = utcNow();

  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    if (!run.pinProcessors.empty()) plan.slots[i].pinProcessor = run.pinProcessors[i % run.pinProcessors.size()];
    plan.slots[i].countEvents = run.counters;
  }
  EnginePlatform& platform = enginePlatform();
  BarrierFence fence(watchdog, "repetition");
  std::vector<std::uint64_t> ownNs;
  std::vector<std::optional<double>> ownSteal;
  std::vector<std::optional<std::uint64_t>> ownCpu;
  std::string failure;
  std::uint64_t barrierNs = 0;
  const std::string resolution = withTimerResolution(platform, [&] {
    if (run.warmup != 0) {
      BarrierFence warmupFence(watchdog, "warm-up repetition");
      std::vector<std::uint64_t> untimed;
      failure = runSlots(platform, plan.slots, run.warmup, untimed, &warmupFence);
      if (!failure.empty()) return;
      for (WorkerSlot& slot : plan.slots) slot.account = WorkerAccount{};  // the timed repetitions' only
    }
    ownNs.reserve(run.inputs.times);
    barrierNs = barrierRoundTripNs(watchdog);
    failure = runSlots(platform, plan.slots, run.inputs.times, ownNs, &fence, &ownSteal, &ownCpu);
  });
  if (!resolution.empty()) abortJob(world, resolution);
  if (!failure.empty()) abortJob(world, failure);

  // Each process's own repetition times, its host and its slices, at process 0.
  watchdog.arm("gathering every process's figures at process 0");
  std::string own = hostName() + "\n" + std::to_string(processorCount()) +
                    "\n" + bigIntegerToString(mine.front().first) + "\n" + bigIntegerToString(mine.back().last);
  for (std::uint64_t ns : ownNs) own += "\n" + std::to_string(ns);
  const std::vector<std::string> reports = gatherTexts(world, own);
  // Each process's account of its workers and its environment, as JSON members, and its warnings.
  RunRequest ownRun = run.request(run.inputs.times);
  ownRun.repetitionNs = ownNs;
  ownRun.repetitionStealFraction = ownSteal;
  ownRun.repetitionCpuNs = ownCpu;
  ownRun.workers = workerResults(plan.slots);
  JsonWriter ownJson;
  ownJson.beginObject();
  writeWorkerMembers(ownJson, ownRun, run.counters);
  writeMachine(ownJson, machineInfo());
  writeEnvironment(ownJson, run.environment);
  ownJson.endObject();
  const std::vector<std::string> accounts = gatherTexts(world, ownJson.text());
  std::string ownWarnings;  // a line each: its code, a tab, its text
  for (const Warning& w : warningsOf(ownRun, run)) ownWarnings += std::string(warningCode(w.kind)) + "\t" + w.text + "\n";
  const std::vector<std::string> warningTexts = gatherTexts(world, ownWarnings);
  const std::vector<std::string> workerTexts =
      gatherTexts(world, args.stats ? workersText(ownRun.workers, ownRun.repetitionStealFraction, run.counters) : "");

  // Each process checks its own slices; process 0 sums the exact totals.
  VerifyReport verified;
  if (args.verify) {
    VerifyReport part = verifySlots(planSlots(mine, WalkMode{run.mode.kernel, 0}).slots, threads,
                                   static_cast<std::uint32_t>(firstSlice + 1));
    std::string text = bigIntegerToString(part.combinations) + "\n" + bigIntegerToString(part.elementSum) + "\n" +
                       std::to_string(part.slicesChecked);
    for (const std::string& m : part.mismatches) text += "\n" + m;
    for (const std::string& t : gatherTexts(world, text)) {
      const std::vector<std::string> lines = splitOn(t, '\n');
      verified.combinations += stringToBigInteger(lines.at(0));
      verified.elementSum += stringToBigInteger(lines.at(1));
      verified.slicesChecked += static_cast<std::uint32_t>(std::stoul(lines.at(2)));
      verified.mismatches.insert(verified.mismatches.end(), lines.begin() + 3, lines.end());
    }
  }
  watchdog.disarm();
  if (!world.root()) return 0;

  // mpirun binds each process to one core by default for two processes or fewer: T threads
  // would then share that core. Say so rather than report a figure that means nothing; the
  // process's own warning of too few processors says less, and is left out.
  std::vector<Warning> warnings;
  std::vector<bool> bound(static_cast<std::size_t>(world.size), false);
  for (int p = 0; p < world.size; ++p) {
    const std::vector<std::string> lines = splitOn(reports[static_cast<std::size_t>(p)], '\n');
    const auto usable = static_cast<std::uint32_t>(std::stoul(lines.at(1)));
    if (usable >= threads) continue;
    bound[static_cast<std::size_t>(p)] = true;
    warnings.push_back(processBindingWarning(static_cast<std::uint32_t>(p), lines.at(0), usable, threads));
    if (args.json) std::cerr << "kalvex-bench-mpi: warning: " << warnings.back().text << "\n";
  }
  for (int p = 0; p < world.size; ++p) {
    const std::string host = splitOn(reports[static_cast<std::size_t>(p)], '\n').at(0);
    for (const std::string& line : splitOn(warningTexts[static_cast<std::size_t>(p)], '\n')) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::optional<WarningKind> kind = warningKindOf(line.substr(0, tab));
      if (!kind || (bound[static_cast<std::size_t>(p)] && *kind == WarningKind::oversubscribed)) continue;
      warnings.push_back(ofProcess({*kind, line.substr(tab + 1)}, static_cast<std::uint32_t>(p), host));
    }
  }
  if (args.verify) checkTotals(verified, run.inputs.n, run.inputs.r);
  RunRequest request = run.request(run.inputs.times);
  request.durationNs = static_cast<std::uint64_t>(fence.wallSeconds() * 1e9 + 0.5);
  request.durationMs = static_cast<std::uint32_t>(fence.wallSeconds() * 1e3 + 0.5);
  request.repetitionNs = fence.wallNs;
  RunOutput output;
  output.schema = "kalvex-bench.mpi-run";
  output.schemaVersion = 3;
  output.ownWorkers = false;
  output.moreWarnings = warnings;
  output.program = "kalvex-bench-mpi";
  output.workers = static_cast<std::uint32_t>(slices);
  output.processes = static_cast<std::uint32_t>(world.size);
  output.moreMembers = [&](JsonWriter& json) {
    json.field("barrierRoundTripNs", barrierNs);
    json.key("verified");
    if (args.verify) {
      json.beginObject()
          .field("ok", verified.ok())
          .field("combinations", bigIntegerToString(verified.combinations))
          .field("expectedCombinations", bigIntegerToString(verified.expectedCombinations))
          .field("slicesChecked", verified.slicesChecked)
          .key("mismatches")
          .beginArray();
      for (const std::string& m : verified.mismatches) json.value(m);
      json.endArray().endObject();
    } else {
      json.null();
    }
    json.field("processCount", static_cast<std::uint32_t>(world.size));
    json.key("processes").beginArray();
    for (int p = 0; p < world.size; ++p) {
      const std::vector<std::string> lines = splitOn(reports[static_cast<std::size_t>(p)], '\n');
      json.beginObject()
          .field("rank", static_cast<std::uint32_t>(p))
          .field("host", lines.at(0))
          .field("processors", static_cast<std::uint32_t>(std::stoul(lines.at(1))))
          .field("firstSlice", static_cast<std::uint64_t>(p) * threads)
          .field("slices", threads)
          .field("first", lines.at(2))
          .field("last", lines.at(3));
      json.key("repetitionsNs").beginArray();
      for (std::size_t i = 4; i < lines.size(); ++i) json.value(static_cast<std::uint64_t>(std::stoull(lines[i])));
      json.endArray();
      json.membersOf(accounts[static_cast<std::size_t>(p)]);
      json.endObject();
    }
    json.endArray();
  };
  const std::string document = printRun(args, request, run, startTime, output);
  if (!args.json) {
    std::cout << "Barrier round trip: " << formatDuration(static_cast<double>(barrierNs))
              << " (median of 7, before the repetitions); each repetition includes one.\n";
    flushOutput("the barrier's round trip");
  }
  if (args.stats && !args.json) {
    for (int p = 0; p < world.size; ++p) {
      std::cout << "\nProcess " << p << " on " << splitOn(reports[static_cast<std::size_t>(p)], '\n').at(0) << ":\n"
                << workerTexts[static_cast<std::size_t>(p)];
    }
    flushOutput("the workers of each process");
  }
  int code = 0;
  if (args.verify) {
    code = reportVerification(args, verified, static_cast<std::uint32_t>(slices), "kalvex-bench-mpi");
  }
  keepResult(args.store, document, args.json ? std::cerr : std::cout, "kalvex-bench-mpi");
  if (!args.json) flushOutput("the comparison with the last run");
  return code;
}

// Parses and runs; a refusal is the same on every process, so each returns 2 and only
// process 0 says why.
int dispatch(const World& world, int argc, char** argv) {
  CLI::App app{"kalvex-bench-mpi: a kalvex-bench run across the processes of an MPI job\n"
               "(start it with mpirun -np K kalvex-bench-mpi run ...).",
               "kalvex-bench-mpi"};
  app.set_version_flag("--version", versionText("kalvex-bench-mpi"));
  app.require_subcommand(1);
  RunArgs args;
  std::string timeout;
  CLI::App* run = app.add_subcommand("run", "time a whole run: K processes × T threads, K × T slices");
  addRunOptions(*run, args);
  run->add_option("--timeout", timeout,
                  "end the job, with a line naming the process, its host and what it waited for, when a repetition "
                  "or a wait for the other processes takes longer than SECONDS (0.1 to 86,400; default: no bound)");
  addKeepOptions(*run, args.store);
  refuseRepeatedOptions(*run);
  CLI::App* slices =
      app.add_subcommand("slices", "print, as JSON, the ranks each process would walk with run's options, and stop");
  RunArgs slicesArgs;
  addRunOptions(*slices, slicesArgs);
  try {
    for (CLI::App* command : {run, slices}) {
      if (argc > 1 && command->get_name() == argv[1]) {
        refuseOptionsWithoutValues(*command, std::vector<std::string>(argv + 2, argv + argc));
      }
    }
    try {
      app.parse(argc, argv);
    } catch (const CLI::Success& e) {
      return world.root() ? printHelpOrVersion(app, e) : 0;
    } catch (const CLI::ParseError& e) {
      throw usageErrorOf(e, "kalvex-bench-mpi run --help");
    }
    if (slices->parsed()) return slicesCommand(world, slicesArgs);
    const double seconds = timeout.empty() ? 0 : parseDecimal("--timeout", timeout, 0.1, 86400, false);
    return runCommand(world, args, seconds);
  } catch (const UsageError& e) {
    if (world.root()) std::cerr << "kalvex-bench-mpi: " << e.text << '\n';
    return 2;
  } catch (const OutputFailure& e) {  // only process 0 writes
    std::cerr << "kalvex-bench-mpi: " << e.text << '\n';
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  // Only the main thread calls MPI; the workers never do.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  World world;
  MPI_Comm_rank(MPI_COMM_WORLD, &world.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world.size);
  int code = 0;
  try {
    code = dispatch(world, argc, argv);
  } catch (const std::bad_alloc&) {
    abortJob(world, "out of memory; try a smaller N or R");
  } catch (const std::exception& e) {
    abortJob(world, e.what());
  }
  MPI_Finalize();
  return code;
}
