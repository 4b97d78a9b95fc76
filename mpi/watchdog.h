#pragma once

// --timeout: ends the job when what this process waits for (the others at a barrier or a
// gather, or its own repetition) has not come within the bound. A host cut off, a process
// stopped or one that died leaves the others in a barrier for ever otherwise.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mpi/job.h"

namespace kalvex {

// The line names the process, its host and what it waited for; then MPI_Abort where the MPI
// library lets a thread other than the main one call it (MPI_THREAD_MULTIPLE), else the
// process exits at once, which makes the launcher end the others. Should MPI_Abort hang too
// (the launcher cannot reach a host), the process exits by itself a few seconds later.
//
// Which processes process 0 still waits for: as each process enters a collective it tells
// process 0 so (announce(), a message of a word), so that when process 0's wait outlasts the
// bound its line is followed by one naming the processes that had not arrived. Only under a
// bound, with more than one process and where a second thread may call MPI; a process drains
// those messages with settle() once the collectives they announced are over, outside any timed
// stretch.
class Watchdog {
 public:
  Watchdog(const World& world, double seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From now, `what` must come within the bound (`seconds`: a bound of its own; 0, the job's).
  void arm(std::string what, double seconds = 0);
  void disarm();
  // This process has reached the next collective (every process announces the same ones, in
  // the same order).
  void announce();
  // After the collectives announced so far have completed: at process 0, takes every process's
  // messages of them; elsewhere, completes this process's sends.
  void settle();
  // Process 0's names of the processes (each host by its process), for its line.
  void setHosts(std::vector<std::string> hosts);

 private:
  void watch();
  // At process 0, the processes that have not announced the last collective: "process 4 on h3".
  std::vector<std::string> missing();

  struct Arrivals {
    bool on = false;
    int announced = 0;                      // collectives announced by this process
    std::vector<int> lastSeen;              // at process 0: each process's last one announced
    std::vector<std::string> hosts;         // at process 0, from the agreement
    std::vector<std::unique_ptr<int>> sent;  // elsewhere: the words of the sends in flight
    std::vector<MPI_Request> requests;
    std::mutex mutex;                       // process 0's main and watching threads both receive
  };

  const World& world_;
  const double seconds_;
  const std::string host_ = hostName();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string what_;
  double armedSeconds_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false, stop_ = false;
  Arrivals arrivals_;
  std::thread thread_;
};

}  // namespace kalvex
