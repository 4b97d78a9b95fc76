/*
 * Appends the process id and an atomic running number, so concurrent callers draw different
 * numbers.
 */
#include <atomic>
#include <string>

#include "platform/system.h"

namespace kalvex {

std::string newSharedCounterName(const std::string& prefix, std::uint64_t processId) {
  static std::atomic<unsigned> made{0};
  return prefix + std::to_string(processId) + "-" + std::to_string(made.fetch_add(1));
}

}  // namespace kalvex
