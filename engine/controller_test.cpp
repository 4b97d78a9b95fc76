/*
 * Tests a run from its start to its hand-back on real threads and events, with scripted clocks,
 * timer and failures around them. FakePlatform installs itself as the engine's platform, forwards
 * the rest to the one it replaced, and records what the controller does; its run() blocks until
 * handBack wakes it, and then the test reads the request and the records. FakeProbe does the same
 * for pinning, event counters and machine times, from which worker accounts and steal fractions
 * are made. Both replace process-wide state, so they must be in place before a run starts and
 * outlive it. Slicing, withTimerResolution and stealFraction are also tested directly.
 */
#include "engine/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <set>
#include <thread>

#include "combinatorics/combination_count.h"
#include "engine/run_request.h"
#include "engine/run_slots.h"
#include "engine/worker.h"
#include "platform/platform.h"
#include "platform/thread_probe.h"

namespace kalvex {
namespace {

// The build's own platform with a scripted clock, timer and thread start, which records what
// the controller did with it.
class FakePlatform final : public EnginePlatform {
 public:
  // real_ is initialized before the body installs this object, so it refers to the platform that
  // was in force; the other way round, the forwarding calls would come back here without end.
  FakePlatform() : real_(enginePlatform()) { setEnginePlatform(this); }
  ~FakePlatform() override { setEnginePlatform(nullptr); }

  std::uint32_t timerResult = 0;
  std::uint32_t clockStart = 1000;
  std::uint32_t clockStep = 0;  // each later clock read advances by this much
  int failThreadStartAt = -1;   // index, counted over the run, of the thread start that fails
  std::uint64_t nsStep = 0;     // nonzero: the nanosecond clock advances by this much per read
  std::uint64_t nsReads = 0;

  std::uint32_t beginTimerResolution(std::uint32_t ms) override {
    EXPECT_EQ(ms, 1u);
    ++timerBegins;
    return timerResult;
  }
  void endTimerResolution(std::uint32_t ms) override {
    EXPECT_EQ(ms, 1u);
    ++timerEnds;
  }
  // The read count is raised after use, so the first read gives clockStart itself: with a step of
  // 7 the reads are 1000, 1007, 1014. A run that reads the clock once at its start and once at its
  // end therefore lasts exactly one step.
  std::uint32_t clockMs() override { return clockStart + clockStep * clockReads++; }
  // Here the count is raised first, so a step of 1000 gives 1000, 2000, 3000. With no step the
  // real clock answers and nsReads stays 0.
  std::uint64_t clockNs() override { return nsStep == 0 ? real_.clockNs() : nsStep * ++nsReads; }
  EventHandle createEvent() override {
    EventHandle e = real_.createEvent();
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(e);
    return e;
  }
  // The signal is recorded before it is really given, because the real one may wake the controller
  // at once; if it then closed the event before the record was made, closeEvent would count a
  // false closedBeforeSignal.
  void setEvent(EventHandle e) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_.insert(e);
    }
    real_.setEvent(e);
  }
  bool waitForAll(const EventHandle* events, std::size_t count) override { return real_.waitForAll(events, count); }
  void closeEvent(EventHandle e) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only events whose worker was let through to a real start count here. One whose thread
      // start was refused has no worker to signal it, and may be closed unsignalled.
      if (started_.count(e) != 0 && signalled_.count(e) == 0) ++closedBeforeSignal;
      // The handle leaves the set before the real close, since the system may give the same value
      // to a new event as soon as the old one is closed.
      open_.erase(e);
    }
    real_.closeEvent(e);
  }
  // Only worker starts pass through here, so param is a WorkerSlot. run() starts the controller
  // through real_ instead, because its param is a RunRequest and its start must not shift the
  // count of worker starts.
  bool startThread(ThreadProc proc, void* param) override {
    // The refused start is counted too: with failThreadStartAt = 6, starts 0 to 5 go through, the
    // seventh fails and threadStarts ends at 7. The default of -1 matches no index.
    if (threadStarts++ == failThreadStartAt) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_.insert(static_cast<WorkerSlot*>(param)->doneEvent);
    }
    return real_.startThread(proc, param);
  }
  // The notification is made with the mutex held, so the waiting test cannot return from run() and
  // destroy this object while notify_all is still using it.
  void handBack(RunRequest* request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handedBack = request;
    ++handBacks;
    done_.notify_all();
  }

  // Runs the controller on its own thread, as a program would, and waits for the hand-back.
  void run(RunRequest& request) {
    // The controller takes one off the count of active runs when it ends, so the run must be
    // counted before its thread starts.
    runStarting();
    ASSERT_TRUE(real_.startThread(ControllerThreadProc, &request));
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait looks at the number of hand-backs since this object was made, so each FakePlatform
    // serves a single run; a second one would find the count nonzero and return at once.
    done_.wait(lock, [this] { return handBacks != 0; });
  }
  std::size_t openEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
  }

  int timerBegins = 0, timerEnds = 0, handBacks = 0, closedBeforeSignal = 0;
  // Atomic, unlike the counters beside it, and read with load() by the tests.
  std::atomic<int> threadStarts{0};
  std::uint32_t clockReads = 0;
  RunRequest* handedBack = nullptr;

 private:
  EnginePlatform& real_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::set<EventHandle> open_, signalled_, started_;
};

RunRequest makeRequest(std::uint32_t n, std::uint32_t r, std::uint32_t threads, std::uint32_t times) {
  RunRequest request;
  request.n = n;
  request.r = r;
  request.threads = threads;
  request.times = times;
  return request;
}

// Each slice gets total / threads ranks, rounded down, and the final one runs on to the total. For
// C(5, 2) = 10 and 3 threads the share is 3, so the slices end at 3, 6 and 10; for 6 ranks and 8
// threads the share is 0, so seven slices are empty and the eighth holds all 6.
TEST(AssignSlices, SplitsTheRanksIntoContiguousSlicesWithTheRemainderLast) {
  struct Case {
    std::uint32_t n, r, threads;
    std::vector<std::uint32_t> lasts;
  };
  const Case cases[] = {
      {5, 2, 3, {3, 6, 10}},                 // total 10, share 3: the final slice takes the remainder
      {5, 2, 1, {10}},                       // one slice covers everything
      {4, 2, 8, {0, 0, 0, 0, 0, 0, 0, 6}},   // total 6 < 8 threads: all but the final slice empty
      {6, 3, 4, {5, 10, 15, 20}},            // an exact division
  };
  for (const Case& c : cases) {
    std::vector<WorkerSlot> slots = assignSlices(c.n, c.r, combinationCount(c.r, c.n), c.threads);
    ASSERT_EQ(slots.size(), c.threads);
    // Starts at zero, the first rank, and then follows each slice's end, so a gap or an overlap
    // between neighbours shows up as a wrong first.
    BigInteger expectedFirst;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].n, c.n);
      EXPECT_EQ(slots[i].r, c.r);
      EXPECT_EQ(slots[i].first, expectedFirst) << "slice " << i << " starts where the one before ended";
      EXPECT_EQ(slots[i].last, BigInteger(c.lasts[i])) << "n=" << c.n << " r=" << c.r << " slice " << i;
      // Slicing makes no events; a slot has none until it is run.
      EXPECT_EQ(slots[i].doneEvent, kNoEvent);
      expectedFirst = slots[i].last;
    }
  }
}

TEST(Controller, RunsEveryRepetitionAndHandsBackTheSameRequestUnchanged) {
  FakePlatform platform;
  platform.clockStep = 7;
  RunRequest request = makeRequest(12, 5, 3, 4);
  platform.run(request);
  EXPECT_EQ(platform.handedBack, &request);
  EXPECT_EQ(platform.handBacks, 1);
  EXPECT_EQ(request.n, 12u);
  EXPECT_EQ(request.r, 5u);
  EXPECT_EQ(request.threads, 3u);
  EXPECT_EQ(request.times, 4u);
  EXPECT_EQ(request.durationMs, 7u) << "two clock reads: start and end";
  EXPECT_TRUE(request.failure.empty()) << request.failure;
  EXPECT_EQ(platform.threadStarts.load(), 12) << "one worker per slot per repetition";
  // The resolution is raised once around the whole run, not once for each of the four repetitions.
  EXPECT_EQ(platform.timerBegins, 1);
  EXPECT_EQ(platform.timerEnds, 1);
  EXPECT_EQ(platform.openEvents(), 0u);
  EXPECT_EQ(platform.closedBeforeSignal, 0);
}

TEST(Controller, TimesEveryRepetitionBetweenTheClockReadsAroundIt) {
  FakePlatform platform;
  platform.nsStep = 1000;
  RunRequest request = makeRequest(12, 5, 3, 4);
  // The controller clears the list before it measures, so these two values must not appear before
  // the four new ones.
  request.repetitionNs = {9, 9};  // left over from an earlier run
  platform.run(request);
  ASSERT_TRUE(request.failure.empty()) << request.failure;
  EXPECT_EQ(request.repetitionNs, (std::vector<std::uint64_t>{1000, 1000, 1000, 1000}));
  // Reads: the run's start, one on each side of every repetition, the run's end.
  EXPECT_EQ(platform.nsReads, 10u);
  // Ten reads, 1000 apart, run from 1000 to 10000, and the difference between the last and the
  // first is 9000. That is more than the four repetitions' 4000, as the steps between repetitions
  // are included.
  EXPECT_EQ(request.durationNs, 9000u) << "the whole run also covers the count and the slicing";
}

TEST(Controller, AFailedRepetitionIsNotTimed) {
  FakePlatform platform;
  platform.nsStep = 10;
  // Starts are numbered from 0 across repetitions: 0 to 2 belong to the first and 3 to 5 to the
  // second, so index 5 is its third worker. Only the first repetition's time of one step remains.
  platform.failThreadStartAt = 5;  // the second repetition's third worker
  RunRequest request = makeRequest(16, 8, 3, 4);
  platform.run(request);
  EXPECT_FALSE(request.failure.empty());
  EXPECT_EQ(request.repetitionNs, (std::vector<std::uint64_t>{10}));
}

// The second read is 0xFFFFFFF0 + 0x25, which wraps to 0x15 in 32 bits. The unsigned difference
// 0x15 - 0xFFFFFFF0 wraps back to 0x25, so the duration is right across one wrap.
TEST(Controller, AClockWrapStillGivesTheDuration) {
  FakePlatform platform;
  platform.clockStart = 0xFFFFFFF0u;
  platform.clockStep = 0x25;
  RunRequest request = makeRequest(6, 3, 2, 1);
  platform.run(request);
  EXPECT_EQ(request.durationMs, 0x25u);
}

// Without repetitions the run still forms its count, reads the clock at both ends and is handed
// back, hence a duration of one step.
TEST(Controller, ZeroTimesStartsNoWorker) {
  FakePlatform platform;
  platform.clockStep = 3;
  RunRequest request = makeRequest(20, 10, 4, 0);
  platform.run(request);
  EXPECT_EQ(platform.threadStarts.load(), 0);
  EXPECT_EQ(request.durationMs, 3u);
  EXPECT_EQ(platform.handedBack, &request);
}

TEST(Controller, ATimerResolutionFailureIsHandedBackAsAFailure) {
  FakePlatform platform;
  platform.timerResult = 97;  // TIMERR_NOCANDO
  platform.clockStep = 5;
  RunRequest request = makeRequest(20, 10, 4, 3);
  platform.run(request);
  EXPECT_EQ(platform.handedBack, &request);
  // The work is not entered when the timer call fails, so no clock is read and the duration keeps
  // its initial 0.
  EXPECT_EQ(request.durationMs, 0u);
  EXPECT_EQ(platform.threadStarts.load(), 0);
  EXPECT_EQ(platform.clockReads, 0u);
  EXPECT_EQ(request.failure, "the timer resolution could not be raised to 1 ms (error 97)");
  EXPECT_EQ(platform.timerEnds, 0) << "a resolution never raised is not lowered";
}

// Calls withTimerResolution directly, without a controller thread: the exception must reach the
// caller, and the resolution must still be lowered on the way out.
TEST(Controller, TheTimerResolutionIsLoweredWhenTheWorkThrows) {
  FakePlatform platform;
  EXPECT_THROW(withTimerResolution(platform, [] { throw std::runtime_error("a fault in the run"); }),
               std::runtime_error);
  EXPECT_EQ(platform.timerBegins, 1);
  EXPECT_EQ(platform.timerEnds, 1);
}

TEST(Controller, AThreadThatCannotStartIsReportedAfterEveryStartedWorkerIsWaitedFor) {
  FakePlatform platform;
  // The first repetition takes starts 0 to 3, so index 6 is the third of the second. The failure
  // text counts workers from 1, which gives 3 of 4.
  platform.failThreadStartAt = 6;  // the second repetition's third worker
  RunRequest request = makeRequest(16, 8, 4, 5);
  platform.run(request);
  EXPECT_EQ(platform.handedBack, &request);
  EXPECT_EQ(request.failure, "could not start worker thread 3 of 4");
  EXPECT_EQ(platform.threadStarts.load(), 7) << "no repetition starts after the failure";
  EXPECT_EQ(platform.closedBeforeSignal, 0) << "an event was closed before its worker signalled";
  EXPECT_EQ(platform.openEvents(), 0u);
  // The controller leaves the running state just after its hand-back.
  for (int i = 0; i < 500 && runInProgress(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The hand-back wakes the test before the controller lowers its count, so an immediate check
  // could still see the run. The loop above gives it up to 500 pauses of 10 ms, about 5 seconds.
  EXPECT_FALSE(runInProgress());
}

// The slicing divides the total by the number of threads. The exception is caught inside the
// controller and its text becomes the failure, so the request still comes back.
TEST(Controller, ZeroThreadsIsReportedNotThrown) {
  FakePlatform platform;
  RunRequest request = makeRequest(5, 2, 0, 1);
  platform.run(request);
  EXPECT_EQ(platform.handedBack, &request);
  EXPECT_EQ(request.failure, "BigInteger::operator /: division by zero");
}

TEST(Controller, WaitsForMoreThan64Workers) {
  FakePlatform platform;
  // 300 workers exceed the 64 handles that one Windows wait call accepts, so the wait has to cope
  // with more than one such group; two repetitions make 600 starts.
  RunRequest request = makeRequest(22, 11, 300, 2);
  platform.run(request);
  EXPECT_TRUE(request.failure.empty()) << request.failure;
  EXPECT_EQ(platform.threadStarts.load(), 600);
  EXPECT_EQ(platform.closedBeforeSignal, 0);
}

// The build's own probe, with a scripted pinning, counters and machine times.
class FakeProbe final : public ThreadProbe {
 public:
  // As in FakePlatform, real_ is bound to the probe in force before this one takes its place.
  FakeProbe() : real_(threadProbe()) { setThreadProbe(this); }
  ~FakeProbe() override { setThreadProbe(nullptr); }

  std::string pinFailure;          // what a pinning answers
  // Atomic because the workers of a run pin themselves from their own threads.
  std::atomic<int> pins{0};
  bool hardwareCounters = true;    // the processor's counters exist
  std::uint64_t stealStep = 0;     // machine times: each reading adds 100 total and this much steal

  bool threadTimes(ThreadTimes& times) override { return real_.threadTimes(times); }
  std::int64_t currentProcessor() override { return 40 + pins.load(); }
  // An empty answer means the pinning succeeded; any other text is the reason it was refused,
  // which ends up in the run's failure.
  std::string pinCurrentThread(std::uint32_t) override {
    ++pins;
    return pinFailure;
  }
  std::unique_ptr<EventCounter> openEventCounter() override {
    class Counter final : public EventCounter {
     public:
      explicit Counter(bool hardware) : hardware_(hardware) {}
      void start() override {}
      // Each call returns the same counts, so a worker's totals are these times its repetitions.
      // Without hardware the three processor counts stay unset, which is distinct from a count of
      // 0.
      EventCounts stop() override {
        EventCounts c;
        if (hardware_) {
          c.cycles = 1000;
          c.instructions = 2500;
          c.branchMisses = 3;
        }
        c.contextSwitches = 1;
        c.cpuMigrations = 0;
        c.pageFaults = 7;
        return c;
      }
      std::string hardwareReason() const override { return hardware_ ? "" : "not exposed"; }

     private:
      bool hardware_;
    };
    return std::make_unique<Counter>(hardwareCounters);
  }
  // The n-th reading is 100n in total and stealStep * n stolen, so any two neighbouring readings
  // give stealStep / 100. With a step of 0 it returns false, meaning that there is no reading to
  // be had.
  bool machineTimes(MachineTimes& times) override {
    if (stealStep == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    readings_ += 1;
    times.total = 100 * readings_;
    times.steal = stealStep * readings_;
    return true;
  }

 private:
  ThreadProbe& real_;
  std::mutex mutex_;
  std::uint64_t readings_ = 0;
};

BigInteger sumOfCombinations(const RunRequest& request) {
  BigInteger sum;
  for (const WorkerResult& w : request.workers) sum += w.account.combinations;
  return sum;
}

// The cases cover a fixed slice for each worker, a dynamic schedule in which workers take chunks,
// and more workers than combinations, where C(4, 2) = 6 over 8 threads leaves seven slices empty.
TEST(WorkerAccount, EachWorkerAccountsForItsSliceOrItsChunksOverEveryRepetition) {
  struct Case {
    std::uint32_t n, r, threads, times, dynamicChunks;
  };
  for (const Case c : {Case{20, 10, 3, 2, 0}, Case{20, 10, 4, 3, 5}, Case{4, 2, 8, 2, 0}}) {
    FakePlatform platform;
    RunRequest request = makeRequest(c.n, c.r, c.threads, c.times);
    request.mode.dynamicChunks = c.dynamicChunks;
    platform.run(request);
    ASSERT_TRUE(request.failure.empty()) << request.failure;
    ASSERT_EQ(request.workers.size(), c.threads);
    const BigInteger total = combinationCount(c.r, c.n);
    EXPECT_EQ(sumOfCombinations(request), total * BigInteger(c.times)) << "every rank of every repetition, once";
    const std::vector<WorkerSlot> slices = assignSlices(c.n, c.r, total, c.threads);
    std::uint64_t chunks = 0;
    for (std::size_t i = 0; i < request.workers.size(); ++i) {
      const WorkerResult& w = request.workers[i];
      chunks += w.account.chunks;
      // This holds for workers with an empty slice too: they walk nothing but still note where
      // they ran.
      EXPECT_FALSE(w.account.cpus.empty()) << "seen on some processor";
      ASSERT_TRUE(w.account.cpuNs.has_value());
      EXPECT_GE(w.account.endNs, w.account.wallNs) << "it ends after it starts, measured from the repetition's start";
      if (c.dynamicChunks == 0) {
        ASSERT_TRUE(w.first && w.last);
        EXPECT_EQ(*w.first, slices[i].first);
        EXPECT_EQ(*w.last, slices[i].last);
        EXPECT_EQ(w.account.combinations, (slices[i].last - slices[i].first) * BigInteger(c.times));
      } else {
        EXPECT_FALSE(w.first || w.last) << "a dynamic schedule's worker has no slice of its own";
      }
      EXPECT_FALSE(w.account.counts) << "nothing counted unless asked";
    }
    // A fixed slice counts as one chunk a repetition if it has any ranks, so the case with n = 4
    // has just 1 and 2 over its two repetitions. The dynamic case has 5 chunks for each of 4
    // threads, 20 a repetition and 60 over three.
    const std::uint64_t nonEmpty = c.dynamicChunks == 0 ? (c.n == 4 ? 1 : c.threads) : c.dynamicChunks * c.threads;
    EXPECT_EQ(chunks, nonEmpty * c.times);
  }
}

TEST(WorkerAccount, PinnedWorkersStayOnTheirProcessorAndARefusedPinningFailsTheRun) {
  {
    // A real pinning, to the first processor this process may use.
    FakePlatform platform;
    // The processor this thread is on now is one the process is allowed to use, so pinning to it
    // should not be refused.
    const std::int64_t cpu = nativeThreadProbe().currentProcessor();
    if (cpu < 0) GTEST_SKIP() << "this system does not say where a thread runs";
    RunRequest request = makeRequest(22, 11, 2, 2);
    // Slot i takes entry i modulo the list's length, so with one entry both workers share that
    // processor, and their accounts may name no other.
    request.pinProcessors = {static_cast<std::uint32_t>(cpu)};
    platform.run(request);
    ASSERT_TRUE(request.failure.empty()) << request.failure;
    for (const WorkerResult& w : request.workers) {
      EXPECT_EQ(w.account.cpus, std::vector<std::uint32_t>{static_cast<std::uint32_t>(cpu)});
    }
  }
  // The platform of the block above is gone by now, so this one wraps the build's own and not
  // another fake.
  FakePlatform platform;
  FakeProbe probe;
  probe.pinFailure = "Invalid argument";
  RunRequest request = makeRequest(12, 5, 3, 2);
  request.pinProcessors = {5, 6, 7};
  platform.run(request);
  // All three workers are refused, yet the run reports just the first one, with the processor from
  // its own place in the list. A failed repetition leaves no time behind.
  EXPECT_EQ(request.failure, "worker 1 failed: it could not be kept on processor 5 (Invalid argument)");
  EXPECT_TRUE(request.repetitionNs.empty());
}

// The workers of a run that counts its events, with the probe in force.
std::vector<WorkerResult> countedRun(RunRequest request) {
  FakePlatform platform;
  request.countEvents = true;
  platform.run(request);
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so cannot be used
  // in a function that returns one.
  EXPECT_TRUE(request.failure.empty()) << request.failure;
  return request.workers;
}

TEST(WorkerAccount, CountersAreSummedOverRepetitionsAndWhatIsNotCountedStaysEmpty) {
  for (const bool hardware : {true, false}) {
    FakeProbe probe;
    probe.hardwareCounters = hardware;
    for (const WorkerResult& w : countedRun(makeRequest(12, 5, 2, 3))) {
      ASSERT_TRUE(w.account.counts);
      const EventCounts& c = *w.account.counts;
      // Three repetitions of the probe's fixed counts: 3 × 1000 cycles, 3 × 2500 instructions and
      // 3 × 3 branch misses, or nothing at all where the processor's counters are missing.
      EXPECT_EQ(c.cycles, hardware ? std::optional<std::uint64_t>(3000) : std::nullopt);
      EXPECT_EQ(c.instructions, hardware ? std::optional<std::uint64_t>(7500) : std::nullopt);
      EXPECT_EQ(c.branchMisses, hardware ? std::optional<std::uint64_t>(9) : std::nullopt);
      EXPECT_EQ(c.contextSwitches, std::optional<std::uint64_t>(3));
      // Counted and found to be zero, which must not turn into an empty value.
      EXPECT_EQ(c.cpuMigrations, std::optional<std::uint64_t>(0));
      EXPECT_EQ(c.pageFaults, std::optional<std::uint64_t>(21));
      EXPECT_EQ(w.account.hardwareReason, hardware ? "" : "not exposed");
    }
  }
}

// No FakeProbe here, so the machine's real counters answer. Whether it exposes the processor's
// ones varies, so the test asks only that the counts and the stated reason agree.
TEST(WorkerAccount, TheSystemsOwnCountersAreCountedWhereTheProcessorsAreNot) {
  for (const WorkerResult& w : countedRun(makeRequest(24, 12, 2, 1))) {
    ASSERT_TRUE(w.account.counts);
    const EventCounts& c = *w.account.counts;
    EXPECT_EQ(c.cycles.has_value(), w.account.hardwareReason.empty()) << "a reason exactly when not counted";
    EXPECT_EQ(c.instructions.has_value(), c.cycles.has_value());
#ifdef __linux__
    EXPECT_TRUE(c.contextSwitches && c.pageFaults) << "Linux counts a thread's switches and faults";
#endif
  }
}

TEST(StealFraction, IsTheStealOverTheTimeBetweenTwoReadings) {
  // The steal grew by 50 while the total grew by 1000, which is 0.05. A total that stands still or
  // falls gives no fraction rather than a division by zero or a meaningless share.
  EXPECT_EQ(stealFraction({1000, 10}, {2000, 60}), std::optional<double>(0.05));
  EXPECT_EQ(stealFraction({1000, 10}, {2000, 10}), std::optional<double>(0.0));
  EXPECT_EQ(stealFraction({1000, 10}, {1000, 10}), std::nullopt) << "no time passed";
  EXPECT_EQ(stealFraction({1000, 10}, {900, 10}), std::nullopt) << "a counter that went back";
  for (const std::uint64_t step : {5, 0}) {
    FakePlatform platform;
    FakeProbe probe;
    probe.stealStep = step;  // each reading 100 more in all, `step` more stolen; 0: no readings
    RunRequest request = makeRequest(12, 5, 2, 3);
    platform.run(request);
    // Each repetition lies between two neighbouring readings, so a step of 5 gives 5 / 100 = 0.05
    // three times. Without readings the list still has an entry for each repetition, left empty,
    // so its indexes match the repetitions.
    EXPECT_EQ(request.repetitionStealFraction,
              (std::vector<std::optional<double>>(3, step == 0 ? std::nullopt : std::optional<double>(0.05))));
  }
}

}  // namespace
}  // namespace kalvex
