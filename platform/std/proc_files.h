#pragma once

// Reading the one-line files of /proc and /sys, for the Linux backend's two halves.
#include <fstream>
#include <string>

namespace kalvex {

// The file's first line, without its line end; empty when it cannot be read.
inline std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace kalvex
