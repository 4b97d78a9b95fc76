/*
 * Runs one engine request on a controller thread while the calling thread waits, reports progress
 * and watches for an interrupt. runEngine puts CliPlatform in front of the native platform, so
 * that the engine's calls pass through unchanged except for the hand-back and the start of a
 * repetition, which are recorded under a mutex for the waiting thread. ProgressLine is separate:
 * it redraws one line on stderr, and only when that is a terminal.
 */
#include "session/engine_run.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/controller.h"
#include "engine/run_checks.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "text/number_text.h"

namespace kalvex {

namespace {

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

  // Waits for the hand-back, calling tick(repetition index) every 100 ms meanwhile.
  void waitForHandBack(const std::function<void(std::uint32_t)>& tick) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes a hand-back that came before the wait count, and ignores false wake-ups.
    // tick is called with the mutex held, so the controller blocks in handBack or
    // repetitionStarted until it returns; tick must be short.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finished_; })) {
      // The lock is released as the exception leaves, so a controller that is still running can
      // hand back without blocking.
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

}  // namespace

RunRequest runEngine(const RunRequest& parameters, const std::function<void(std::uint32_t)>& tick) {
  // Both objects are on the heap so that an interrupt can release them and let them outlive this
  // call.
  auto request = std::make_unique<RunRequest>(parameters);
  auto platform = std::make_unique<CliPlatform>(nativePlatform());
  setEnginePlatform(platform.get());
  runStarting();
  if (!platform->startThread(ControllerThreadProc, request.get())) {
    runNotStarted();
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
  // Only now can the engine's pointer be dropped, and platform be destroyed on return.
  setEnginePlatform(nullptr);
  RunRequest result = std::move(*request);
  if (!result.failure.empty()) throw RunFailure{runFailureText(result)};
  return result;
}

ProgressLine::ProgressLine() : shown_(isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}

double ProgressLine::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressLine::draw(const std::string& text) {
  if (!shown_) return;
  // Pads to the width of the longest text since the last clear, so a shorter one covers what stood
  // there: 12 characters after 20 are followed by 8 spaces.
  std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), text.c_str());
  std::fflush(stderr);
  if (text.size() > width_) width_ = text.size();
}

void ProgressLine::clear() {
  if (!shown_ || width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
  width_ = 0;
}

std::string secondsText(double seconds) { return formatNumber("%.1f s", seconds); }

}  // namespace kalvex
