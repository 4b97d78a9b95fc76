#pragma once

// kalvex-bench's way to run the engine: the dialog's controller on its own thread, waited for
// from the main thread, with a progress line on a terminal meanwhile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/run_request.h"

namespace kalvex {

// A run's failure that is not the command line's fault: exit 1.
struct RunFailure {
  std::string text;
};

// Thrown when Ctrl+C ends a run or a sweep.
struct Interrupted {};

// Runs the engine once, as the dialog does, and returns the handed-back request, calling
// tick(repetition index) every 100 ms meanwhile. A platform failure is thrown as RunFailure;
// Ctrl+C, once interrupts are caught, as Interrupted (the run goes on; the caller exits).
RunRequest runEngine(const RunRequest& parameters, const std::function<void(std::uint32_t)>& tick);

// "repetition k of K, 3.1 s elapsed" on a terminal's stderr, redrawn in place.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { clear(); }
  double elapsed() const;
  void draw(const std::string& text);
  void clear();

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  std::size_t width_ = 0;
};

// Seconds as the progress line shows them: "3.1 s".
std::string secondsText(double seconds);

}  // namespace kalvex
