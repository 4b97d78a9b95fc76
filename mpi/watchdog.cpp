#include "mpi/watchdog.h"

#include <cstdlib>
#include <iostream>

#include "text/number_text.h"

namespace kalvex {

Watchdog::Watchdog(const World& world, double seconds) : world_(world), seconds_(seconds) {
  if (seconds_ > 0) thread_ = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
  armed_ = false;
}

void Watchdog::watch() {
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
            << " did not complete within " << formatNumber("%g", armedSeconds_) << " s"
            << (armedSeconds_ == seconds_ ? " (--timeout)" : "") << "; ending the job" << std::endl;
  lock.unlock();
  if (!world_.canAbortFromAnyThread) std::_Exit(1);  // the launcher ends the others
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(1);  // MPI_Abort could not reach the launcher
  }).detach();
  MPI_Abort(world_.comm, 1);
  std::_Exit(1);
}

}  // namespace kalvex
