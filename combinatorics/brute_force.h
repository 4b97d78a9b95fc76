#pragma once

// For tests: what the library's order must be, by a method that shares nothing with it.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "combinatorics/combination.h"

namespace kalvex {

// Every r-subset of 0 .. n - 1 as an ascending vector, in lexicographic order, from bit masks.
inline std::vector<Combination> bruteForce(unsigned n, unsigned r) {
  std::vector<Combination> all;
  for (unsigned long mask = 0; mask < (1ul << n); ++mask) {
    if (static_cast<unsigned>(__builtin_popcountl(mask)) != r) continue;
    Combination c;
    for (unsigned i = 0; i < n; ++i) {
      if (mask & (1ul << i)) c.push_back(i);
    }
    all.push_back(c);
  }
  std::sort(all.begin(), all.end());
  return all;
}

// A combination written out, for tables of cases.
inline Combination combination(std::initializer_list<std::uint32_t> values) { return Combination(values); }

}  // namespace kalvex
