/*
 * Carries texts of differing lengths to process 0 and reads the names and versions that MPI
 * reports. Lengths are gathered first, so that process 0 can size each string before its bytes
 * arrive in pieces.
 */
#include "mpi/job.h"

#include <algorithm>

namespace kalvex {

namespace {

// The most bytes one message carries: well inside an int's count.
constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 30;
constexpr int kTextTag = 7301;

// A text of 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB; an empty one sends no message.
void sendInPieces(const World& world, const std::string& text, int to) {
  for (std::uint64_t at = 0; at < text.size(); at += kPieceBytes) {
    const auto count = static_cast<int>(std::min<std::uint64_t>(kPieceBytes, text.size() - at));
    MPI_Send(text.data() + at, count, MPI_CHAR, to, kTextTag, world.comm);
  }
}

// The text must already have the sender's length, because the loop derives the same cuts from it.
// MPI keeps messages of one sender and tag in order, so the pieces land where they belong.
void receiveInPieces(const World& world, std::string& text, int from) {
  for (std::uint64_t at = 0; at < text.size(); at += kPieceBytes) {
    const auto count = static_cast<int>(std::min<std::uint64_t>(kPieceBytes, text.size() - at));
    MPI_Recv(text.data() + at, count, MPI_CHAR, from, kTextTag, world.comm, MPI_STATUS_IGNORE);
  }
}

}  // namespace

std::string hostName() {
  char host[MPI_MAX_PROCESSOR_NAME] = {};
  int hostLength = 0;
  MPI_Get_processor_name(host, &hostLength);
  return std::string(host, static_cast<std::size_t>(hostLength));
}

// Collective: every process must call it. Only process 0 gets the texts, indexed by rank; the
// others get an empty vector.
std::vector<std::string> gatherTexts(const World& world, const std::string& mine) {
  const std::uint64_t length = mine.size();
  std::vector<std::uint64_t> lengths(world.root() ? static_cast<std::size_t>(world.size) : 0);
  MPI_Gather(&length, 1, MPI_UINT64_T, lengths.data(), 1, MPI_UINT64_T, 0, world.comm);
  if (!world.root()) {
    sendInPieces(world, mine, 0);
    return {};
  }
  std::vector<std::string> texts(static_cast<std::size_t>(world.size));
  // Copied, as a blocking send to itself could wait forever for its own receive.
  texts[0] = mine;
  for (int p = 1; p < world.size; ++p) {
    texts[static_cast<std::size_t>(p)].resize(lengths[static_cast<std::size_t>(p)]);
    receiveInPieces(world, texts[static_cast<std::size_t>(p)], p);
  }
  return texts;
}

std::string mpiLibraryText() {
  char text[MPI_MAX_LIBRARY_VERSION_STRING] = {};
  int length = 0;
  MPI_Get_library_version(text, &length);
  std::string library(text, static_cast<std::size_t>(std::max(length, 0)));
  library = library.substr(0, library.find_first_of("\r\n"));
  // Cutting at the first line break can leave a separator behind: "Lib 4.1, " becomes "Lib 4.1".
  while (!library.empty() && (library.back() == ' ' || library.back() == ',' || library.back() == '\0')) {
    library.pop_back();
  }
  return library;
}

std::string mpiStandardVersion() {
  int version = 0, subversion = 0;
  MPI_Get_version(&version, &subversion);
  return std::to_string(version) + "." + std::to_string(subversion);
}

}  // namespace kalvex
