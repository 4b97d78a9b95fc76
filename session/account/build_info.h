#pragma once

// What kalvex-bench says of its own build: --version, and the "build" member of its JSON.
#include <string>

#include "bigint/big_integer.h"
#include "engine/walk_mode.h"
#include "results/json_writer.h"

namespace kalvex {

struct BuildInfo {
  std::string kalvexVersion;
  std::string compiler;   // e.g. "GCC 12.2.0"
  std::string buildType;  // CMake's, e.g. "RelWithDebInfo"
  std::string flags;      // the C++ compiler's flags as this code was compiled with them
  std::string gmpVersion;
};
BuildInfo buildInfo();

// "kalvex-bench 1.0.0.1" (the program's name), a line for the build and one for the table
// kernel's path on this processor: what --version prints.
std::string versionText(const std::string& program);

// The JSON member "table" of a table-kernel run of `threads` over `total` ranks: the path its
// workers take and their suffix length. Nothing for the successor.
void writeTableKernel(JsonWriter& json, std::uint32_t n, std::uint32_t r, const BigInteger& total,
                      std::uint32_t threads, const WalkMode& mode);

// The JSON member "build".
void writeBuild(JsonWriter& json, const BuildInfo& build);

}  // namespace kalvex
