/*
 * Checks where an export may go and writes it there so that readers see the old file or the
 * complete new one. A path goes through linkTarget first, so the final rename replaces the file a
 * link names and leaves the link itself. checkExportPath runs exportProblem, which rehearses the
 * temporary file that writeExport creates later. Both treat a device or pipe apart, since nothing
 * can be renamed over it.
 */
#include "session/export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/system.h"
#include "results/results_store.h"
#include "session/arguments.h"
#include "text/quoting.h"
#include "text/system_text.h"

namespace kalvex {

namespace fs = std::filesystem;

namespace {

// A device, a pipe or a socket: written as it is, never replaced.
bool isSpecial(const std::string& path) {
  // A name that does not exist yet, or whose status cannot be read, is not special and takes the
  // temporary-file path.
  std::error_code ec;
  const fs::file_status status = fs::status(pathOf(path), ec);
  return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

// Makes the temporary file an export is written to before it is renamed into place: a new file
// of a name of its own beside `file` ("FILE.kalvex-tmp-" and 8 random hex digits), never one
// that is there already. Returns it with its name in `made`, or nullptr with the reason.
std::FILE* temporaryBeside(const std::string& file, std::string& made, std::string& error) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
    const std::string name = file + ".kalvex-tmp" + suffix;
    bool exists = false;
    if (std::FILE* f = createNewFile(name, exists, error)) {
      made = name;
      return f;
    }
    // Only a taken name is worth another random suffix; any other failure ends the loop with its
    // reason in `error`.
    if (!exists) return nullptr;
  }
  return nullptr;  // a hundred names taken: `error` says the last was
}

}  // namespace

std::string linkTarget(const std::string& path) {
  fs::path p = pathOf(path);
  std::error_code ec;
  // The limit of 40 hops ends a cycle of links, which would otherwise never stop.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: /data/out.json pointing at run/1.json
    // becomes /data/run/1.json.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return textOf(p);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, so hard links match too. It fails when a file is missing, and
  // then the resolved names decide.
  if (fs::equivalent(pathOf(a), pathOf(b), ec) && !ec) return true;
  // weakly_canonical leaves a relative name that does not exist yet as it is: made absolute first.
  std::error_code ecA, ecB;
  const fs::path ca = fs::weakly_canonical(fs::absolute(pathOf(linkTarget(a)), ecA), ecA);
  const fs::path cb = fs::weakly_canonical(fs::absolute(pathOf(linkTarget(b)), ecB), ecB);
  return !ecA && !ecB && ca == cb;
}

bool isStoreFile(const std::string& path, const std::string& storePath) {
  // Without this, the bare suffixes would be tested as file names in the current folder.
  if (storePath.empty()) return false;
  for (const char* suffix : kStoreFileSuffixes) {
    if (sameFile(path, storePath + suffix)) return true;
  }
  return false;
}

std::string exportProblem(const std::string& path, const std::string& storePath) {
  std::error_code ec;
  if (isStoreFile(path, storePath)) {
    return "it is the results store or one of its files; give the export a file of its own";
  }
  const std::string target = linkTarget(path);
  const fs::path file = pathOf(target);
  if (fs::is_directory(file, ec)) return "it is a folder";
  // A bare name such as out.json has no parent path, and an empty path would fail the folder test.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return "its folder " + textOf(folder) + " does not exist";
  if (isSpecial(target)) return "";
  std::string probe, error;
  // Making a real file here tests the very step writeExport depends on; it is removed at once and
  // `target` is not touched.
  std::FILE* f = temporaryBeside(target, probe, error);
  if (f == nullptr) return error;
  std::fclose(f);
  fs::remove(pathOf(probe), ec);
  return "";
}

std::string storePathOrNone(const std::string& resultsDb) {
  try {
    return resultsStorePath(resultsDb);
  } catch (const StoreFailure&) {
    return "";
  }
}

void checkExportPath(const std::string& option, const std::string& path, const std::string& resultsDb) {
  if (const std::string problem = exportProblem(path, storePathOrNone(resultsDb)); !problem.empty()) {
    throw UsageError{"cannot write " + option + " " + quoteArgument(path) + " (" + problem + ")"};
  }
}

void refuseOutputIntoStore(const std::string& storePath) {
  const auto output = standardOutputIdentity();
  if (!output || storePath.empty()) return;
  for (const char* suffix : kStoreFileSuffixes) {
    // Compares identities because an open output has no name to compare. `output` holds a value
    // here, so a store file that does not exist cannot match.
    if (fileIdentity(storePath + suffix) == output) {
      throw UsageError{"standard output is the results store " + quotePath(storePath + suffix) +
                       ", which writing would destroy; send it to a file of its own"};
    }
  }
}

std::string writeExport(const std::string& path, const std::string& text) {
  const std::string file = linkTarget(path);
  const bool inPlace = isSpecial(file);
  std::string target = file, error;
  errno = 0;
  std::FILE* f = inPlace ? openFile(file, "wb") : temporaryBeside(file, target, error);
  if (f == nullptr) return error.empty() ? std::strerror(errno != 0 ? errno : EIO) : error;
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  // Saved before fclose, which can change errno.
  int code = errno;
  const bool closed = std::fclose(f) == 0;
  // A failed close gives its own reason only when the write had succeeded; otherwise the first
  // error is the one reported.
  if (written && !closed) code = errno;
  std::error_code ec;
  if (!written || !closed) {
    if (!inPlace) fs::remove(pathOf(target), ec);
    return std::strerror(code != 0 ? code : EIO);
  }
  std::string reason;
  // The rename comes after a successful close, so an incomplete file never takes the place of the
  // old one.
  if (!inPlace && !replaceFile(target, file, reason)) {
    fs::remove(pathOf(target), ec);
    return reason;
  }
  return "";
}

}  // namespace kalvex
