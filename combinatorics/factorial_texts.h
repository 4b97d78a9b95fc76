#pragma once

#include <cstddef>

namespace kalvex {

// The decimal texts of 0! to 100!, built into the program.
inline constexpr std::size_t kFactorialTextCount = 101;
extern const char* const kFactorialTexts[kFactorialTextCount];

}  // namespace kalvex
