// Machine description and helper processes on Linux (and other POSIX systems where it can).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "engine/platform/platform.h"
#include "engine/platform/std/proc_files.h"
#include "engine/platform/system.h"

// Handed to posix_spawn below, so a child gets this process's environment unchanged.
extern char** environ;

namespace kalvex {

namespace {

// The handler can write this between any two instructions of the main flow. sig_atomic_t makes
// that write indivisible, and volatile makes each poll read it afresh. Nothing sets it back to 0,
// and a second signal replaces the first.
volatile std::sig_atomic_t g_interrupted = 0;  // the signal that came, 0 for none

void noteInterrupt(int signal) { g_interrupted = signal; }

}  // namespace

// Once this has run, SIGINT, SIGTERM and SIGHUP no longer end the process by themselves. They only
// leave a mark, so long loops have to poll interrupted().
void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

// The shell's convention for a death by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143. It
// means something only once interrupted() is true, as with no signal it gives 128.
int interruptExitCode() { return 128 + g_interrupted; }

void endWithParent() {
#ifdef __linux__
  // The setting belongs to the calling process, so the child has to make this call itself. SIGKILL
  // can be neither caught nor ignored.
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
    // In "model name\t: X" the first non-blank after the key "model name" is the separator at 11,
    // so the line is taken. For the key "model" it is the "n" at 6, so the line is passed over.
    if (line.find_first_not_of(" \t", key.size()) != at) continue;  // a longer key
    std::string value = line.substr(at + 1);
    // If nothing but blanks and quotes follows the separator, the search gives npos and the whole
    // value is erased.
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
  // Processor numbers may have gaps, so the walk goes on until as many topologies are found as
  // processors are online, or 4096 numbers were tried. If sysconf failed the target is 0 and the
  // loop does not run.
  for (std::uint32_t cpu = 0; cpu < 4096 && seen < info.logicalProcessors; ++cpu) {
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string core = readFirstLine(base + "core_id");
    if (core.empty()) continue;
    ++seen;
    cores.emplace(readFirstLine(base + "physical_package_id"), core);
  }
  info.physicalCores = static_cast<std::uint32_t>(cores.size());
  // Set only when each online processor was found, since a partial count would give a false ratio:
  // 16 seen on 8 cores give 2. The division drops any remainder.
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

// On POSIX, rename replaces an existing target in one step, so a reader sees the old file or the
// new one. It cannot cross file systems; that comes back as an error.
bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

std::string currentExecutablePath() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

namespace {

// Owns the child's process id and this side's two pipe ends. A positive pid_ means the child has
// not been reaped yet.
class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  ~PosixChild() override {
    // The kill comes first because wait() blocks until the child ends, and a busy child might
    // never end by itself.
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
      // A signal other than the caught ones just repeats the write. After a caught one the call
      // gives up, so the caller can stop.
      if (n < 0 && errno == EINTR && !interrupted()) continue;
      return false;
    }
  }
  bool readByte(char& byte) override {
    for (;;) {
      const ssize_t n = ::read(out_, &byte, 1);
      // A result of 0 means the child closed its output, and ends in false just as an error does.
      if (n == 1) return true;
      if (n < 0 && errno == EINTR && !interrupted()) continue;
      return false;
    }
  }
  int wait() override {
    if (pid_ <= 0) return status_;
    // Closing before waiting lets a child blocked on its standard input see end of file and exit.
    // With the pipe open, each side could wait for the other for ever.
    closeAll();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      if (interrupted()) ::kill(pid_, SIGKILL);
    }
    // A reaped id may be given to another process, so it is forgotten here. kill() then does
    // nothing, and a second wait() returns the stored status.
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
  // Close-on-exec keeps these ends out of spawned programs. A stray copy of a write end would hold
  // back the end of file that the reader waits for. The dup2 actions below make copies without the
  // flag.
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
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The first argument is used as a path, with no search of PATH. The error comes back as the
  // result, not in errno.
  const int result = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (result != 0) {
    error = std::strerror(result);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, toChild[1], fromChild[0]);
}

}  // namespace kalvex
