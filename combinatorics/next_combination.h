#pragma once

#include <cstdint>

#include "combination.h"

namespace kalvex {

// The fixed parameters of a walk over the r-element combinations of an n-element set.
struct CombinationBounds {
  std::uint32_t r;         // combination size
  std::uint32_t lastPos;   // r - 1
  std::uint32_t n;         // set size (not read by the step)
  std::uint32_t maxValue;  // n - 1
};

// Bounds for a walk, with r taken as 1 when it is 0 and n as 2 when it is 0.
constexpr CombinationBounds makeCombinationBounds(std::uint32_t n, std::uint32_t r) noexcept {
  std::uint32_t rr = r == 0 ? 1 : r;
  std::uint32_t nn = n == 0 ? 2 : n;
  return CombinationBounds{rr, rr - 1, nn, nn - 1};
}

// Replaces comb by its lexicographic successor, in place, and returns true. Returns false,
// leaving comb unchanged, when comb is the last combination, its last element lies above
// maxValue, or it has fewer than bounds.r elements (the empty combination of r = 0 has no
// successor). Touches only positions 0 .. lastPos; allocates nothing. The innermost step of
// the benchmark: the fast path is one comparison and one increment (the walks' kernels step
// by their own code; this is their step between chunks).
inline bool nextCombination(Combination& comb, const CombinationBounds& bounds) noexcept {
  if (comb.size() < bounds.r) [[unlikely]] return false;
  std::uint32_t* c = comb.data();
  const std::uint32_t last = bounds.lastPos;
  const std::uint32_t x = c[last];
  if (x < bounds.maxValue) [[likely]] {
    c[last] = x + 1;
    return true;
  }
  if (x > bounds.maxValue || bounds.r == 1) return false;
  // The pivot is the rightmost position below its maximum; m is the maximum of position i.
  std::uint32_t m = bounds.maxValue - 1;
  std::uint32_t i = last - 1;
  while (c[i] == m) {
    if (i == 0) return false;
    --i;
    if (m != 0) --m;
  }
  std::uint32_t v = c[i] + 1;
  for (std::uint32_t p = i; p <= last; ++p) c[p] = v++;
  return true;
}

}  // namespace kalvex
