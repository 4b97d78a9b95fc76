// The machine's memory as Linux tells it (/proc/meminfo, the address-space limit): a file of its
// own, so that the Python module's pip build takes it without the engine's backend.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace kalvex {

namespace {

// A "Name: value kB" line of /proc/meminfo, in bytes; 0 when it is missing.
std::uint64_t meminfoBytes(const char* name) {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return 0;
  char line[256];
  std::uint64_t bytes = 0;
  const std::size_t length = std::char_traits<char>::length(name);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kb = 0;
    if (std::char_traits<char>::compare(line, name, length) == 0 && line[length] == ':' &&
        std::sscanf(line + length + 1, "%llu", &kb) == 1) {
      bytes = kb * 1024;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

}  // namespace

std::uint64_t physicalMemoryBytes() { return meminfoBytes("MemTotal"); }

std::uint64_t availableMemoryBytes() {
  std::uint64_t available = meminfoBytes("MemAvailable");
  if (available == 0) {
    const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) available = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  return available;
}

std::uint64_t usableMemoryBytes() {
  std::uint64_t usable = availableMemoryBytes();
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // What is already mapped counts against the limit.
    unsigned long long mappedPages = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(file, "%llu", &mappedPages) != 1) mappedPages = 0;
      std::fclose(file);
    }
    const std::uint64_t mapped = mappedPages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t room = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
    if (usable == 0 || room < usable) usable = room;
  }
  return usable;
}

}  // namespace kalvex
