// A worker's view of itself on Linux: thread clocks and rusage, sched_getcpu, affinity,
// perf_event_open, and the steal column of /proc/stat.
#include <sched.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/perf_event.h>
#endif

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/thread_probe.h"

namespace kalvex {

namespace {

#ifdef __linux__

// One counter of the calling thread, or none (fd -1) with the system's errno.
struct PerfEvent {
  int fd = -1;
  int error = 0;
};

PerfEvent openPerfEvent(std::uint32_t type, std::uint64_t config) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = type;
  attr.config = config;
  attr.disabled = 1;
  // The processor's counters count the walk, which is all user code; a context switch or a
  // page fault is the kernel's own event and is counted there.
  attr.exclude_kernel = type == PERF_TYPE_HARDWARE ? 1 : 0;
  attr.exclude_hv = 1;
  PerfEvent event;
  event.fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  if (event.fd < 0) event.error = errno;
  return event;
}

bool isRefusal(int error) { return error == EACCES || error == EPERM; }

// "not permitted (perf_event_paranoid = 2)": what the kernel allows a user to count.
std::string notPermittedText() {
  int level = 0;
  std::FILE* file = std::fopen("/proc/sys/kernel/perf_event_paranoid", "r");
  const bool read = file != nullptr && std::fscanf(file, "%d", &level) == 1;
  if (file != nullptr) std::fclose(file);
  return read ? "not permitted (perf_event_paranoid = " + std::to_string(level) + ")"
              : "not permitted (see /proc/sys/kernel/perf_event_paranoid)";
}

// Why the processor's counters could not be opened, as the errno says it.
std::string hardwareReasonOf(int error) {
  if (isRefusal(error)) return notPermittedText();
  switch (error) {
    case ENOENT:
    case EOPNOTSUPP:
      return "the processor's counters are not exposed here (a virtual machine?)";
    case ENOSYS:
      return "the kernel has no perf events";
    case EMFILE:
    case ENFILE:
      return "no file descriptors left for the counters";
    default:
      return std::string("they could not be opened (") + std::strerror(error) + ")";
  }
}

class LinuxEventCounter final : public EventCounter {
 public:
  LinuxEventCounter() {
    events_[0] = openPerfEvent(PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES);
    if (events_[0].fd >= 0) {
      events_[1] = openPerfEvent(PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS);
      events_[2] = openPerfEvent(PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_MISSES);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (events_[i].error != 0 && reason_.empty()) {  // the first that failed; one never tried has none
        reason_ = hardwareReasonOf(events_[i].error);
      }
    }
    // The system's events happen in the kernel: counted from user space alone they would read
    // 0, so a user the kernel refuses them gets the thread's rusage instead (no migrations).
    events_[3] = openPerfEvent(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
    events_[4] = openPerfEvent(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS);
    events_[5] = openPerfEvent(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
    if (isRefusal(events_[3].error) || isRefusal(events_[4].error) || isRefusal(events_[5].error)) {
      const std::string note = "the system's events are " + notPermittedText() +
                               ": contextSwitches and pageFaults are the thread's rusage, cpuMigrations is not counted";
      reason_ = reason_.empty() ? note : reason_ + "; " + note;
    }
  }
  ~LinuxEventCounter() override {
    for (const PerfEvent& e : events_) {
      if (e.fd >= 0) close(e.fd);
    }
  }
  void start() override {
    startUsage_ = threadUsage(usageRead_);
    for (const PerfEvent& e : events_) {
      if (e.fd >= 0) {
        ioctl(e.fd, PERF_EVENT_IOC_RESET, 0);
        ioctl(e.fd, PERF_EVENT_IOC_ENABLE, 0);
      }
    }
  }
  EventCounts stop() override {
    std::array<std::optional<std::uint64_t>, 6> values;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i].fd < 0) continue;
      ioctl(events_[i].fd, PERF_EVENT_IOC_DISABLE, 0);
      std::uint64_t value = 0;
      if (read(events_[i].fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) values[i] = value;
    }
    EventCounts counts;
    counts.cycles = values[0];
    counts.instructions = values[1];
    counts.branchMisses = values[2];
    counts.contextSwitches = values[3];
    counts.cpuMigrations = values[4];
    counts.pageFaults = values[5];
    // Without perf's own (a perf_event_paranoid of 3, say), the thread's rusage counts two of them.
    bool endRead = false;
    const rusage end = threadUsage(endRead);
    const bool usage = usageRead_ && endRead;  // a fresh thread's counts may well be 0
    if (!counts.contextSwitches && usage) {
      counts.contextSwitches = static_cast<std::uint64_t>((end.ru_nvcsw - startUsage_.ru_nvcsw) +
                                                          (end.ru_nivcsw - startUsage_.ru_nivcsw));
    }
    if (!counts.pageFaults && usage) {
      counts.pageFaults = static_cast<std::uint64_t>((end.ru_minflt - startUsage_.ru_minflt) +
                                                     (end.ru_majflt - startUsage_.ru_majflt));
    }
    return counts;
  }
  std::string hardwareReason() const override { return reason_; }

 private:
  static int ioctl(int fd, unsigned long request, int arg) { return ::ioctl(fd, request, arg); }
  static rusage threadUsage(bool& read) {
    rusage usage{};
    read = getrusage(RUSAGE_THREAD, &usage) == 0;
    return usage;
  }
  std::array<PerfEvent, 6> events_;
  rusage startUsage_{};
  bool usageRead_ = false;
  std::string reason_;
};

#endif

class StdThreadProbe final : public ThreadProbe {
 public:
  bool threadTimes(ThreadTimes& times) override {
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0) return false;
    times.cpuNs = static_cast<std::uint64_t>(cpu.tv_sec) * 1000000000u + static_cast<std::uint64_t>(cpu.tv_nsec);
    times.involuntarySwitches.reset();
#ifdef RUSAGE_THREAD
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) times.involuntarySwitches = static_cast<std::uint64_t>(usage.ru_nivcsw);
#endif
    return true;
  }
  std::int64_t currentProcessor() override {
#ifdef __linux__
    return sched_getcpu();
#else
    return -1;
#endif
  }
  std::string pinCurrentThread(std::uint32_t processor) override {
#ifdef __linux__
    if (processor >= CPU_SETSIZE) return "processor " + std::to_string(processor) + " is past what this build can name";
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    if (const int error = pthread_setaffinity_np(pthread_self(), sizeof set, &set); error != 0) {
      return std::strerror(error);
    }
    return "";
#else
    (void)processor;
    return "this system cannot keep a thread on one processor";
#endif
  }
  std::unique_ptr<EventCounter> openEventCounter() override;
  bool machineTimes(MachineTimes& times) override {
    std::FILE* file = std::fopen("/proc/stat", "r");
    if (file == nullptr) return false;
    // cpu  user nice system idle iowait irq softirq steal guest guest_nice
    unsigned long long v[8] = {};
    const int read = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                                 &v[5], &v[6], &v[7]);
    std::fclose(file);
    if (read != 8) return false;  // a kernel too old to count steal
    times.total = 0;
    for (unsigned long long x : v) times.total += x;  // guest time is already in user time
    times.steal = v[7];
    return true;
  }
};

#ifndef __linux__
// Where no perf events exist.
class NoEventCounter final : public EventCounter {
 public:
  void start() override {}
  EventCounts stop() override { return {}; }
  std::string hardwareReason() const override { return "this system has no performance counters for a thread"; }
};
#endif

std::unique_ptr<EventCounter> StdThreadProbe::openEventCounter() {
#ifdef __linux__
  return std::make_unique<LinuxEventCounter>();
#else
  return std::make_unique<NoEventCounter>();
#endif
}

}  // namespace

ThreadProbe& nativeThreadProbe() {
  static StdThreadProbe probe;
  return probe;
}

}  // namespace kalvex
