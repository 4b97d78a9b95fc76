#pragma once

// What kalvex-bench says of its own build: --version, and the "build" member of its JSON.
#include <string>

#include "cli/json.h"

namespace kalvex {

struct BuildInfo {
  std::string kalvexVersion;
  std::string compiler;   // e.g. "GCC 12.2.0"
  std::string buildType;  // CMake's, e.g. "RelWithDebInfo"
  std::string flags;      // the C++ compiler's flags as this code was compiled with them
  std::string gmpVersion;
};
BuildInfo buildInfo();

// "kalvex-bench 1.0.0.1" (the program's name) and a line for the build: what --version prints.
std::string versionText(const std::string& program);

// The JSON member "build".
void writeBuild(JsonWriter& json, const BuildInfo& build);

}  // namespace kalvex
