#pragma once

// What kalvex-bench asks of the operating system beyond the engine's run: a description of
// the machine for its reports, and single-thread helper processes for the machine's ceiling.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvex {

// The machine a benchmark ran on. Text fields are empty and counts 0 when unknown.
struct MachineInfo {
  std::string cpuModel;
  std::uint32_t logicalProcessors = 0;
  std::uint32_t physicalCores = 0;
  std::uint32_t threadsPerCore = 0;
  std::uint32_t usableProcessors = 0;  // the processors this process may run on
  std::uint64_t memoryBytes = 0;       // physical memory in all
  std::string os;                      // the system's name and release, e.g. "Debian GNU/Linux 12 (bookworm)"
  std::string kernel;                  // e.g. "Linux 6.1.0-18-amd64"
};
MachineInfo machineInfo();

// What may move a benchmark's figures, as the system tells it at the moment of the call. Every
// field is empty where the system does not tell it: never a guess.
struct EnvironmentInfo {
  std::optional<std::string> virtualMachine;  // the hypervisor's name, "none" on bare metal
  std::optional<std::string> governor;        // the frequency policy, e.g. "performance"
  std::optional<bool> boost;                  // turbo frequencies allowed
  std::optional<bool> smt;                    // hardware threads share cores
  std::optional<bool> aslr;                   // address-space layout randomisation
  std::optional<double> loadAverage1m;
  std::optional<std::uint32_t> runnableTasks;  // the machine's, this process's reading thread included
  std::optional<std::vector<std::uint32_t>> affinity;  // the processors this process may use
  std::optional<double> cpuQuota;             // a CPU limit on this process's group, in processors
  std::string timer;                          // the clock that times repetitions
  std::optional<std::uint64_t> timerResolutionNs;
};
EnvironmentInfo environmentInfo();

// A processor this process may use, and the core it belongs to where the system says.
struct ProcessorPlace {
  std::uint32_t processor = 0;
  std::optional<std::uint32_t> package, core;
};
// Every processor of the affinity list, ascending.
std::vector<ProcessorPlace> processorPlaces();

// The hypervisor the processor reports (its CPUID flag and vendor leaf): its name, "none" when
// the flag is clear, empty on a processor that has no such flag.
std::optional<std::string> hypervisorOfProcessor();

// The program's arguments in UTF-8: argv itself on POSIX; on Windows the command line as the
// system keeps it, in UTF-16, since main's argv has them in the ANSI code page. From the call
// on, a Windows console shows UTF-8 output as such.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// This computer's host name, as the network knows it; empty when the system does not say.
std::string localHostName();

// The path of the running program, for starting copies of it; empty when unknown.
std::string currentExecutablePath();

// A program started with its standard input and output connected to this process through
// pipes (standard error is shared). Destroying it kills the program if it still runs.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // One byte each way; false when the pipe is closed or broken.
  virtual bool writeByte(char byte) = 0;
  virtual bool readByte(char& byte) = 0;
  // Waits for the program to end and returns its exit code (-1 when it was killed by a signal).
  virtual int wait() = 0;
  virtual void kill() = 0;
};

// Starts argv[0] with the arguments argv[1..], directly (no shell); nullptr when it cannot be
// started, with the reason in `error`.
std::unique_ptr<ChildProcess> startChildProcess(const std::vector<std::string>& argv, std::string& error);

// A counter that processes of this machine share: made by one process under a name of its own,
// which the others open. The processes of a sweep's ceiling take chunks from it as the
// engine's threads take them from their queue.
class SharedCounter {
 public:
  virtual ~SharedCounter() = default;
  virtual std::atomic<std::uint64_t>& value() = 0;
  // The name the other processes open it by.
  virtual const std::string& name() const = 0;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "a counter in shared memory must be lock-free");
// A name for a new counter: the system's prefix, this process's id and a number of its own.
std::string newSharedCounterName(const std::string& prefix, std::uint64_t processId);
// A new counter, 0, its name unique (the owner's process id and a number); removed with it.
// nullptr with the system's reason in `error` when none can be made.
std::unique_ptr<SharedCounter> createSharedCounter(std::string& error);
// The counter that another process made; nullptr with the reason in `error`.
std::unique_ptr<SharedCounter> openSharedCounter(const std::string& name, std::string& error);

// Renames `from` to `to`, replacing a file that `to` names, in one step where the system can;
// false with the system's reason in `error` otherwise.
bool replaceFile(const std::string& from, const std::string& to, std::string& error);

// Makes a new file for writing at `name`: never one that exists already, nor through a link
// planted under that name (O_EXCL, O_NOFOLLOW; CREATE_NEW on Windows). nullptr with the
// system's reason in `error`, and `exists` set when the name was taken.
std::FILE* createNewFile(const std::string& name, bool& exists, std::string& error);

// fopen for a name in UTF-8, whatever the system's code page.
std::FILE* openFile(const std::string& path, const char* mode);

// What tells one file from every other on the machine: its device and inode (on Windows, its
// volume and file index). Two names, or a name and a handle, with the same identity are one file.
struct FileIdentity {
  std::uint64_t device = 0, file = 0;  // device 0: not told (wine's standard handles), any device
  bool operator==(const FileIdentity& o) const {
    return file == o.file && (device == o.device || device == 0 || o.device == 0);
  }
};
// Nothing when there is no such file (or it cannot be looked at).
std::optional<FileIdentity> fileIdentity(const std::string& path);
std::optional<FileIdentity> standardOutputIdentity();

// From the call on, Ctrl+C, SIGTERM and SIGHUP (on Windows the console's Ctrl+C, Ctrl+Break,
// close, logoff and shutdown) no longer end the process: they set a flag that interrupted()
// reports, and a ChildProcess read or write that one interrupts fails. The program then stops
// as it sees fit and exits with interruptExitCode(): 128 + the signal (130 for Ctrl+C, 143 for
// SIGTERM, 129 for SIGHUP and a closed console).
void catchInterrupts();
bool interrupted();
int interruptExitCode();

// Makes this process end when the one that started it ends (a helper process's first call).
void endWithParent();

}  // namespace kalvex
