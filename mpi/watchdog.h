#pragma once

// --timeout: ends the job when what this process waits for (the others at a barrier or a
// gather, or its own repetition) has not come within the bound. A host cut off, a process
// stopped or one that died leaves the others in a barrier for ever otherwise.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "mpi/job.h"

namespace kalvex {

// The line names the process, its host and what it waited for; then MPI_Abort where the MPI
// library lets a thread other than the main one call it (MPI_THREAD_MULTIPLE), else the
// process exits at once, which makes the launcher end the others. Should MPI_Abort hang too
// (the launcher cannot reach a host), the process exits by itself a few seconds later.
class Watchdog {
 public:
  Watchdog(const World& world, double seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From now, `what` must come within the bound (`seconds`: a bound of its own; 0, the job's).
  void arm(std::string what, double seconds = 0);
  void disarm();

 private:
  void watch();

  const World& world_;
  const double seconds_;
  const std::string host_ = hostName();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string what_;
  double armedSeconds_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace kalvex
