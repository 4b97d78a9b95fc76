#pragma once

#include <cstdint>
#include <vector>

namespace kalvex {

// r strictly ascending element indices from 0 .. n - 1. Its owner creates it with r
// elements; unranking and stepping overwrite it in place and never resize it.
using Combination = std::vector<std::uint32_t>;

}  // namespace kalvex
