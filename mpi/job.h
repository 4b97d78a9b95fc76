#pragma once

// The processes of one kalvex-bench-mpi job as each of them sees it: its place in the job, its
// host, and the exchanges of texts between them.
#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalvex {

struct World {
  MPI_Comm comm = MPI_COMM_WORLD;
  int rank = 0;
  int size = 1;
  bool canAbortFromAnyThread = false;  // MPI_THREAD_MULTIPLE was provided
  bool root() const { return rank == 0; }
};

// This process's host, as MPI names it.
std::string hostName();

// Every process's text, at process 0 (empty elsewhere), exactly as its bytes. Lengths travel
// as 64-bit counts and long texts in pieces, so that no text or sum of texts is bounded by an
// int.
std::vector<std::string> gatherTexts(const World& world, const std::string& mine);

// The MPI library's own description of itself (its first line), and the standard's version it
// implements, "3.1".
std::string mpiLibraryText();
std::string mpiStandardVersion();

}  // namespace kalvex
