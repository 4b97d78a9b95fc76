// Machine description and helper processes on Windows.
#include <windows.h>
#include <shellapi.h>
#include <cpuid.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

namespace kalvex {

namespace {

// The processor's own name from CPUID's brand string leaves; empty when it has none.
std::string cpuBrand() {
  unsigned int regs[4] = {};
  // Leaf 0x80000000 returns the highest extended leaf in regs[0]; the brand string needs the
  // leaves up to 0x80000004.
  if (__get_cpuid(0x80000000u, &regs[0], &regs[1], &regs[2], &regs[3]) == 0 || regs[0] < 0x80000004u) return "";
  // Three leaves of 16 bytes make 48, and the last byte stays zero to end the string.
  char brand[49] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
    std::memcpy(brand + 16 * leaf, regs, 16);
  }
  std::string text(brand);
  // For a text of spaces alone the search gives npos, and the erase empties the string.
  text.erase(0, text.find_first_not_of(' '));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string narrow(const wchar_t* text) {
  // With length -1 the size includes the terminator, so 1 means an empty text and 0 a failure;
  // both give "".
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  // Writes size characters, the last a zero that lands on the string's own terminator.
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  // Sized as in narrow(): the count includes the terminator, and an invalid or empty text gives an
  // empty string.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return L"";
  std::wstring out(static_cast<std::size_t>(size - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

}  // namespace

namespace {

// The processors of this process's affinity mask (its group's), ascending; processor numbers
// count 64 to a group, as the engine's pinning names them.
std::optional<std::vector<std::uint32_t>> affinityList() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return std::nullopt;
  USHORT group = 0, groups = 1;
  // There is room for one group only, so the call fails for a process that spans several, and
  // group 0 is assumed.
  if (!GetProcessGroupAffinity(GetCurrentProcess(), &groups, &group)) group = 0;
  std::vector<std::uint32_t> affinity;
  for (std::uint32_t bit = 0; bit < 64; ++bit) {
    // Bit 3 of group 1 becomes processor 1 * 64 + 3 = 67.
    if ((process >> bit) & 1) affinity.push_back(std::uint32_t{group} * 64 + bit);
  }
  return affinity;
}

}  // namespace

EnvironmentInfo environmentInfo() {
  EnvironmentInfo env;
  env.virtualMachine = hypervisorOfProcessor();
  env.affinity = affinityList();
  const MachineInfo machine = machineInfo();
  // Left unset when the number of cores could not be found, so that unknown is not reported as
  // off.
  if (machine.threadsPerCore != 0) env.smt = machine.threadsPerCore > 1;
  env.timer = "QueryPerformanceCounter";
  LARGE_INTEGER frequency{};
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    // Rounded up to whole nanoseconds: 10 MHz gives exactly 100, 3 MHz gives 334 rather than 333.
    env.timerResolutionNs = static_cast<std::uint64_t>((1000000000LL + frequency.QuadPart - 1) / frequency.QuadPart);
  }
  return env;
}

std::vector<ProcessorPlace> processorPlaces() {
  std::vector<ProcessorPlace> places;
  // An unreadable affinity mask counts as an empty list, and the result is then empty too.
  const std::vector<std::uint32_t> affinity = affinityList().value_or(std::vector<std::uint32_t>{});
  for (std::uint32_t cpu : affinity) places.push_back(ProcessorPlace{cpu, std::nullopt, std::nullopt});
  // Each core's processors, from the system's list of cores (of the first group).
  DWORD bytes = 0;
  GetLogicalProcessorInformation(nullptr, &bytes);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  bytes = static_cast<DWORD>(entries.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  // Without the list of cores the processors are still returned, with core and package empty.
  if (!GetLogicalProcessorInformation(entries.data(), &bytes)) return places;
  std::uint32_t core = 0;
  for (std::size_t i = 0; i < bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i) {
    // Entries for caches, nodes and packages are passed over before core is raised, so cores are
    // numbered 0, 1, 2 in the order of the list.
    if (entries[i].Relationship != RelationProcessorCore) continue;
    for (ProcessorPlace& place : places) {
      // The mask has bits for one group only. Processor 67 fails the first test, which also keeps
      // the shift within 64 bits, and its core stays empty.
      if (place.processor < 64 && ((entries[i].ProcessorMask >> place.processor) & 1)) {
        place.core = core;
        place.package = 0;
      }
    }
    ++core;
  }
  return places;
}

MachineInfo machineInfo() {
  MachineInfo info;
  info.cpuModel = cpuBrand();
  SYSTEM_INFO system{};
  // Unlike GetSystemInfo, this describes the real machine to a 32-bit process on 64-bit Windows.
  GetNativeSystemInfo(&system);
  info.logicalProcessors = system.dwNumberOfProcessors;
  DWORD bytes = 0;
  GetLogicalProcessorInformation(nullptr, &bytes);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  bytes = static_cast<DWORD>(entries.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (GetLogicalProcessorInformation(entries.data(), &bytes)) {
    for (std::size_t i = 0; i < bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i) {
      if (entries[i].Relationship == RelationProcessorCore) ++info.physicalCores;
    }
  }
  // 16 logical processors on 8 cores give 2. The test also guards the division when no core was
  // listed.
  if (info.physicalCores != 0) info.threadsPerCore = info.logicalProcessors / info.physicalCores;
  info.usableProcessors = processorCount();
  info.memoryBytes = physicalMemoryBytes();
  // RtlGetVersion tells the real release; GetVersionEx answers what the manifest allows.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  info.os = "Windows";
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    // Status 0 is success. Otherwise the system's name stays plain "Windows" and the kernel is not
    // filled in.
    if (rtlGetVersion != nullptr && rtlGetVersion(&version) == 0) {
      info.kernel = "Windows NT " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
                    " build " + std::to_string(version.dwBuildNumber);
      info.os += " " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion);
    }
  }
  return info;
}

namespace {

// The system's text for the last error ("Access is denied"), or its number.
std::string lastError() {
  // Read before anything else, because the calls below may replace the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, hence the
  // LocalFree below. Inserts are ignored because no arguments are passed for them.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string error = text != nullptr ? narrow(text) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r' || error.back() == '.')) error.pop_back();
  return error;
}

}  // namespace

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
  // Write-through makes the call return only once the move is on the disk. Copying is not allowed
  // for, so a move to another volume fails.
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = lastError();
  return false;
}

std::FILE* createNewFile(const std::string& name, bool& exists, std::string& error) {
  // CREATE_NEW fails on any name that exists, a link's included.
  const HANDLE handle = CreateFileW(widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // exists is written only when the creation fails; GetLastError leaves the code in place for
    // lastError() to read again.
    exists = GetLastError() == ERROR_FILE_EXISTS;
    error = lastError();
    return nullptr;
  }
  // Ownership moves along: the descriptor takes over the handle, then the stream the descriptor.
  // On failure only the last owner may be closed, which is why the cleanup tells the two cases
  // apart.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) {
    if (fd < 0) {
      CloseHandle(handle);
    } else {
      _close(fd);
    }
    // CREATE_NEW succeeded, so the file is the one made here. It was opened without sharing and
    // must be closed before it can be deleted.
    DeleteFileW(widen(name).c_str());
    error = "the file could not be opened";
  }
  return file;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  // The wide call takes any UTF-8 path, whatever the process's code page.
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

namespace {

// FileIdInfo rather than GetFileInformationByHandle, which wine refuses for a standard handle
// (it answers this, with the volume's serial 0).
std::optional<FileIdentity> identityOf(HANDLE handle) {
  FILE_ID_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) return std::nullopt;
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, info.FileId.Identifier, 8);
  std::memcpy(&high, info.FileId.Identifier + 8, 8);
  // The 128-bit file number is folded into 64 bits; where its upper half is zero, the lower half
  // comes through unchanged.
  return FileIdentity{info.VolumeSerialNumber, low ^ high};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  // Access 0 is enough to ask for the identity and avoids conflicts with those who have the file
  // open. The backup flag lets directories be opened as well.
  const HANDLE handle = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto identity = identityOf(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<FileIdentity> standardOutputIdentity() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  // Only output redirected to a disk file has an identity to compare; a console or a pipe gives
  // none.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  // The standard handle belongs to the process, so it is not closed here.
  return identityOf(handle);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  // Taken from the wide command line, because argv holds the arguments in the process's code page,
  // which may lack some characters.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {  // not to be had as the system has it: as main was given it
    if (wide != nullptr) LocalFree(wide);
    return {argv, argv + argc};
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
  // The pointers and the strings share one allocation, so one call frees them all.
  LocalFree(wide);
  return arguments;
}

std::string localHostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  return narrow(name);
}

std::string currentExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    // A cut-off path returns the full buffer size, so only a smaller length is complete. The
    // buffer grows from 260 to 520, 1040 and so on.
    if (length < path.size()) return narrow(path.data());
    path.resize(path.size() * 2);
  }
}

namespace {

// Owns the process handle and the parent's two pipe ends. Each becomes null once closed, so
// wait(), kill() and the destructor can follow one another in any order.
class Win32Child final : public ChildProcess {
 public:
  Win32Child(HANDLE process, HANDLE in, HANDLE out) : process_(process), in_(in), out_(out) {}
  ~Win32Child() override {
    if (process_ != nullptr) {
      // Killed first, so that the wait cannot hang on a child that is still running.
      kill();
      wait();
    }
    closePipes();
  }
  bool writeByte(char byte) override {
    DWORD written = 0;
    return in_ != nullptr && WriteFile(in_, &byte, 1, &written, nullptr) && written == 1;
  }
  bool readByte(char& byte) override {
    DWORD read = 0;
    // Blocks until a byte arrives; false once the child's end is closed and the pipe is drained.
    return out_ != nullptr && ReadFile(out_, &byte, 1, &read, nullptr) && read == 1;
  }
  int wait() override {
    if (process_ == nullptr) return status_;
    // Closed before waiting: a child reading its input then sees the end, and one stuck writing to
    // a full pipe gets an error. Otherwise both sides could wait for ever. Output not read by now
    // is lost.
    closePipes();
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    // Kept in status_, since the handle is closed next and a later call can only return the stored
    // value.
    status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    CloseHandle(process_);
    process_ = nullptr;
    return status_;
  }
  void kill() override {
    if (process_ != nullptr) TerminateProcess(process_, 1);
  }

 private:
  void closePipes() {
    if (in_ != nullptr) CloseHandle(in_);
    if (out_ != nullptr) CloseHandle(out_);
    in_ = out_ = nullptr;
  }
  HANDLE process_;
  HANDLE in_, out_;
  int status_ = -1;
};

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoteForCommandLine(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so one backslash and a quote become three and the quote. Elsewhere they are copied as
    // they are.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

std::unique_ptr<ChildProcess> startChildProcess(const std::vector<std::string>& argv, std::string& error) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr, parentIn = nullptr, parentOut = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &parentIn, &inherit, 0)) {
    error = lastError();
    return nullptr;
  }
  if (!CreatePipe(&parentOut, &childOut, &inherit, 0)) {
    error = lastError();
    CloseHandle(childIn);
    CloseHandle(parentIn);
    return nullptr;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(parentIn, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(parentOut, HANDLE_FLAG_INHERIT, 0);
  std::wstring commandLine;
  for (const std::string& a : argv) {
    if (!commandLine.empty()) commandLine.push_back(L' ');
    commandLine += quoteForCommandLine(widen(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const std::wstring program = widen(argv.at(0));
  // The program is named apart from the command line, so PATH is not searched. CreateProcessW may
  // write into the command line, which is why it gets the string's own buffer. Handle inheritance
  // must be on for the pipes to reach the child.
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  // Read before the handles are closed, as those calls may change the last error.
  if (!started) error = lastError();
  CloseHandle(childIn);
  // While this process held a copy of the child's output end, readByte() would never see the end
  // of the output.
  CloseHandle(childOut);
  if (!started) {
    CloseHandle(parentIn);
    CloseHandle(parentOut);
    return nullptr;
  }
  // The children die with this process, however it ends: the job is closed with its last handle.
  static const HANDLE job = [] {
    // One job serves all children. Its handle is kept until the process ends, and without
    // attributes it is not inherited, so no child can hold the job open.
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (j != nullptr) SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return j;
  }();
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  CloseHandle(process.hThread);
  // The child object takes over the process handle and both pipe ends.
  return std::make_unique<Win32Child>(process.hProcess, parentIn, parentOut);
}

namespace {

volatile LONG g_exitCode = 0;  // what the interrupt's exit status is to be; 0 for none

// Windows calls this on a thread of its own, so the code is passed to the main thread by
// interlocked operations.
BOOL WINAPI noteInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    // 130 is 128 + 2, the shell's convention for an end by SIGINT. Returning TRUE keeps the
    // default handler from ending the process.
    InterlockedExchange(&g_exitCode, 130);
    return TRUE;
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    InterlockedExchange(&g_exitCode, 129);  // as a hang-up
    // Returning ends the process at once: give the main thread the time the system allows to
    // write what was measured and exit itself.
    Sleep(4500);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void catchInterrupts() { SetConsoleCtrlHandler(noteInterrupt, TRUE); }

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
bool interrupted() { return InterlockedCompareExchange(&g_exitCode, 0, 0) != 0; }

int interruptExitCode() { return static_cast<int>(InterlockedCompareExchange(&g_exitCode, 0, 0)); }

void endWithParent() {}  // the parent's job object ends its children

namespace {

// A view of a named file mapping of the page file, holding the counter; the mapping goes when
// the last process closes it.
class Win32SharedCounter : public SharedCounter {
 public:
  Win32SharedCounter(std::string name, HANDLE mapping, void* view) : name_(std::move(name)), mapping_(mapping), view_(view) {}
  ~Win32SharedCounter() override {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  // The counter is the first 8 bytes of the view, used in place without being constructed; a new
  // mapping's zero bytes are its start value.
  std::atomic<std::uint64_t>& value() override { return *static_cast<std::atomic<std::uint64_t>*>(view_); }
  const std::string& name() const override { return name_; }
  static constexpr DWORD kBytes = 64;

 private:
  std::string name_;
  HANDLE mapping_;
  void* view_;
};

// Takes over the mapping in either case: the counter closes it later, or it is closed here when
// the view fails.
std::unique_ptr<SharedCounter> viewSharedCounter(const std::string& name, HANDLE mapping, std::string& error) {
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, Win32SharedCounter::kBytes);
  if (view == nullptr) {
    error = lastError();
    CloseHandle(mapping);
    return nullptr;
  }
  return std::make_unique<Win32SharedCounter>(name, mapping, view);
}

}  // namespace

std::unique_ptr<SharedCounter> createSharedCounter(std::string& error) {
  const std::string name = newSharedCounterName("Local\\kalvex-", GetCurrentProcessId());
  const std::wstring wide(name.begin(), name.end());  // ASCII
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, Win32SharedCounter::kBytes,
                                      wide.c_str());
  // For a name in use the call still returns a handle, to the existing mapping, and only the last
  // error tells. That handle is closed, so a counter in use elsewhere is not taken for a new one.
  if (mapping == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {  // a new mapping's bytes are zero
    error = mapping == nullptr ? lastError() : "the name is taken";
    if (mapping != nullptr) CloseHandle(mapping);
    return nullptr;
  }
  return viewSharedCounter(name, mapping, error);
}

std::unique_ptr<SharedCounter> openSharedCounter(const std::string& name, std::string& error) {
  // Widened character by character, which holds because createSharedCounter() makes its names of
  // ASCII.
  const std::wstring wide(name.begin(), name.end());
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide.c_str());
  if (mapping == nullptr) {
    error = lastError();
    return nullptr;
  }
  return viewSharedCounter(name, mapping, error);
}

}  // namespace kalvex
