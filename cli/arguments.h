#pragma once

// kalvex-bench's reading of its numeric arguments.
#include <cstdint>
#include <string>

#include "bigint/big_integer.h"

namespace kalvex {

// A refused command line: the message goes to stderr and the exit code is 2.
struct UsageError {
  std::string text;
};

// A whole decimal number from 0 to 4294967295: digits only, leading zeros allowed. Raises
// UsageError naming `name` otherwise; the message quotes at most the first 40 characters.
std::uint32_t parseSize(const char* name, const std::string& text);
// A whole decimal number of 0 or more, of any length: digits only. Raises UsageError otherwise.
BigInteger parseRank(const char* name, const std::string& text);

}  // namespace kalvex
