// Machine description and helper processes on Linux (and other POSIX systems where it can).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/mman.h>
#include <sys/prctl.h>
#endif
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/std/proc_files.h"
#include "platform/system.h"

// Answers questions about a POSIX machine by reading /proc, /sys and system calls, and runs helper
// processes that share a counter with this one. What the system does not tell mostly becomes an
// empty or zero field instead of an error, while the calls that make or open something return null
// or false with the reason in a string. The signal flag set by catchInterrupts() ties the first
// part to the child processes: their blocking reads, writes and waits consult it each time a
// signal breaks them off. Callers therefore install the handlers before starting work that must be
// stoppable.
extern char** environ;

namespace kalvex {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;  // the signal that came, 0 for none

// A handler may interrupt any instruction, so it does no more than store into a sig_atomic_t. A
// later signal overwrites an earlier one.
void noteInterrupt(int signal) { g_interrupted = signal; }

}  // namespace

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

// Meaningful once interrupted() is true: SIGTERM is 15, so the result is 143. Before any signal it
// would be a plain 128.
int interruptExitCode() { return 128 + g_interrupted; }

void endWithParent() {
#ifdef __linux__
  // SIGKILL cannot be caught, so this also works in a process that has called catchInterrupts().
  // The setting is not inherited through fork, so each helper has to make the call itself.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

namespace {

// The value of the first "key : value" line of a file that starts with key; empty if none.
std::string fieldOf(const char* path, const std::string& key, char separator) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::size_t at = line.find(separator, key.size());
    if (at == std::string::npos) continue;
    // Only blanks may stand between key and separator. With the key "model", the line "model name
    // : X" has an 'n' before the colon and is passed over.
    if (line.find_first_not_of(" \t", key.size()) != at) continue;  // a longer key
    std::string value = line.substr(at + 1);
    // A value of nothing but blanks and quotes gives npos here, which erases the whole string.
    // PRETTY_NAME="Debian" loses its opening quote here and its closing one in the loop below.
    value.erase(0, value.find_first_not_of(" \t\""));
    while (!value.empty() && (value.back() == '"' || value.back() == ' ' || value.back() == '\r')) value.pop_back();
    return value;
  }
  return "";
}

}  // namespace

MachineInfo machineInfo() {
  MachineInfo info;
  info.cpuModel = fieldOf("/proc/cpuinfo", "model name", ':');
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  info.logicalProcessors = online > 0 ? static_cast<std::uint32_t>(online) : 0;
  // A core is a (package, core) pair; its hardware threads share it.
  std::set<std::pair<std::string, std::string>> cores;
  std::uint32_t seen = 0;
  // Processor numbers can have gaps when some are offline, so the loop counts those it finds, not
  // the numbers it tries. The 4096 bound ends it when fewer turn up than sysconf promised.
  for (std::uint32_t cpu = 0; cpu < 4096 && seen < info.logicalProcessors; ++cpu) {
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string core = readFirstLine(base + "core_id");
    if (core.empty()) continue;
    ++seen;
    // Core ids may repeat from one package to the next, so the package is part of the key. Threads
    // of one core insert the same pair, and the set keeps it once.
    cores.emplace(readFirstLine(base + "physical_package_id"), core);
  }
  info.physicalCores = static_cast<std::uint32_t>(cores.size());
  // Left at 0, for unknown, unless every online processor was found. 16 processors on 8 cores give
  // 2; the division rounds down where cores differ in their number of threads.
  if (info.physicalCores != 0 && seen == info.logicalProcessors) info.threadsPerCore = seen / info.physicalCores;
  info.usableProcessors = processorCount();
  info.memoryBytes = physicalMemoryBytes();
  info.os = fieldOf("/etc/os-release", "PRETTY_NAME", '=');
  utsname name{};
  if (uname(&name) == 0) {
    info.kernel = std::string(name.sysname) + " " + name.release;
    if (info.os.empty()) info.os = name.sysname;
  }
  return info;
}

namespace {

// A CPU limit of a cgroup as processors: cgroup v2's "QUOTA PERIOD" of cpu.max or v1's quota
// and period files, the tightest along the path up to the root. Empty without a limit.
std::optional<double> cgroupCpuQuota() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::optional<double> tightest;
  // Limits nest, so the smallest one found at any level is the one that binds.
  auto consider = [&](double processors) {
    if (processors > 0 && (!tightest || processors < *tightest)) tightest = processors;
  };
  // Visits a group and then each of its parents: "/a/b", "/a", "/". An empty path is visited once.
  auto eachLevel = [](std::string path, const auto& visit) {
    for (;;) {
      visit(path);
      if (path.empty() || path == "/") return;
      const std::size_t slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  };
  while (std::getline(in, line)) {
    // Each line reads "id:controllers:path". In "0::/user.slice" the controllers are empty, which
    // marks the v2 hierarchy; the path is all that follows the second colon and may contain colons
    // itself.
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (controllers.empty()) {  // v2
      eachLevel(path, [&](const std::string& level) {
        std::istringstream max(readFirstLine("/sys/fs/cgroup" + (level == "/" ? "" : level) + "/cpu.max"));
        std::string quota;
        double period = 0;
        // "150000 100000" means 1.5 processors. "max 100000" sets no limit and is skipped.
        if (max >> quota >> period && quota != "max" && period > 0) consider(std::atof(quota.c_str()) / period);
      });
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    // The controller directory may be mounted under its full list, such as "cpu,cpuacct", or as
    // plain "cpu". Reading the same limit through both does no harm, since only the minimum is
    // kept.
    for (const std::string& mount : {"/sys/fs/cgroup/" + controllers, std::string("/sys/fs/cgroup/cpu")}) {
      eachLevel(path, [&](const std::string& level) {
        const std::string dir = mount + (level == "/" ? "" : level);
        const double quota = std::atof(readFirstLine(dir + "/cpu.cfs_quota_us").c_str());
        const double period = std::atof(readFirstLine(dir + "/cpu.cfs_period_us").c_str());
        // An unlimited v1 group has a quota of -1, and text that is not a number becomes 0; both
        // fail this test.
        if (quota > 0 && period > 0) consider(quota / period);
      });
    }
  }
  return tightest;
}

// Three answers: empty when there is no text to read, otherwise whether it equals the text that
// stands for true. Passing that text lets a file with inverted meaning use the same function.
std::optional<bool> flagFile(const std::string& path, const char* whenTrue) {
  const std::string text = readFirstLine(path);
  if (text.empty()) return std::nullopt;
  return text == whenTrue;
}

}  // namespace

// The processors this process may use, ascending; empty when the system does not say.
static std::optional<std::vector<std::uint32_t>> affinityList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The fixed set holds CPU_SETSIZE processors. The call fails on a kernel whose mask is wider,
  // and the list is then reported as unknown.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::vector<std::uint32_t> affinity;
  for (std::uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) affinity.push_back(cpu);
  }
  return affinity;
}

EnvironmentInfo environmentInfo() {
  EnvironmentInfo env;
  env.virtualMachine = hypervisorOfProcessor();
  // "none" is an answer too, so the file is consulted only when the processor gave no answer at
  // all.
  if (!env.virtualMachine) {
    if (const std::string type = readFirstLine("/sys/hypervisor/type"); !type.empty()) env.virtualMachine = type;
  }
  env.affinity = affinityList();
  const std::vector<std::uint32_t> affinity = env.affinity.value_or(std::vector<std::uint32_t>{});
  // The policy of the first processor this process may use; they seldom differ.
  const std::string first = "/sys/devices/system/cpu/cpu" + std::to_string(affinity.empty() ? 0 : affinity.front());
  if (std::string governor = readFirstLine(first + "/cpufreq/scaling_governor"); !governor.empty()) env.governor = governor;
  env.boost = flagFile("/sys/devices/system/cpu/cpufreq/boost", "1");
  // This file says the opposite of the one above: 0 in no_turbo means that turbo is allowed.
  if (!env.boost) env.boost = flagFile("/sys/devices/system/cpu/intel_pstate/no_turbo", "0");
  env.smt = flagFile("/sys/devices/system/cpu/smt/active", "1");
  if (const std::string aslr = readFirstLine("/proc/sys/kernel/randomize_va_space"); !aslr.empty()) env.aslr = aslr != "0";
  {
    std::istringstream load(readFirstLine("/proc/loadavg"));  // "0.52 0.58 0.59 2/1234 5678"
    double oneMinute = 0;
    std::string skip, tasks;
    // The two skipped words are the 5 and 15 minute averages. The fourth, "2/1234", is runnable
    // over total tasks, and strtoul stops at the slash, leaving 2.
    if (load >> oneMinute >> skip >> skip >> tasks) {
      env.loadAverage1m = oneMinute;
      if (const std::size_t slash = tasks.find('/'); slash != std::string::npos) {
        env.runnableTasks = static_cast<std::uint32_t>(std::strtoul(tasks.c_str(), nullptr, 10));
      }
    }
  }
  env.cpuQuota = cgroupCpuQuota();
  env.timer = "CLOCK_MONOTONIC";  // what the steady clock reads here
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) == 0) {
    // The seconds are widened before the multiplication so that it is done in 64 bits.
    env.timerResolutionNs = static_cast<std::uint64_t>(resolution.tv_sec) * 1000000000u +
                            static_cast<std::uint64_t>(resolution.tv_nsec);
  }
  return env;
}

std::vector<ProcessorPlace> processorPlaces() {
  std::vector<ProcessorPlace> places;
  for (std::uint32_t cpu : affinityList().value_or(std::vector<std::uint32_t>{})) {
    ProcessorPlace place;
    place.processor = cpu;
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    // Without a core id both core and package stay empty, so a caller never sees one without the
    // other.
    if (const std::string core = readFirstLine(base + "core_id"); !core.empty()) {
      place.core = static_cast<std::uint32_t>(std::strtoul(core.c_str(), nullptr, 10));
      place.package = static_cast<std::uint32_t>(std::strtoul(readFirstLine(base + "physical_package_id").c_str(), nullptr, 10));
    }
    places.push_back(place);
  }
  return places;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
  // rename does not work across file systems, so both names must lie on the same one.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

std::FILE* createNewFile(const std::string& name, bool& exists, std::string& error) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Written only on failure; the caller sets it beforehand if it reads it after a success.
    exists = errno == EEXIST;
    error = std::strerror(errno);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose closes it. On failure both the descriptor
  // and the file just made must be removed here, after errno has been read.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
    ::unlink(name.c_str());
  }
  return file;
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

namespace {

std::optional<FileIdentity> identityOf(const struct stat& s) {
  return FileIdentity{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat s {};
  // stat follows links, so a symbolic link has the identity of its target.
  if (::stat(path.c_str(), &s) != 0) return std::nullopt;
  return identityOf(s);
}

std::optional<FileIdentity> standardOutputIdentity() {
  struct stat s {};
  if (::fstat(STDOUT_FILENO, &s) != 0) return std::nullopt;
  return identityOf(s);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string localHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string currentExecutablePath() {
  char path[4096];
  // readlink does not terminate what it writes, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

namespace {

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  // A child not yet waited for is killed and then reaped, so that no zombie remains. After wait()
  // pid_ is 0, and no signal can reach an unrelated process that was given the old id.
  ~PosixChild() override {
    if (pid_ > 0) {
      kill();
      wait();
    }
    closeAll();
  }
  bool writeByte(char byte) override {
    for (;;) {
      const ssize_t n = ::write(in_, &byte, 1);
      if (n == 1) return true;
      // A signal that did not set the flag is no reason to fail, so the write is tried again. Once
      // interrupted() is true the caller gets false and can stop.
      if (n < 0 && errno == EINTR && !interrupted()) continue;
      return false;
    }
  }
  bool readByte(char& byte) override {
    for (;;) {
      // A result of 0 is the end of the pipe and returns false as an error does.
      const ssize_t n = ::read(out_, &byte, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR && !interrupted()) continue;
      return false;
    }
  }
  int wait() override {
    if (pid_ <= 0) return status_;
    // Closing the pipes comes first: a child that reads until end of input would otherwise wait
    // for this process while this process waits for it. Reads and writes fail from here on.
    closeAll();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      // After an interrupt the child is killed, and the loop then collects it instead of waiting
      // for it to finish by itself.
      if (interrupted()) ::kill(pid_, SIGKILL);
    }
    // Marks the child as reaped; a second wait() returns the stored status.
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  void kill() override {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

 private:
  void closeAll() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
  }
  pid_t pid_;
  int in_, out_;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> startChildProcess(const std::vector<std::string>& argv, std::string& error) {
  // A child that dies must show as a failed write, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, which would never see end of
  // input while holding the write end itself. The dup2 copies below do not carry the flag, so
  // descriptors 0 and 1 survive.
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay unchanged until posix_spawn
  // returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
  // The child's ends are closed here whether or not the start succeeded. While this process held
  // the write end of fromChild, readByte() could not see the child's end of output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (result != 0) {
    // posix_spawn returns its error number, so errno is not used.
    error = std::strerror(result);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, toChild[1], fromChild[0]);
}

namespace {

// A page of POSIX shared memory holding the counter; its owner removes the name.
class PosixSharedCounter : public SharedCounter {
 public:
  PosixSharedCounter(std::string name, void* page, bool owner) : name_(std::move(name)), page_(page), owner_(owner) {}
  ~PosixSharedCounter() override {
    munmap(page_, kBytes);
    // Removes the name only: processes that have the counter mapped can go on using it, but no
    // other can open it.
    if (owner_) shm_unlink(name_.c_str());
  }
  std::atomic<std::uint64_t>& value() override { return *static_cast<std::atomic<std::uint64_t>*>(page_); }
  const std::string& name() const override { return name_; }
  // Creation, mapping and unmapping must agree on this size, and it must hold the 8-byte counter.
  static constexpr std::size_t kBytes = 64;

 private:
  std::string name_;
  void* page_;
  bool owner_;
};

// Takes over fd and closes it on either outcome, since a mapping outlives its descriptor. An
// owner's name is removed if mapping fails.
std::unique_ptr<SharedCounter> mapSharedCounter(const std::string& name, int fd, bool owner, std::string& error) {
  void* page = mmap(nullptr, PosixSharedCounter::kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved at once because close may change errno.
  const int mapError = errno;
  close(fd);
  if (page == MAP_FAILED) {
    if (owner) shm_unlink(name.c_str());
    error = std::strerror(mapError);
    return nullptr;
  }
  return std::make_unique<PosixSharedCounter>(name, page, owner);
}

}  // namespace

std::unique_ptr<SharedCounter> createSharedCounter(std::string& error) {
  const std::string name = newSharedCounterName("/kalvex-", static_cast<std::uint64_t>(getpid()));
  // O_EXCL makes a taken name an error, so two owners cannot end up on one counter.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // A new object has length 0, and touching a page beyond its end raises SIGBUS, so it is sized
  // before it is mapped.
  if (ftruncate(fd, PosixSharedCounter::kBytes) != 0) {  // a new object's bytes are zero
    error = std::strerror(errno);
    close(fd);
    shm_unlink(name.c_str());
    return nullptr;
  }
  return mapSharedCounter(name, fd, true, error);
}

std::unique_ptr<SharedCounter> openSharedCounter(const std::string& name, std::string& error) {
  // Without O_CREAT a name that is gone fails here. The size is left as the creator set it.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return mapSharedCounter(name, fd, false, error);
}

}  // namespace kalvex
