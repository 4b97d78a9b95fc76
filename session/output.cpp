/*
 * Writes results to standard output and turns a lost write into an OutputFailure. Output may sit
 * in a buffer, so flushOutput must follow the last write.
 */
#include "session/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace kalvex {

namespace {

[[noreturn]] void fail(const char* what, int error) {
  throw OutputFailure{std::string("could not write ") + what + " to standard output (" +
                      (error != 0 ? std::strerror(error) : "an unknown error") + ")"};
}

}  // namespace

void writeOutput(const char* data, std::size_t size, const char* what) {
  errno = 0;
  if (std::fwrite(data, 1, size, stdout) != size) fail(what, errno);
}

void flushOutput(const char* what) {
  errno = 0;
  std::cout.flush();  // synchronised with stdio: its text is in stdout's buffer now
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  // The stream's error flag outlasts the failing call, so an earlier loss is caught even when this
  // flush succeeds.
  if (!flushed || std::ferror(stdout) != 0 || !std::cout) fail(what, error);
}

}  // namespace kalvex
