/*
 * Writes text to a named file so that a failed write leaves an earlier regular file as it was, and
 * tests beforehand whether such a write can work. checkExportPath relies on exportProblem, which
 * tries the same temporary name that writeExport uses later. Both follow links with linkTarget
 * first, so the temporary file stands beside the real file and the rename replaces that file, not
 * the link.
 */
#include "cli/export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/arguments.h"
#include "cli/system/system.h"
#include "results/results_store.h"
#include "text/quoting.h"

namespace kalvex {

namespace fs = std::filesystem;

namespace {

// The temporary file an export is written to before it is renamed into place, and which the
// check before a run makes and removes.
std::string temporaryBeside(const std::string& path) { return path + ".kalvex-tmp"; }

// A device, a pipe or a socket: written as it is, never replaced.
bool isSpecial(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(path), ec);
  return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

}  // namespace

std::string linkTarget(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  // The limit ends a chain of links that loops. A relative target counts from the folder of its
  // link: /a/link pointing to out.json gives /a/out.json.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.string();
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(fs::path(a), fs::path(b), ec) && !ec) return true;
  std::error_code ecA, ecB;
  // equivalent needs files that exist, so places not yet made are compared by path. linkTarget
  // goes first because weakly_canonical leaves a link to nothing unresolved.
  const fs::path ca = fs::weakly_canonical(fs::path(linkTarget(a)), ecA);
  const fs::path cb = fs::weakly_canonical(fs::path(linkTarget(b)), ecB);
  return !ecA && !ecB && ca == cb;
}

std::string exportProblem(const std::string& path, const std::string& storePath) {
  std::error_code ec;
  if (!storePath.empty() && sameFile(path, storePath)) {
    return "it is the results store; give the export a file of its own";
  }
  const std::string target = linkTarget(path);
  const fs::path file(target);
  if (fs::is_directory(file, ec)) return "it is a folder";
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return "its folder " + folder.string() + " does not exist";
  // Opening a pipe could block, so a special file gets no trial write.
  if (isSpecial(target)) return "";
  // The trial touches only the temporary name, so an export already at the path keeps its
  // contents.
  const std::string probe = temporaryBeside(target);
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (f == nullptr) return std::strerror(errno);
  std::fclose(f);
  std::remove(probe.c_str());
  return "";
}

void checkExportPath(const std::string& option, const std::string& path, const std::string& resultsDb) {
  std::string storePath;
  try {
    storePath = resultsStorePath(resultsDb);
  } catch (const StoreFailure&) {
  }
  if (const std::string problem = exportProblem(path, storePath); !problem.empty()) {
    throw UsageError{"cannot write " + option + " " + quoteArgument(path) + " (" + problem + ")"};
  }
}

std::string writeExport(const std::string& path, const std::string& text) {
  const std::string file = linkTarget(path);
  const bool inPlace = isSpecial(file);
  const std::string target = inPlace ? file : temporaryBeside(file);
  errno = 0;
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (f == nullptr) return std::strerror(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose may change errno, so the reason for a short write is saved before it.
  int error = errno;
  // Buffered text may reach the system only at fclose, so a failed close counts as a failed write.
  const bool closed = std::fclose(f) == 0;
  if (written && !closed) error = errno;
  if (!written || !closed) {
    if (!inPlace) std::remove(target.c_str());
    return std::strerror(error != 0 ? error : EIO);
  }
  std::string reason;
  if (!inPlace && !replaceFile(target, file, reason)) {
    std::remove(target.c_str());
    return reason;
  }
  return "";
}

}  // namespace kalvex
