#pragma once

// Standard output as kalvex-bench's programs write their results to it: a write that is lost
// (a full disk, a closed output) is a failure, never a silent exit 0.
#include <cstddef>
#include <string>

namespace kalvex {

// What could not be written, and the system's reason: the program says so and exits 1.
struct OutputFailure {
  std::string text;
};

// Writes the bytes to standard output; raises OutputFailure, naming `what`, when they cannot
// all be written.
void writeOutput(const char* data, std::size_t size, const char* what);
// Flushes std::cout and standard output; raises OutputFailure, naming `what`, when anything
// written to them was lost.
void flushOutput(const char* what);

}  // namespace kalvex
