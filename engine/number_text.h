#pragma once

#include <cstdio>
#include <string>

namespace kalvex {

// A number as a printf pattern with one floating-point conversion writes it ("%.1f GB").
inline std::string formatNumber(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace kalvex
