/*
 * Ends an MPI job when an armed wait outlasts its bound. The constructor starts one thread that
 * sleeps in watch(); arm() and disarm() change the deadline's state under mutex_, and once it
 * passes the thread prints a line, has missing() name late processes, and aborts. Separately,
 * announce() sends a running count to process 0, where settle() or missing() takes the messages
 * in, whichever comes first, under arrivals_.mutex.
 */
#include "mpi/watchdog.h"

#include <cstdlib>
#include <iostream>

#include "text/number_text.h"

namespace kalvex {

namespace {

constexpr int kArrivalTag = 7302;
constexpr std::size_t kNamedAtMost = 8;

}  // namespace

Watchdog::Watchdog(const World& world, double seconds) : world_(world), seconds_(seconds) {
  arrivals_.on = seconds_ > 0 && world_.size > 1 && world_.canAbortFromAnyThread;
  // Filled before the thread starts, since missing() reads it there. Entry 0 stays unused: both
  // loops begin at process 1.
  if (arrivals_.on && world_.root()) arrivals_.lastSeen.assign(static_cast<std::size_t>(world_.size), 0);
  if (seconds_ > 0) thread_ = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so the thread cannot check stop_, miss the notification and then sleep
    // for ever in changed_.wait().
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Watchdog::arm(std::string what, double seconds) {
  if (seconds_ <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  what_ = std::move(what);
  armedSeconds_ = seconds > 0 ? seconds : seconds_;
  deadline_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(armedSeconds_));
  armed_ = true;
  changed_.notify_all();
}

void Watchdog::disarm() {
  if (seconds_ <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Needs no notification: a thread still sleeping towards the old deadline wakes, sees armed_
  // false and goes back to the open-ended wait.
  armed_ = false;
}

void Watchdog::announce() {
  if (!arrivals_.on) return;
  if (world_.root()) {  // the watching thread reads the count
    std::lock_guard<std::mutex> lock(arrivals_.mutex);
    ++arrivals_.announced;
    return;
  }
  ++arrivals_.announced;
  // MPI may read the word until the send completes, so it has its own allocation, whose address
  // holds when the vector grows.
  arrivals_.sent.push_back(std::make_unique<int>(arrivals_.announced));
  arrivals_.requests.emplace_back();
  MPI_Isend(arrivals_.sent.back().get(), 1, MPI_INT, 0, kArrivalTag, world_.comm, &arrivals_.requests.back());
}

void Watchdog::settle() {
  if (!arrivals_.on) return;
  if (!world_.root()) {
    MPI_Waitall(static_cast<int>(arrivals_.requests.size()), arrivals_.requests.data(), MPI_STATUSES_IGNORE);
    arrivals_.requests.clear();
    arrivals_.sent.clear();
    return;
  }
  std::lock_guard<std::mutex> lock(arrivals_.mutex);
  for (std::size_t p = 1; p < arrivals_.lastSeen.size(); ++p) {
    // With announced at 5 and lastSeen at 3, two receives bring 4 and 5, as MPI keeps one sender's
    // messages in order. What missing() already took is not awaited again.
    while (arrivals_.lastSeen[p] < arrivals_.announced) {
      int seen = 0;
      MPI_Recv(&seen, 1, MPI_INT, static_cast<int>(p), kArrivalTag, world_.comm, MPI_STATUS_IGNORE);
      arrivals_.lastSeen[p] = seen;
    }
  }
}

void Watchdog::setHosts(std::vector<std::string> hosts) {
  std::lock_guard<std::mutex> lock(arrivals_.mutex);
  arrivals_.hosts = std::move(hosts);
}

std::vector<std::string> Watchdog::missing() {
  std::vector<std::string> names;
  if (!arrivals_.on || !world_.root()) return names;
  std::lock_guard<std::mutex> lock(arrivals_.mutex);
  for (;;) {  // what has come so far
    int flag = 0;
    MPI_Status status;
    // The lock held here keeps settle() from taking the message between this probe and its
    // receive.
    MPI_Iprobe(MPI_ANY_SOURCE, kArrivalTag, world_.comm, &flag, &status);
    if (flag == 0) break;
    int seen = 0;
    MPI_Recv(&seen, 1, MPI_INT, status.MPI_SOURCE, kArrivalTag, world_.comm, MPI_STATUS_IGNORE);
    arrivals_.lastSeen[static_cast<std::size_t>(status.MPI_SOURCE)] = seen;
  }
  for (std::size_t p = 1; p < arrivals_.lastSeen.size(); ++p) {
    if (arrivals_.lastSeen[p] >= arrivals_.announced) continue;
    names.push_back("process " + std::to_string(p) +
                    (p < arrivals_.hosts.size() && !arrivals_.hosts[p].empty() ? " on " + arrivals_.hosts[p] : ""));
  }
  return names;
}

void Watchdog::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    // The clock is checked again because arm() may have moved deadline_ while the timed-out wait
    // was retaking the lock; the loop then waits for the new one.
    if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stop_ &&
        std::chrono::steady_clock::now() >= deadline_) {
      break;
    }
  }
  std::cerr << "kalvex-bench-mpi: process " << world_.rank << " on " << host_ << ": " << what_
            << " did not complete within " << formatNumber("%g", armedSeconds_) << " s"
            << (armedSeconds_ == seconds_ ? " (--timeout)" : "") << "; ending the job" << std::endl;
  lock.unlock();
  if (const std::vector<std::string> late = missing(); !late.empty()) {
    std::string names;
    // Eleven late processes give eight names and "and 3 more".
    for (std::size_t i = 0; i < late.size() && i < kNamedAtMost; ++i) names += (i == 0 ? "" : ", ") + late[i];
    if (late.size() > kNamedAtMost) names += " and " + std::to_string(late.size() - kNamedAtMost) + " more";
    std::cerr << "kalvex-bench-mpi: process 0 on " << host_ << " was still waiting for " << names << std::endl;
  }
  if (!world_.canAbortFromAnyThread) std::_Exit(1);  // the launcher ends the others
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(1);  // MPI_Abort could not reach the launcher
  }).detach();
  MPI_Abort(world_.comm, 1);
  std::_Exit(1);
}

}  // namespace kalvex
