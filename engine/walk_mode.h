#pragma once

#include <cstdint>
#include <string>

namespace kalvex {

// How a worker makes its combinations. The successor is the dialog's and the default; the
// table copies the last positions from a table of suffixes (see walk_table.h).
enum class Kernel : std::uint8_t { successor, table };

// How the workers of a run walk: their kernel, and how the ranks are shared among them. The
// dialog's mode is the default: the successor, and the static schedule of one slice a worker.
struct WalkMode {
  Kernel kernel = Kernel::successor;
  std::uint32_t dynamicChunks = 0;  // K of a dynamic schedule's K × threads chunks; 0 for static

  std::string kernelName() const { return kernel == Kernel::table ? "table" : "successor"; }
  std::string scheduleName() const {
    return dynamicChunks == 0 ? "static" : "dynamic:" + std::to_string(dynamicChunks);
  }
  friend bool operator==(const WalkMode&, const WalkMode&) = default;
};

// K of a dynamic schedule that does not give one.
inline constexpr std::uint32_t kDefaultChunksPerThread = 8;

}  // namespace kalvex
