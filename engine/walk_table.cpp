/*
 * Picks the longest suffix, from 4 positions down to 2, whose rows fit a byte budget, and lists
 * those rows in lexicographic order; a length of 0 yields an empty table.
 */
#include "engine/walk_table.h"

namespace kalvex {

namespace {

// C(w, s) for s <= 4, or ~0 when it passes `cap`.
std::uint64_t smallBinomial(std::uint64_t w, std::uint32_t s, std::uint64_t cap) {
  if (s > w) return 0;
  std::uint64_t value = 1;
  for (std::uint32_t i = 1; i <= s; ++i) {
    value = value * (w - s + i) / i;  // exact at every step: a product of i consecutive over i!
    if (value > cap) return ~std::uint64_t{0};
  }
  return value;
}

}  // namespace

std::uint32_t suffixLengthFor(std::uint32_t n, std::uint32_t r, std::uint64_t cacheBytes) {
  for (std::uint32_t s = 4; s >= 2; --s) {
    if (s > r) continue;
    const std::uint64_t width = std::uint64_t{n} - r + s;
    // The byte budget also caps the row count: a row takes at least 8 bytes, so more rows than
    // that cannot fit.
    const std::uint64_t rows = smallBinomial(width, s, cacheBytes);
    if (rows != ~std::uint64_t{0} && rows * s * sizeof(std::uint32_t) <= cacheBytes) return s;
  }
  return 0;
}

SuffixTable suffixTableFor(std::uint32_t n, std::uint32_t r, std::uint64_t cacheBytes) {
  return makeSuffixTable(n, r, suffixLengthFor(n, r, cacheBytes));
}

SuffixTable makeSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s) {
  SuffixTable table;
  if (s == 0) return table;
  table.s = s;
  table.width = n - (r - s);
  const std::uint64_t total = smallBinomial(table.width, s, ~std::uint64_t{0} - 1);
  table.tailStart.resize(table.width + 1);
  // Suffixes drawn from the top l values are the last C(l, s) rows: for n = 7, r = 4, s = 2, l = 2
  // they start at 10 - 1 = 9. With l < s there are none, and the start is total.
  for (std::uint32_t l = 0; l <= table.width; ++l) table.tailStart[l] = total - smallBinomial(l, s, total);
  table.rows.reserve(static_cast<std::size_t>(total * s));
  Combination row(s);
  for (std::uint32_t i = 0; i < s; ++i) row[i] = i;
  const CombinationBounds bounds = makeCombinationBounds(table.width, s);
  // The r - s ascending values before a suffix keep it from going below r - s.
  const std::uint32_t base = n - table.width;
  do {
    for (std::uint32_t v : row) table.rows.push_back(base + v);
  } while (nextCombination(row, bounds));
  return table;
}

}  // namespace kalvex
