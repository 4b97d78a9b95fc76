/*
 * Turns a pin mode and the system's processor list into the order in which workers take
 * processors. For spread, pinOrder first groups the processors by core, then deals one from each
 * group per round: 0 and 1 on one core with 2 and 3 on another give 0, 2, 1, 3.
 */
#include "session/account/pinning.h"

#include <map>
#include <utility>

namespace kalvex {

const char* pinName(PinMode mode) {
  switch (mode) {
    case PinMode::none: return "none";
    case PinMode::compact: return "compact";
    case PinMode::spread: return "spread";
  }
  return "none";
}

std::vector<std::uint32_t> pinOrder(PinMode mode, const std::vector<ProcessorPlace>& places) {
  std::vector<std::uint32_t> order;
  if (mode == PinMode::none) return order;
  if (mode == PinMode::compact) {
    for (const ProcessorPlace& p : places) order.push_back(p.processor);
    return order;
  }
  // Each core's processors, the cores in the order they first appear.
  std::vector<std::vector<std::uint32_t>> cores;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> coreAt;
  for (const ProcessorPlace& p : places) {
    if (!p.core) {
      cores.push_back({p.processor});
      continue;
    }
    const auto key = std::make_pair(p.package.value_or(0), *p.core);
    // emplace keeps an existing entry, so at->second is the core's old slot, or the new one that
    // the next line adds.
    const auto [at, added] = coreAt.emplace(key, cores.size());
    if (added) cores.emplace_back();
    cores[at->second].push_back(p.processor);
  }
  for (std::size_t round = 0; order.size() < places.size(); ++round) {
    for (const std::vector<std::uint32_t>& core : cores) {
      if (round < core.size()) order.push_back(core[round]);
    }
  }
  return order;
}

}  // namespace kalvex
