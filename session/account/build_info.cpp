/*
 * Gathers facts fixed when the code was compiled and writes them as the version text or as JSON.
 * buildInfo is the one place that reads the build's macros; versionText adds the table path picked
 * at run time, which can differ between machines running one binary. writeTableKernel reports the
 * choice for a particular run instead.
 */
#include "session/account/build_info.h"

#include "bigint/big_integer.h"
#include "engine/slices.h"

namespace kalvex {

namespace {

// Clang is tested first because it also defines __GNUC__ and would otherwise be reported as GCC.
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
  // The KALVEX_ macros must be defined as strings by the build; this file gives them no fallback.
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
  const TablePath path = fastestTablePath();
  return program + " " + build.kalvexVersion + "\nbuilt with " + build.compiler + ", " + build.buildType + " (" +
         build.flags + "), GMP " + build.gmpVersion + "\ntable kernel on this processor: " + tablePathName(path) +
         (path == TablePath::avx512 ? " (rows of bytes widened into one 32-byte store, one 64-byte store for "
                                      "suffixes of 12 to 16)"
          : path == TablePath::avx2 ? " (rows of bytes widened into one 32-byte store, two for suffixes of 12 to 16)"
                                    : " (rows of values copied)") +
         "\n";
}

void writeTableKernel(JsonWriter& json, std::uint32_t n, std::uint32_t r, const BigInteger& total,
                      std::uint32_t threads, const WalkMode& mode) {
  // Any other kernel leaves out the whole "table" member, not a null one.
  if (mode.kernel != Kernel::table) return;
  const TableChoice choice = tableChoiceForRun(n, r, total, threads);
  json.key("table").beginObject();
  json.field("path", tablePathName(choice.path)).field("suffixLength", choice.s);
  json.endObject();
}

void writeBuild(JsonWriter& json, const BuildInfo& b) {
  json.key("build").beginObject();
  json.field("kalvexVersion", b.kalvexVersion).field("compiler", b.compiler).field("buildType", b.buildType);
  json.field("flags", b.flags).field("gmpVersion", b.gmpVersion);
  json.endObject();
}

}  // namespace kalvex
