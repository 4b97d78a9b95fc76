#pragma once

// Files that kalvex-bench writes beside its standard output: the sweep's exports and a result
// that the store could not keep. Each is written whole or not at all, through a symbolic link
// to the file it names, and never over the results store.
#include <string>

namespace kalvex {

// The file `path` names once its symbolic links are followed, however many and even when the
// last one points at nothing yet; `path` itself when it is no link.
std::string linkTarget(const std::string& path);

// True when the two paths name one file: through links, or the same place not yet made.
bool sameFile(const std::string& a, const std::string& b);

// The store's own file and those SQLite keeps beside it while it is open: each is the store.
inline constexpr const char* kStoreFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

// True when `path` is the store at `storePath` or one of its files (empty: none known).
bool isStoreFile(const std::string& path, const std::string& storePath);

// The store `resultsDb` names, as resultsStorePath finds it; empty when there is no folder for one.
std::string storePathOrNone(const std::string& resultsDb);

// Why an export could not be written at `path`: a folder in its place, a folder of its own that
// is missing or that no file can be made in, or the results store at `storePath` or one of its files (empty: none
// known). Empty when nothing is seen.
std::string exportProblem(const std::string& path, const std::string& storePath);

// Refuses, before anything is measured, an export `option` (--json, --gbench, ...) at `path`
// that could not be written there or that is the results store `resultsDb` names (as
// resultsStorePath finds it; no store is known when there is no folder for one). Raises
// UsageError.
void checkExportPath(const std::string& option, const std::string& path, const std::string& resultsDb);

// Refuses (UsageError) a command whose standard output is the store at `storePath` or one of
// its files: `results list 1<> STORE` would write over it.
void refuseOutputIntoStore(const std::string& storePath);

// Writes the text whole or not at all: a regular file through a temporary one beside the file
// the path names, renamed into place; a device or a pipe as it is. Returns the system's reason
// when it could not, else empty.
std::string writeExport(const std::string& path, const std::string& text);

}  // namespace kalvex
