/*
 * Gathers compile-time macros and GMP's version into one BuildInfo, which is then laid out either
 * as the lines of --version or as a member of a JSON object the caller has already begun.
 */
#include "cli/build_info.h"

#include "bigint/big_integer.h"

namespace kalvex {

namespace {

// Clang also defines __GNUC__, so it has to be tested first; in the other order it would be
// reported as GCC.
std::string compilerName() {
#if defined(__clang__)
  return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GCC ") + __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace

BuildInfo buildInfo() {
  BuildInfo build;
  build.kalvexVersion = KALVEX_VERSION;
  build.compiler = compilerName();
#if defined(__MINGW64__)
  build.compiler += " (mingw-w64)";
#endif
  build.buildType = KALVEX_BUILD_TYPE;
  build.flags = KALVEX_CXX_FLAGS;
  build.gmpVersion = gmpVersion();
  return build;
}

std::string versionText(const std::string& program) {
  const BuildInfo build = buildInfo();
  return program + " " + build.kalvexVersion + "\nbuilt with " + build.compiler + ", " + build.buildType + " (" +
         build.flags + "), GMP " + build.gmpVersion + "\n";
}

void writeBuild(JsonWriter& json, const BuildInfo& b) {
  json.key("build").beginObject();
  json.field("kalvexVersion", b.kalvexVersion).field("compiler", b.compiler).field("buildType", b.buildType);
  json.field("flags", b.flags).field("gmpVersion", b.gmpVersion);
  json.endObject();
}

}  // namespace kalvex
