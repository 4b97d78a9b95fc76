#include "engine/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <set>
#include <thread>

#include "combinatorics/combination_count.h"
#include "engine/platform/platform.h"
#include "engine/run_request.h"
#include "engine/worker.h"

namespace kalvex {
namespace {

// The build's own platform with a scripted clock, timer and thread start, which records what
// the controller did with it.
class FakePlatform final : public EnginePlatform {
 public:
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
  std::uint32_t clockMs() override { return clockStart + clockStep * clockReads++; }
  std::uint64_t clockNs() override { return nsStep == 0 ? real_.clockNs() : nsStep * ++nsReads; }
  EventHandle createEvent() override {
    EventHandle e = real_.createEvent();
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(e);
    return e;
  }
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
      if (started_.count(e) != 0 && signalled_.count(e) == 0) ++closedBeforeSignal;
      open_.erase(e);
    }
    real_.closeEvent(e);
  }
  bool startThread(ThreadProc proc, void* param) override {
    if (threadStarts++ == failThreadStartAt) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_.insert(static_cast<WorkerSlot*>(param)->doneEvent);
    }
    return real_.startThread(proc, param);
  }
  void handBack(RunRequest* request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handedBack = request;
    ++handBacks;
    done_.notify_all();
  }

  // Runs the controller on its own thread, as a program would, and waits for the hand-back.
  void run(RunRequest& request) {
    ASSERT_TRUE(real_.startThread(ControllerThreadProc, &request));
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return handBacks != 0; });
  }
  std::size_t openEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
  }

  int timerBegins = 0, timerEnds = 0, handBacks = 0, closedBeforeSignal = 0;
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
    BigInteger expectedFirst;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].n, c.n);
      EXPECT_EQ(slots[i].r, c.r);
      EXPECT_EQ(slots[i].first, expectedFirst) << "slice " << i << " starts where the one before ended";
      EXPECT_EQ(slots[i].last, BigInteger(c.lasts[i])) << "n=" << c.n << " r=" << c.r << " slice " << i;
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
  EXPECT_EQ(platform.timerBegins, 1);
  EXPECT_EQ(platform.timerEnds, 1);
  EXPECT_EQ(platform.openEvents(), 0u);
  EXPECT_EQ(platform.closedBeforeSignal, 0);
}

TEST(Controller, TimesEveryRepetitionBetweenTheClockReadsAroundIt) {
  FakePlatform platform;
  platform.nsStep = 1000;
  RunRequest request = makeRequest(12, 5, 3, 4);
  request.repetitionNs = {9, 9};  // left over from an earlier run
  platform.run(request);
  ASSERT_TRUE(request.failure.empty()) << request.failure;
  EXPECT_EQ(request.repetitionNs, (std::vector<std::uint64_t>{1000, 1000, 1000, 1000}));
  // Reads: the run's start, one on each side of every repetition, the run's end.
  EXPECT_EQ(platform.nsReads, 10u);
  EXPECT_EQ(request.durationNs, 9000u) << "the whole run also covers the count and the slicing";
}

TEST(Controller, AFailedRepetitionIsNotTimed) {
  FakePlatform platform;
  platform.nsStep = 10;
  platform.failThreadStartAt = 5;  // the second repetition's third worker
  RunRequest request = makeRequest(16, 8, 3, 4);
  platform.run(request);
  EXPECT_FALSE(request.failure.empty());
  EXPECT_EQ(request.repetitionNs, (std::vector<std::uint64_t>{10}));
}

TEST(Controller, AClockWrapStillGivesTheDuration) {
  FakePlatform platform;
  platform.clockStart = 0xFFFFFFF0u;
  platform.clockStep = 0x25;
  RunRequest request = makeRequest(6, 3, 2, 1);
  platform.run(request);
  EXPECT_EQ(request.durationMs, 0x25u);
}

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
  EXPECT_EQ(request.durationMs, 0u);
  EXPECT_EQ(platform.threadStarts.load(), 0);
  EXPECT_EQ(platform.clockReads, 0u);
  EXPECT_EQ(request.failure, "the timer resolution could not be raised to 1 ms (error 97)");
  EXPECT_EQ(platform.timerEnds, 0) << "a resolution never raised is not lowered";
}

TEST(Controller, AThreadThatCannotStartIsReportedAfterEveryStartedWorkerIsWaitedFor) {
  FakePlatform platform;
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
  EXPECT_FALSE(runInProgress());
}

TEST(Controller, ZeroThreadsIsReportedNotThrown) {
  FakePlatform platform;
  RunRequest request = makeRequest(5, 2, 0, 1);
  platform.run(request);
  EXPECT_EQ(platform.handedBack, &request);
  EXPECT_EQ(request.failure, "BigInteger::operator /: division by zero");
}

TEST(Controller, WaitsForMoreThan64Workers) {
  FakePlatform platform;
  RunRequest request = makeRequest(22, 11, 300, 2);
  platform.run(request);
  EXPECT_TRUE(request.failure.empty()) << request.failure;
  EXPECT_EQ(platform.threadStarts.load(), 600);
  EXPECT_EQ(platform.closedBeforeSignal, 0);
}

}  // namespace
}  // namespace kalvex
