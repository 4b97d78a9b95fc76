// kalvex-bench: the combinatorics core and the benchmark engine, without a window.
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bigint/big_integer.h"
#include "bigint/precondition_error.h"
#include "combinatorics/combination_at_index.h"
#include "cli/arguments.h"
#include "combinatorics/combination_count.h"
#include "engine/controller.h"
#include "engine/platform/platform.h"
#include "engine/run_request.h"
#include "engine/run_setup.h"
#include "engine/verify.h"
#include "engine/walk.h"

namespace {

using namespace kalvex;

constexpr const char* kUsage =
    "usage: kalvex-bench count R N\n"
    "       kalvex-bench unrank R N RANK\n"
    "       kalvex-bench walk R N FIRST LAST\n"
    "       kalvex-bench run -r R -n N (-t THREADS | --auto-threads) [-k TIMES] [--json] [--verify]\n"
    "       kalvex-bench --help | --version\n"
    "\n"
    "count   prints C(N, R), every digit\n"
    "unrank  prints the combination of lexicographic rank RANK, as space-separated indices\n"
    "walk    prints the combinations of ranks FIRST .. LAST-1, one per line, as a worker makes them\n"
    "run     times a whole benchmark run and prints its results (--json: one versioned JSON object;\n"
    "        --verify: afterwards, outside the measured time, checks every slice's output)\n";

[[noreturn]] void refuse(const std::string& text) { throw UsageError{text}; }

// The count C(n, r) for a command, after the checks every command shares; `combinations`
// is how many combinations of r elements the command will hold at once.
BigInteger checkedCount(std::uint32_t r, std::uint32_t n, std::uint32_t combinations) {
  if (r > n) refuse("R (" + std::to_string(r) + ") must not be greater than N (" + std::to_string(n) + ")");
  if (auto refusal = checkMemory(r, combinations, usableMemoryBytes())) refuse(refusal->text);
  if (auto refusal = checkCountSize(r, n)) refuse(refusal->text);
  return combinationCount(r, n);
}

void expectArgs(const std::vector<std::string>& args, std::size_t count, const char* shape) {
  if (args.size() != count) refuse(std::string("expected ") + shape + " (see kalvex-bench --help)");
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

int commandCount(const std::vector<std::string>& args) {
  expectArgs(args, 2, "R N");
  std::uint32_t r = parseSize("R", args[0]), n = parseSize("N", args[1]);
  std::cout << checkedCount(r, n, 0) << '\n';
  return 0;
}

int commandUnrank(const std::vector<std::string>& args) {
  expectArgs(args, 3, "R N RANK");
  std::uint32_t r = parseSize("R", args[0]), n = parseSize("N", args[1]);
  BigInteger rank = parseRank("RANK", args[2]);
  BigInteger total = checkedCount(r, n, 1);
  if (!(rank < total)) refuse("RANK must be below C(N, R) = " + displayCount(total));
  Combination comb(r, 0);
  combinationAtIndex(n, r, comb, rank);
  CombinationWriter().write(comb);
  return 0;
}

int commandWalk(const std::vector<std::string>& args) {
  expectArgs(args, 4, "R N FIRST LAST");
  std::uint32_t r = parseSize("R", args[0]), n = parseSize("N", args[1]);
  BigInteger first = parseRank("FIRST", args[2]), last = parseRank("LAST", args[3]);
  BigInteger total = checkedCount(r, n, 1);
  if (last < first) refuse("FIRST must not be greater than LAST");
  if (total < last) refuse("LAST must not be greater than C(N, R) = " + displayCount(total));
  Combination comb(r, 0);
  CombinationWriter out;
  walkSlice(n, r, first, last, comb, [&out](const Combination& c) { out.write(c); });
  return 0;
}

// Receives the finished request on the controller thread and wakes the waiting main thread;
// also shows progress on a terminal.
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
    changed_.notify_all();
  }

  // Waits for the hand-back; with showProgress, redraws "repetition k of K" on stderr.
  void waitForHandBack(std::uint32_t times, bool showProgress) {
    const auto start = std::chrono::steady_clock::now();
    bool drawn = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return finished_; })) {
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (showProgress && elapsed >= 1.0) {
        std::fprintf(stderr, "\rrepetition %u of %u, %.1f s elapsed ", repetition_ + 1, times, elapsed);
        drawn = true;
      }
    }
    if (drawn) std::fprintf(stderr, "\r%60s\r", "");
  }

 private:
  EnginePlatform& base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::uint32_t repetition_ = 0;
};

std::string jsonResult(const RunRequest& request, std::uint32_t processors, const BigInteger& total) {
  // Combinations per second over all repetitions, as a double: exact enough for a rate.
  double perRep = std::strtod(bigIntegerToString(total).c_str(), nullptr);  // HUGE_VAL past double's range
  double rate = request.durationNs == 0 ? 0.0 : perRep * request.times / (static_cast<double>(request.durationNs) / 1e9);
  char rateText[64];
  std::snprintf(rateText, sizeof rateText, "%.6g", rate);
  return std::string("{\"schema\":\"kalvex-bench.run\",\"schemaVersion\":1") + ",\"r\":" + std::to_string(request.r) +
         ",\"n\":" + std::to_string(request.n) + ",\"threads\":" + std::to_string(request.threads) +
         ",\"times\":" + std::to_string(request.times) + ",\"processors\":" + std::to_string(processors) +
         ",\"durationMs\":" + std::to_string(request.durationMs) + ",\"durationNs\":" +
         std::to_string(request.durationNs) + ",\"combinationsPerSecond\":" + rateText + ",\"total\":\"" +
         bigIntegerToString(total) + "\"}";
}

int commandRun(const std::vector<std::string>& args) {
  std::optional<std::string> rText, nText, tText;
  std::string kText = "1";
  bool autoThreads = false, json = false, verify = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) refuse(a + " needs a value (see kalvex-bench --help)");
      return args[++i];
    };
    if (a == "-r") rText = value();
    else if (a == "-n") nText = value();
    else if (a == "-t") tText = value();
    else if (a == "-k") kText = value();
    else if (a == "--auto-threads") autoThreads = true;
    else if (a == "--json") json = true;
    else if (a == "--verify") verify = true;
    else refuse("unknown option \"" + a + "\" (see kalvex-bench --help)");
  }
  if (autoThreads == tText.has_value()) refuse("give exactly one of -t THREADS and --auto-threads");

  const std::uint32_t processors = processorCount();
  RunInputs inputs;
  auto readText = [&](RunField f) -> std::string {
    switch (f) {
      case RunField::r: return rText.value_or("");
      case RunField::n: return nText.value_or("");
      case RunField::times: return kText;
      case RunField::threads: return tText.value_or("");
    }
    return "";
  };
  if (auto refusal = checkRunInputs(readText, autoThreads, processors, inputs)) refuse(refusal->text);
  if (auto refusal = checkMemory(inputs.r, inputs.threads, usableMemoryBytes())) refuse(refusal->text);
  if (auto refusal = checkCountSize(inputs.r, inputs.n)) refuse(refusal->text);
  const BigInteger total = combinationCount(inputs.r, inputs.n);

  RunRequest request;
  request.r = inputs.r;
  request.n = inputs.n;
  request.times = inputs.times;
  request.threads = inputs.threads;
  CliPlatform platform(enginePlatform());
  setEnginePlatform(&platform);
  if (!platform.startThread(ControllerThreadProc, &request)) {
    std::cerr << "kalvex-bench: could not start the controller thread; close other programs and try again\n";
    return 1;
  }
  platform.waitForHandBack(request.times, !json && isatty(STDERR_FILENO));
  setEnginePlatform(nullptr);
  if (!request.failure.empty()) {
    std::cerr << "kalvex-bench: " << runFailureText(request) << '\n';
    return 1;
  }

  if (json) {
    std::cout << jsonResult(request, processors, total) << '\n';
  } else {
    std::cout << resultsText(request, processors, displayCount(total)) << '\n';
  }
  if (!verify) return 0;

  VerifyReport report = verifyRun(request.n, request.r, request.threads);
  std::ostream& out = json ? std::cerr : std::cout;
  out << "Verified: " << bigIntegerToString(report.combinations) << " combinations (expected "
      << bigIntegerToString(report.expectedCombinations) << "), element sum " << bigIntegerToString(report.elementSum)
      << " (expected " << bigIntegerToString(report.expectedElementSum) << "), first and last of "
      << report.slicesChecked << " non-empty slices of " << request.threads << ".\n";
  for (const std::string& m : report.mismatches) std::cerr << "kalvex-bench: verification failed: " << m << '\n';
  return report.ok() ? 0 : 1;
}

int dispatch(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) refuse("no command given (see kalvex-bench --help)");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "--version") {
    std::cout << "kalvex-bench " KALVEX_VERSION "\n";
    return 0;
  }
  if (command == "count") return commandCount(args);
  if (command == "unrank") return commandUnrank(args);
  if (command == "walk") return commandWalk(args);
  if (command == "run") return commandRun(args);
  refuse("unknown command \"" + command + "\" (see kalvex-bench --help)");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "kalvex-bench: " << e.text << '\n';
    return 2;
  } catch (const std::bad_alloc&) {
    std::cerr << "kalvex-bench: out of memory; try a smaller N or R\n";
    return 1;
  }
}
