// kalvex-bench-mpi: the same run as `kalvex-bench run`, across the processes of an MPI job.
//
//   mpirun -np K kalvex-bench-mpi run -r R -n N (-t T | --auto-threads) [-k TIMES] [--json [FILE]]
//                                     [--verify] [--timeout S]
//
// Before any work the processes agree (agreement.h): each reads the command line and makes its
// own checks, and a process of another build, an input refused or a host too small ends every
// process, with process 0 saying why. Each process may run its own number of threads (its own
// processors with --auto-threads); the ranks are split into as many slices as the job has
// workers, by the engine's rule, and each process forms only its own slices and runs them with
// the engine's loop, between barriers that start and end each repetition.
#include <mpi.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "engine/run_checks.h"
#include "engine/run_slots.h"
#include "engine/slices.h"
#include "engine/verify.h"
#include "mpi/agreement.h"
#include "mpi/job.h"
#include "mpi/watchdog.h"
#include "platform/platform.h"
#include "results/json_writer.h"
#include "results/order_statistics.h"
#include "session/account/build_info.h"
#include "session/account/environment.h"
#include "session/account/worker_report.h"
#include "session/arguments.h"
#include "session/command.h"
#include "session/export_file.h"
#include "session/output.h"
#include "session/run_session.h"
#include "text/number_text.h"
#include "text/quoting.h"

namespace {

using namespace kalvex;

// --verify's check walks every combination again, counting and summing each element: several
// tens of times a repetition's walk (29 on C(36, 16) here). Its bound is its own: --timeout and
// this many times the slowest repetition.
constexpr double kVerifyBoundRepetitions = 100;

// Ends the whole job: a process that cannot go on must not leave the others in a barrier.
[[noreturn]] void abortJob(const World& world, const std::string& text) {
  std::cerr << "kalvex-bench-mpi: process " << world.rank << ": " << text << std::endl;
  MPI_Abort(world.comm, 1);
  std::abort();  // not reached
}

// The command line as the processes read it.
struct JobArgs {
  RunArgs run;
  std::string timeout;
  std::string jsonFile;  // --json FILE: written by process 0 alone
  const CLI::Option* timeoutOption = nullptr;
  const CLI::Option* jsonOption = nullptr;
  bool printBound = false;
  double timeoutSeconds = 0;  // read from `timeout`; 0: no bound
};

// Barriers around every repetition; process 0 reads MPI_Wtime just after each one. After each
// repetition one more barrier is timed, outside the repetition, so that the barrier's cost is
// known for the whole run, not only for its start. Each wait, and each repetition, is watched.
class BarrierFence final : public RepetitionFence {
 public:
  BarrierFence(const World& world, Watchdog& watchdog, const char* kind)
      : world_(world), watchdog_(watchdog), kind_(kind) {}
  void beforeRepetition(std::uint32_t index) override {
    watchdog_.arm("the barrier before " + name(index));
    watchdog_.announce();
    MPI_Barrier(world_.comm);
    watchdog_.arm(name(index));
    start_ = MPI_Wtime();
    if (first_ < 0) first_ = start_;
  }
  void afterRepetition(std::uint32_t index) override {
    watchdog_.arm("the barrier after " + name(index));
    watchdog_.announce();
    MPI_Barrier(world_.comm);
    last_ = MPI_Wtime();
    wallNs.push_back(static_cast<std::uint64_t>((last_ - start_) * 1e9 + 0.5));
    watchdog_.arm("the barrier that times a barrier after " + name(index));
    watchdog_.announce();
    MPI_Barrier(world_.comm);
    barrierNs.push_back(static_cast<std::uint64_t>((MPI_Wtime() - last_) * 1e9 + 0.5));
    watchdog_.disarm();
    watchdog_.settle();  // outside the timed stretches
  }
  // From the first barrier to the last, in seconds; 0 for no repetition.
  double wallSeconds() const { return first_ < 0 ? 0 : last_ - first_; }
  std::vector<std::uint64_t> wallNs;     // each repetition, barrier to barrier
  std::vector<std::uint64_t> barrierNs;  // the barrier timed after each

 private:
  std::string name(std::uint32_t index) const { return std::string(kind_) + " " + std::to_string(index + 1); }
  const World& world_;
  Watchdog& watchdog_;
  const char* kind_;
  double start_ = 0, first_ = -1, last_ = 0;
};

// Where this process's workers stand among the job's: every process's threads in rank order
// make the job's list of workers, and a process's slices are its own stretch of that list.
struct Placement {
  std::uint64_t firstSlice = 0;   // of the job's
  std::uint64_t slices = 0;       // the job's workers in all
  std::uint32_t threads = 0;      // this process's
  std::uint32_t processesOnHost = 1;
  std::uint64_t threadsBeforeOnHost = 0;  // of the processes of lower rank on this host
  std::uint64_t threadsOnHost = 0;
  std::uint32_t hostProcessors = 0;  // the union of the affinity lists of the host's processes
  RunFootprint hostFootprint;        // the host's processes' together
  bool hostLeader = false;           // the host's process of lowest rank
};

// Every process's affinity list, as a bit set of this many words (processors past it are
// counted by their number alone).
constexpr int kProcessorWords = 64;

Placement placeWorkers(const World& world, std::uint32_t threads, const RunFootprint& own,
                       const std::optional<std::vector<std::uint32_t>>& affinity) {
  Placement place;
  place.threads = threads;
  std::uint64_t mine = threads;
  MPI_Exscan(&mine, &place.firstSlice, 1, MPI_UINT64_T, MPI_SUM, world.comm);
  if (world.root()) place.firstSlice = 0;  // MPI_Exscan leaves process 0's undefined
  MPI_Allreduce(&mine, &place.slices, 1, MPI_UINT64_T, MPI_SUM, world.comm);

  // The host: the processes that share its memory, as the MPI library groups them.
  MPI_Comm host = MPI_COMM_NULL;
  MPI_Comm_split_type(world.comm, MPI_COMM_TYPE_SHARED, world.rank, MPI_INFO_NULL, &host);
  int hostRank = 0, hostSize = 1;
  MPI_Comm_rank(host, &hostRank);
  MPI_Comm_size(host, &hostSize);
  place.processesOnHost = static_cast<std::uint32_t>(hostSize);
  place.hostLeader = hostRank == 0;
  MPI_Exscan(&mine, &place.threadsBeforeOnHost, 1, MPI_UINT64_T, MPI_SUM, host);
  if (hostRank == 0) place.threadsBeforeOnHost = 0;
  // The host's footprint and its workers, summed over its processes.
  std::uint64_t ownSums[4] = {own.combinations, own.repetitions, own.threads, mine}, sums[4] = {};
  MPI_Allreduce(ownSums, sums, 4, MPI_UINT64_T, MPI_SUM, host);
  place.hostFootprint = RunFootprint{static_cast<std::uint32_t>(std::min<std::uint64_t>(sums[0], 0xFFFFFFFFu)),
                                     sums[1], static_cast<std::uint32_t>(std::min<std::uint64_t>(sums[2], 0xFFFFFFFFu)),
                                     own.threadBytes};
  place.threadsOnHost = sums[3];
  std::uint64_t words[kProcessorWords] = {}, all[kProcessorWords] = {};
  std::uint32_t beyond = 0, mostBeyond = 0;
  if (affinity) {
    for (std::uint32_t p : *affinity) {
      if (p < 64u * kProcessorWords) {
        words[p / 64] |= std::uint64_t{1} << (p % 64);
      } else {
        ++beyond;
      }
    }
  } else {
    beyond = processorCount();
  }
  MPI_Allreduce(words, all, kProcessorWords, MPI_UINT64_T, MPI_BOR, host);
  MPI_Allreduce(&beyond, &mostBeyond, 1, MPI_UINT32_T, MPI_MAX, host);
  place.hostProcessors = mostBeyond;
  for (std::uint64_t w : all) place.hostProcessors += static_cast<std::uint32_t>(std::popcount(w));
  MPI_Comm_free(&host);
  return place;
}

// What a run across processes may take in all, in seconds, as mpirun's --timeout should bound
// it: every wait the watchdog bounds (two agreements, four a repetition, the gathers) and the
// check's own bound, and a minute for the launch and the end. 0 when there is no bound.
double jobBoundSeconds(const JobArgs& args, std::uint32_t times, std::uint32_t warmup) {
  const double s = args.timeoutSeconds;
  if (s <= 0) return 0;
  double bound = s * (4.0 * (static_cast<double>(times) + warmup) + 4) + 60;
  if (args.run.verify) bound += s * (kVerifyBoundRepetitions + 1);
  return std::ceil(bound);
}

std::string joinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i == 0 ? "" : " ") + quotePath(argv[i]);  // whole, unlike quoteArgument
  return line;
}

std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// How the job was started: the MPI library and the transport it was asked for, the Slurm job
// where there is one, and the command line.
struct LaunchContext {
  std::string library, standard, threadSupport, commandLine;
  std::optional<std::string> transport, slurmJobId, slurmNodeList;
};

LaunchContext launchContext(int provided, int argc, char** argv) {
  LaunchContext c;
  c.library = mpiLibraryText();
  c.standard = mpiStandardVersion();
  c.threadSupport = provided >= MPI_THREAD_MULTIPLE    ? "multiple"
                    : provided >= MPI_THREAD_SERIALIZED ? "serialized"
                    : provided >= MPI_THREAD_FUNNELED   ? "funneled"
                                                        : "single";
  std::string transport;
  for (const char* name : {"pml", "btl", "mtl"}) {
    const std::string variable = std::string("OMPI_MCA_") + name;
    if (const auto value = environmentText(variable.c_str())) {
      transport += (transport.empty() ? "" : "; ") + std::string(name) + " " + *value;
    }
  }
  if (!transport.empty()) c.transport = transport;
  c.slurmJobId = environmentText("SLURM_JOB_ID");
  c.slurmNodeList = environmentText("SLURM_JOB_NODELIST");
  if (!c.slurmNodeList) c.slurmNodeList = environmentText("SLURM_NODELIST");
  c.commandLine = joinArguments(argc, argv);
  return c;
}

void writeLaunch(JsonWriter& json, const LaunchContext& c) {
  auto optional = [&](const char* name, const std::optional<std::string>& value) {
    json.key(name);
    if (value) {
      json.value(*value);
    } else {
      json.null();
    }
  };
  json.key("launch").beginObject().field("mpiLibrary", c.library).field("mpiVersion", c.standard);
  json.field("threadSupport", c.threadSupport);
  optional("transport", c.transport);
  optional("slurmJobId", c.slurmJobId);
  optional("slurmNodeList", c.slurmNodeList);
  json.field("commandLine", c.commandLine).endObject();
}

// One process's report to process 0, line by line.
struct ProcessReport {
  std::string host;
  std::uint32_t processors = 0, threads = 0;
  std::uint64_t firstSlice = 0;
  std::string first, last;
  std::vector<std::uint64_t> repetitionsNs;
};

std::string reportText(const ProcessReport& r) {
  std::string text = r.host + "\n" + std::to_string(r.processors) + "\n" + std::to_string(r.threads) + "\n" +
                     std::to_string(r.firstSlice) + "\n" + r.first + "\n" + r.last;
  for (std::uint64_t ns : r.repetitionsNs) text += "\n" + std::to_string(ns);
  return text;
}

ProcessReport readReport(const World& world, int process, const std::string& text, std::size_t repetitions) {
  const std::vector<std::string> lines = splitOn(text, '\n');
  try {
    if (lines.size() != 6 + repetitions) throw std::invalid_argument("lines");
    ProcessReport r;
    r.host = lines[0];
    r.processors = static_cast<std::uint32_t>(std::stoul(lines[1]));
    r.threads = static_cast<std::uint32_t>(std::stoul(lines[2]));
    r.firstSlice = std::stoull(lines[3]);
    r.first = lines[4];
    r.last = lines[5];
    for (std::size_t i = 6; i < lines.size(); ++i) r.repetitionsNs.push_back(std::stoull(lines[i]));
    return r;
  } catch (const std::exception&) {
    abortJob(world, "process " + std::to_string(process) + " sent a report this build cannot read (" +
                        std::to_string(lines.size()) + " lines where " + std::to_string(6 + repetitions) +
                        " were due); every host needs the same build of kalvex-bench-mpi");
  }
}

// Each repetition's own times across the processes, as MPI benchmarks show them.
struct AcrossProcesses {
  std::uint64_t minNs = 0, maxNs = 0;
  double meanNs = 0;
  std::uint32_t slowest = 0;  // the process whose time is maxNs, the lowest rank of a tie
};

std::vector<AcrossProcesses> acrossProcesses(const std::vector<ProcessReport>& reports, std::size_t repetitions) {
  std::vector<AcrossProcesses> rows(repetitions);
  for (std::size_t i = 0; i < repetitions; ++i) {
    AcrossProcesses& row = rows[i];
    row.minNs = ~std::uint64_t{0};
    double sum = 0;
    for (std::size_t p = 0; p < reports.size(); ++p) {
      const std::uint64_t ns = reports[p].repetitionsNs[i];
      row.minNs = std::min(row.minNs, ns);
      if (ns > row.maxNs || p == 0) {
        row.maxNs = ns;
        row.slowest = static_cast<std::uint32_t>(p);
      }
      sum += static_cast<double>(ns);
    }
    row.meanNs = sum / static_cast<double>(reports.size());
  }
  return rows;
}

// The process that was the last to end most often (the lowest rank of a tie), and how often.
std::pair<std::uint32_t, std::size_t> slowestProcess(const std::vector<AcrossProcesses>& rows) {
  std::map<std::uint32_t, std::size_t> times;
  for (const AcrossProcesses& row : rows) ++times[row.slowest];
  std::pair<std::uint32_t, std::size_t> best{0, 0};
  for (const auto& [process, count] : times) {
    if (count > best.second) best = {process, count};
  }
  return best;
}

// The processes, their hosts, threads and processors, a run of equal neighbours a line:
// "  processes 0-1 on h1: 2 threads each, of 15 processors".
std::string processesText(const std::vector<ProcessReport>& reports) {
  std::string text = "Processes:\n";
  for (std::size_t p = 0; p < reports.size();) {
    std::size_t q = p + 1;
    while (q < reports.size() && reports[q].host == reports[p].host && reports[q].threads == reports[p].threads &&
           reports[q].processors == reports[p].processors) {
      ++q;
    }
    const bool several = q - p > 1;
    text += "  " + std::string(several ? "processes " : "process ") + std::to_string(p) +
            (several ? "-" + std::to_string(q - 1) : "") + " on " + reports[p].host + ": " +
            std::to_string(reports[p].threads) + " thread" + (reports[p].threads == 1 ? "" : "s") +
            (several ? " each" : "") + ", of " + std::to_string(reports[p].processors) + " processor" +
            (reports[p].processors == 1 ? "" : "s") + "\n";
    p = q;
  }
  return text;
}

// What MPI benchmark users read: each repetition's time in every process, min / mean / max,
// and the last to end; the slowest host; the barrier's cost through the run.
std::string acrossText(const std::vector<ProcessReport>& reports, const std::vector<AcrossProcesses>& rows,
                       const std::vector<std::uint64_t>& barrierNs) {
  constexpr std::size_t kEachUpTo = 20;
  std::string text = "Each repetition's own time in the " + std::to_string(reports.size()) +
                     " processes, min / mean / max, and the last to end:\n";
  auto line = [&](const std::string& label, std::uint64_t minNs, double meanNs, std::uint64_t maxNs,
                  const std::string& last) {
    text += "  " + label + ": " + formatDuration(static_cast<double>(minNs)) + " / " + formatDuration(meanNs) + " / " +
            formatDuration(static_cast<double>(maxNs)) + (last.empty() ? "" : ", " + last) + "\n";
  };
  auto processName = [&](std::uint32_t p) { return "process " + std::to_string(p) + " on " + reports[p].host; };
  if (rows.size() <= kEachUpTo) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      line(std::to_string(i + 1), rows[i].minNs, rows[i].meanNs, rows[i].maxNs, processName(rows[i].slowest));
    }
  } else {
    std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
    double mean = 0;
    for (const AcrossProcesses& row : rows) {
      lo = std::min(lo, row.minNs);
      hi = std::max(hi, row.maxNs);
      mean += row.meanNs / static_cast<double>(rows.size());
    }
    line("all " + std::to_string(rows.size()), lo, mean, hi, "");
  }
  if (!rows.empty()) {
    const auto [slowest, count] = slowestProcess(rows);
    text += "Slowest host: " + reports[slowest].host + " (process " + std::to_string(slowest) + ", the last to end in " +
            std::to_string(count) + " of " + std::to_string(rows.size()) + " repetition" +
            (rows.size() == 1 ? "" : "s") + ").\n";
  }
  std::vector<double> barriers(barrierNs.begin(), barrierNs.end());
  if (!barriers.empty()) {
    const auto [lo, hi] = std::minmax_element(barriers.begin(), barriers.end());
    text += "Barrier round trip: " + formatDuration(medianOf(barriers)) + " (median of " +
            std::to_string(barriers.size()) + ", one after each repetition; " + formatDuration(*lo) + " to " +
            formatDuration(*hi) + "); each repetition includes one.\n";
  }
  return text;
}

// This process's slices of the job's list of workers.
std::vector<WorkerSlot> ownSlices(const PreparedRun& run, const Placement& place) {
  return assignSliceRange(run.inputs.n, run.inputs.r, run.total, static_cast<std::uint32_t>(place.slices),
                          static_cast<std::uint32_t>(place.firstSlice), place.threads);
}

// The first round: this process's input, prepared and checked, or why not. Then the second,
// where each process knows the others' threads: the job's slices, its host's memory.
struct Agreed {
  int code = 0;
  std::optional<PreparedRun> run;
  Placement place;
};

Agreed agreeOnRun(const World& world, JobArgs& args, const std::optional<Standing>& parsed, bool keeps,
                  Watchdog& watchdog) {
  Agreed agreed;
  Standing mine = parsed.value_or(Standing{});
  if (!parsed) {
    try {
      if (keeps) checkKeepOptions(args.run.store);
      agreed.run = prepareRun(args.run);
      if (keeps && world.root() && !args.jsonFile.empty()) {
        checkExportPath("--json", args.jsonFile, args.run.store.resultsDb);
      }
    } catch (const UsageError& e) {
      mine = refused(e.text);
    }
  }
  if (agreed.run) {
    mine.threads = agreed.run->inputs.threads;
    mine.processors = agreed.run->processors;
  }
  watchdog.arm("the start of every process");
  std::vector<std::string> hosts;
  agreed.code = agree(world, mine, &hosts);
  watchdog.setHosts(std::move(hosts));
  if (agreed.code != 0) return agreed;

  watchdog.arm("the agreement on every process's workers and its host's memory");
  const PreparedRun& run = *agreed.run;
  agreed.place = placeWorkers(world, run.inputs.threads, footprintOf(run), run.environment.affinity);
  mine = Standing{};
  if (agreed.place.slices > 0xFFFFFFFFu) {
    mine = refused("the processes' threads make " + std::to_string(agreed.place.slices) +
                   " slices, more than 4,294,967,295");
  } else if (const auto refusal = checkHostMemory(run.inputs.r, agreed.place.hostFootprint, agreed.place.processesOnHost,
                                                  hostName(), availableMemoryBytes())) {
    mine = refused(refusal->text);
  }
  agreed.code = agree(world, mine);
  watchdog.disarm();
  return agreed;
}

// `slices`: what each process would walk, as each process computed it, without walking.
int slicesCommand(const World& world, JobArgs& args, const std::optional<Standing>& parsed) {
  Watchdog watchdog(world, 0);
  const Agreed agreed = agreeOnRun(world, args, parsed, false, watchdog);
  if (agreed.code != 0) return agreed.code;
  const PreparedRun& run = *agreed.run;
  const std::vector<WorkerSlot> mine = ownSlices(run, agreed.place);
  const std::vector<std::string> reports =
      gatherTexts(world, std::to_string(agreed.place.threads) + "\n" + std::to_string(agreed.place.firstSlice) + "\n" +
                             bigIntegerToString(mine.front().first) + "\n" + bigIntegerToString(mine.back().last));
  if (!world.root()) return 0;
  JsonWriter json;
  json.beginObject()
      .field("schema", "kalvex-bench.mpi-slices")
      .field("schemaVersion", std::uint32_t{2})
      .field("processCount", static_cast<std::uint32_t>(world.size))
      .field("threads", run.inputs.threads)
      .field("workers", agreed.place.slices)
      .field("total", bigIntegerToString(run.total));
  json.key("processes").beginArray();
  for (int p = 0; p < world.size; ++p) {
    const std::vector<std::string> lines = splitOn(reports[static_cast<std::size_t>(p)], '\n');
    if (lines.size() != 4) abortJob(world, "process " + std::to_string(p) + " sent a report this build cannot read");
    json.beginObject()
        .field("rank", static_cast<std::uint32_t>(p))
        .field("threads", static_cast<std::uint32_t>(std::stoul(lines[0])))
        .field("firstSlice", static_cast<std::uint64_t>(std::stoull(lines[1])))
        .field("first", lines[2])
        .field("last", lines[3]);
    json.endObject();
  }
  json.endArray().endObject();
  std::cout << json.text() << '\n';
  flushOutput("the slices");
  return 0;
}

int runCommand(const World& world, JobArgs& args, const std::optional<Standing>& parsed, const LaunchContext& launch) {
  RunArgs& runArgs = args.run;
  if (launch.slurmJobId && !runArgs.store.noSave) runArgs.store.defaultLabel = "slurm-" + *launch.slurmJobId;
  Watchdog watchdog(world, args.timeoutSeconds);
  Agreed agreed = agreeOnRun(world, args, parsed, true, watchdog);
  if (agreed.code != 0) return agreed.code;
  PreparedRun& run = *agreed.run;
  const Placement& place = agreed.place;

  // The processes of one host take the pinning's processors in turn, as one process's workers
  // would: a process starts where the workers of the host's processes before it end.
  if (!run.pinProcessors.empty()) {
    const std::size_t shift = place.threadsBeforeOnHost % run.pinProcessors.size();
    std::rotate(run.pinProcessors.begin(), run.pinProcessors.begin() + static_cast<std::ptrdiff_t>(shift),
                run.pinProcessors.end());
  }
  const std::uint32_t threads = run.inputs.threads;
  // The kernel and schedule within this process's share, as kalvex-bench run has them.
  SlotPlan plan = planSlots(ownSlices(run, place), run.mode);
  const std::string firstRank = bigIntegerToString(plan.slots.front().first);
  const std::string lastRank = bigIntegerToString(plan.slots.back().last);
  const std::string startTime = utcNow();

  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    if (!run.pinProcessors.empty()) plan.slots[i].pinProcessor = run.pinProcessors[i % run.pinProcessors.size()];
    plan.slots[i].countEvents = run.counters;
  }
  EnginePlatform& platform = enginePlatform();
  BarrierFence fence(world, watchdog, "repetition");
  std::vector<std::uint64_t> ownNs;
  std::vector<std::optional<double>> ownSteal;
  std::vector<std::optional<std::uint64_t>> ownCpu;
  std::string failure;
  const std::string resolution = withTimerResolution(platform, [&] {
    if (run.warmup != 0) {
      BarrierFence warmupFence(world, watchdog, "warm-up repetition");
      std::vector<std::uint64_t> untimed;
      failure = runSlots(platform, plan.slots, run.warmup, untimed, &warmupFence);
      if (!failure.empty()) return;
      for (WorkerSlot& slot : plan.slots) slot.account = WorkerAccount{};  // the timed repetitions' only
    }
    ownNs.reserve(run.inputs.times);
    failure = runSlots(platform, plan.slots, run.inputs.times, ownNs, &fence, &ownSteal, &ownCpu);
  });
  if (!resolution.empty()) abortJob(world, resolution);
  if (!failure.empty()) abortJob(world, failure);

  // Each process's own repetition times, its host and its slices, at process 0.
  watchdog.arm("gathering every process's figures at process 0");
  watchdog.announce();
  ProcessReport own{hostName(), run.processors, threads, place.firstSlice, firstRank, lastRank, ownNs};
  const std::vector<std::string> reportTexts = gatherTexts(world, reportText(own));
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
  if (place.hostLeader && place.threadsOnHost > place.hostProcessors && place.hostProcessors != 0) {
    const Warning w = hostOversubscribedWarning(own.host, place.threadsOnHost, place.processesOnHost,
                                                place.hostProcessors);
    ownWarnings += std::string(warningCode(w.kind)) + "\t" + w.text + "\n";
  }
  const std::vector<std::string> warningTexts = gatherTexts(world, ownWarnings);
  const std::vector<std::string> workerTexts =
      gatherTexts(world, runArgs.stats ? workersText(ownRun.workers, ownRun.repetitionStealFraction, run.counters) : "");
  // The check's own bound, from the slowest repetition of the job as process 0 timed it.
  double verifyBound = 0;
  if (world.root() && !fence.wallNs.empty()) {
    verifyBound = args.timeoutSeconds +
                  kVerifyBoundRepetitions * static_cast<double>(*std::max_element(fence.wallNs.begin(), fence.wallNs.end())) / 1e9;
  }
  MPI_Bcast(&verifyBound, 1, MPI_DOUBLE, 0, world.comm);
  watchdog.disarm();
  watchdog.settle();

  // Each process checks its own slices; process 0 sums the exact totals.
  VerifyReport verified;
  if (runArgs.verify) {
    watchdog.arm("the check of every process's slices (--verify)", std::max(verifyBound, args.timeoutSeconds));
    VerifyReport part = verifySlots(planSlots(ownSlices(run, place), WalkMode{run.mode.kernel, 0}).slots, threads,
                                    static_cast<std::uint32_t>(place.firstSlice + 1));
    std::string text = bigIntegerToString(part.combinations) + "\n" + bigIntegerToString(part.elementSum) + "\n" +
                       std::to_string(part.slicesChecked);
    for (const std::string& m : part.mismatches) text += "\n" + m;
    watchdog.announce();  // this process's check is done
    const std::vector<std::string> parts = gatherTexts(world, text);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const std::vector<std::string> lines = splitOn(parts[p], '\n');
      if (lines.size() < 3) abortJob(world, "process " + std::to_string(p) + " sent a check this build cannot read");
      verified.combinations += stringToBigInteger(lines.at(0));
      verified.elementSum += stringToBigInteger(lines.at(1));
      verified.slicesChecked += static_cast<std::uint32_t>(std::stoul(lines.at(2)));
      verified.mismatches.insert(verified.mismatches.end(), lines.begin() + 3, lines.end());
    }
    watchdog.disarm();
    watchdog.settle();
  }
  if (!world.root()) return 0;

  std::vector<ProcessReport> reports;
  for (int p = 0; p < world.size; ++p) {
    reports.push_back(readReport(world, p, reportTexts[static_cast<std::size_t>(p)], run.inputs.times));
  }
  const std::vector<AcrossProcesses> rows = acrossProcesses(reports, run.inputs.times);
  bool equalThreads = true;
  std::uint32_t mostThreads = 0;
  for (const ProcessReport& r : reports) {
    equalThreads = equalThreads && r.threads == reports[0].threads;
    mostThreads = std::max(mostThreads, r.threads);
  }

  // mpirun binds each process to one core by default for two processes or fewer: T threads
  // would then share that core. Say so rather than report a figure that means nothing; the
  // process's own warning of too few processors says less, and is left out.
  std::vector<Warning> warnings;
  std::vector<bool> bound(reports.size(), false);
  for (std::size_t p = 0; p < reports.size(); ++p) {
    if (reports[p].processors >= reports[p].threads) continue;
    bound[p] = true;
    warnings.push_back(processBindingWarning(static_cast<std::uint32_t>(p), reports[p].host, reports[p].processors,
                                             reports[p].threads));
  }
  for (std::size_t p = 0; p < reports.size(); ++p) {
    for (const std::string& line : splitOn(warningTexts[p], '\n')) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::optional<WarningKind> kind = warningKindOf(line.substr(0, tab));
      if (!kind || (bound[p] && *kind == WarningKind::oversubscribed)) continue;
      if (*kind == WarningKind::hostOversubscribed) {
        warnings.push_back({*kind, line.substr(tab + 1)});  // already of its host
      } else {
        warnings.push_back(ofProcess({*kind, line.substr(tab + 1)}, static_cast<std::uint32_t>(p), reports[p].host));
      }
    }
  }
  if (runArgs.json) {
    for (const Warning& w : warnings) std::cerr << "kalvex-bench-mpi: warning: " << w.text << "\n";
  }
  if (runArgs.verify) checkTotals(verified, run.inputs.n, run.inputs.r);
  RunRequest request = run.request(run.inputs.times, mostThreads);
  request.durationNs = static_cast<std::uint64_t>(fence.wallSeconds() * 1e9 + 0.5);
  request.durationMs = static_cast<std::uint32_t>(fence.wallSeconds() * 1e3 + 0.5);
  request.repetitionNs = fence.wallNs;
  std::vector<double> barriers(fence.barrierNs.begin(), fence.barrierNs.end());
  const auto barrierNs = static_cast<std::uint64_t>(medianOf(barriers) + 0.5);
  RunOutput output;
  output.schema = "kalvex-bench.mpi-run";
  output.schemaVersion = 4;
  output.ownWorkers = false;
  output.moreWarnings = warnings;
  output.program = "kalvex-bench-mpi";
  output.workers = static_cast<std::uint32_t>(place.slices);
  output.processes = static_cast<std::uint32_t>(world.size);
  output.moreMembers = [&](JsonWriter& json) {
    json.field("workers", static_cast<std::uint32_t>(place.slices)).field("equalThreads", equalThreads);
    json.field("barrierRoundTripNs", barrierNs);
    json.key("barrierNs").values(fence.barrierNs);
    json.key("repetitionsAcrossProcesses").beginArray();
    for (const AcrossProcesses& row : rows) {
      json.beginObject()
          .field("minNs", row.minNs)
          .field("meanNs", row.meanNs)
          .field("maxNs", row.maxNs)
          .field("slowestProcess", row.slowest)
          .field("slowestHost", reports[row.slowest].host)
          .endObject();
    }
    json.endArray();
    json.key("slowestHost");
    if (rows.empty()) {
      json.null();
    } else {
      const auto [slowest, count] = slowestProcess(rows);
      json.beginObject()
          .field("host", reports[slowest].host)
          .field("process", slowest)
          .field("lastToEnd", static_cast<std::uint32_t>(count))
          .endObject();
    }
    writeLaunch(json, launch);
    json.key("verified");
    if (runArgs.verify) {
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
    for (std::size_t p = 0; p < reports.size(); ++p) {
      const ProcessReport& r = reports[p];
      json.beginObject()
          .field("rank", static_cast<std::uint32_t>(p))
          .field("host", r.host)
          .field("processors", r.processors)
          .field("threads", r.threads)
          .field("firstSlice", r.firstSlice)
          .field("slices", r.threads)
          .field("first", r.first)
          .field("last", r.last);
      json.key("repetitionsNs").values(r.repetitionsNs);
      json.membersOf(accounts[p]);
      json.endObject();
    }
    json.endArray();
  };
  // --json FILE: the document goes to the file, written whole by this process; standard output
  // keeps the text a person reads.
  const bool toFile = !args.jsonFile.empty();
  RunArgs printed = runArgs;
  if (toFile) printed.json = false;
  const std::string document = printRun(printed, request, run, startTime, output);
  if (!printed.json) {
    std::cout << processesText(reports) << acrossText(reports, rows, fence.barrierNs);
    std::cout << "MPI: " << launch.library.substr(0, launch.library.find(',')) << " (MPI " << launch.standard << ")"
              << (launch.transport ? ", " + *launch.transport : "")
              << (launch.slurmJobId ? "; Slurm job " + *launch.slurmJobId +
                                          (launch.slurmNodeList ? " on " + *launch.slurmNodeList : "")
                                    : "")
              << "\n";
    flushOutput("the processes' figures");
  }
  if (runArgs.stats && !printed.json) {
    for (std::size_t p = 0; p < reports.size(); ++p) {
      std::cout << "\nProcess " << p << " on " << reports[p].host << ":\n" << workerTexts[p];
    }
    flushOutput("the workers of each process");
  }
  int code = 0;
  if (runArgs.verify) {
    code = reportVerification(printed, verified, static_cast<std::uint32_t>(place.slices), "kalvex-bench-mpi");
  }
  if (toFile) {
    if (const std::string why = writeExport(args.jsonFile, document + "\n"); !why.empty()) {
      std::cerr << "kalvex-bench-mpi: the JSON was not written to " << quotePath(args.jsonFile) << " (" << why
                << "); nothing was kept\n";
      return 1;
    }
  }
  keepResult(runArgs.store, document, printed.json ? std::cerr : std::cout, "kalvex-bench-mpi");
  if (!printed.json) flushOutput("the comparison with the last run");
  return code;
}

// The command line, read by every process alike, before MPI starts.
struct CommandLine {
  CLI::App app{"kalvex-bench-mpi: a kalvex-bench run across the processes of an MPI job\n"
               "(start it with mpirun -np K kalvex-bench-mpi run ..., or kalvex-mpirun).",
               "kalvex-bench-mpi"};
  CLI::App* run = nullptr;
  CLI::App* slices = nullptr;
  JobArgs runArgs, slicesArgs;
  std::optional<Standing> refusal;  // the command line's, for the agreement
  std::exception_ptr early;         // --help or --version: printed by process 0 alone
};

void defineCommands(CommandLine& c) {
  c.app.set_version_flag("--version", versionText("kalvex-bench-mpi"));
  c.app.require_subcommand(1);
  JobArgs& a = c.runArgs;
  c.run = c.app.add_subcommand("run", "time a whole run: K processes of their own threads, a slice a thread");
  addRunOptions(*c.run, a.run);
  c.run->remove_option(c.run->get_option("--json"));
  a.jsonOption = c.run->add_option("-j,--json", a.jsonFile,
                                   "print one JSON object instead; with FILE, write it there (process 0 writes it "
                                   "whole, and a failed write fails the job) and print the text")
                     ->expected(0, 1);
  a.timeoutOption = c.run->add_option(
      "--timeout", a.timeout,
      "end the job, with a line naming the process, its host and what it waited for, when a repetition or a wait "
      "for the other processes takes longer than SECONDS (0.1 to 86,400; default: no bound). --verify's check has "
      "a bound of its own: SECONDS and 100 times the slowest repetition");
  c.run->add_flag("--print-job-bound", a.printBound,
                  "print, in whole seconds, how long the whole job may take under these options (what "
                  "kalvex-mpirun gives mpirun's --timeout; 0: no bound), and stop, without MPI");
  addKeepOptions(*c.run, a.run.store);
  refuseRepeatedOptions(*c.run);
  c.slices =
      c.app.add_subcommand("slices", "print, as JSON, the ranks each process would walk with run's options, and stop");
  addRunOptions(*c.slices, c.slicesArgs.run);
}

void parseCommandLine(CommandLine& c, int argc, char** argv) {
  defineCommands(c);
  try {
    for (CLI::App* command : {c.run, c.slices}) {
      if (argc > 1 && command->get_name() == argv[1]) {
        refuseOptionsWithoutValues(*command, std::vector<std::string>(argv + 2, argv + argc));
      }
    }
    try {
      c.app.parse(argc, argv);
    } catch (const CLI::Success&) {
      c.early = std::current_exception();
      return;
    } catch (const CLI::ParseError& e) {
      throw usageErrorOf(e, "kalvex-bench-mpi run --help");
    }
    JobArgs& a = c.runArgs;
    if (c.run->parsed()) {
      a.run.json = a.jsonOption->count() != 0;
      if (a.timeoutOption->count() != 0) {
        if (a.timeout.empty()) throw UsageError{"--timeout needs a number of seconds, 0.1 to 86,400; it was empty"};
        a.timeoutSeconds = parseDecimal("--timeout", a.timeout, 0.1, 86400, false);
      }
    }
  } catch (const UsageError& e) {
    c.refusal = refused(e.text);
  }
}

// --print-job-bound: the bound from the options alone, read as the run reads them.
int printJobBound(CommandLine& c) {
  if (c.refusal) {
    std::cerr << "kalvex-bench-mpi: " << c.refusal->text << '\n';
    return 2;
  }
  const JobArgs& a = c.runArgs;
  return exitStatusOf("kalvex-bench-mpi", [&a] {
    const PreparedRun run = readRunOptions(a.run);  // the run's own reading; its size is each host's to check
    std::cout << formatNumber("%.0f", jobBoundSeconds(a, run.inputs.times, run.warmup)) << '\n';
    flushOutput("the job's bound");
    return 0;
  });
}

int dispatch(const World& world, CommandLine& c, const LaunchContext& launch) {
  // A usage error after the agreement is the same on every process, and process 0 says it;
  // only process 0 writes output.
  return exitStatusOf(
      "kalvex-bench-mpi",
      [&] {
        if (c.slices->parsed()) return slicesCommand(world, c.slicesArgs, c.refusal);
        return runCommand(world, c.runArgs, c.refusal, launch);
      },
      world.root());
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine commandLine;
  parseCommandLine(commandLine, argc, argv);
  if (commandLine.run->parsed() && commandLine.runArgs.printBound) return printJobBound(commandLine);
  bool asksBound = false;  // a refused command line that asked for the bound: no MPI either
  for (int i = 1; i < argc; ++i) asksBound = asksBound || std::string(argv[i]) == "--print-job-bound";
  if (asksBound && commandLine.refusal) return printJobBound(commandLine);

  int provided = 0;
  // The watchdog's thread may end the job while the main thread waits in a collective.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  World world;
  world.canAbortFromAnyThread = provided >= MPI_THREAD_MULTIPLE;
  MPI_Comm_rank(world.comm, &world.rank);
  MPI_Comm_size(world.comm, &world.size);
  int code = 0;
  if (commandLine.early) {
    try {
      if (world.root()) std::rethrow_exception(commandLine.early);
    } catch (const CLI::Success& e) {
      code = printHelpOrVersion(commandLine.app, e);
    } catch (const OutputFailure& e) {
      std::cerr << "kalvex-bench-mpi: " << e.text << '\n';
      code = 1;
    }
  } else {
    try {
      code = dispatch(world, commandLine, launchContext(provided, argc, argv));
    } catch (const std::bad_alloc&) {
      abortJob(world, "out of memory; try a smaller N or R");
    } catch (const std::exception& e) {
      abortJob(world, e.what());
    }
  }
  MPI_Finalize();
  return code;
}
