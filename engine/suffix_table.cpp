#include "engine/suffix_table.h"

#include "combinatorics/combination.h"
#include "combinatorics/next_combination.h"

namespace kalvex {

namespace {

// C(w, s) for small s, or ~0 when it passes `cap` (or 64 bits on the way).
std::uint64_t smallBinomial(std::uint64_t w, std::uint32_t s, std::uint64_t cap) {
  if (s > w) return 0;
  std::uint64_t value = 1;
  for (std::uint32_t i = 1; i <= s; ++i) {
    if (value > ~std::uint64_t{0} / (w - s + i)) return ~std::uint64_t{0};
    value = value * (w - s + i) / i;  // exact at every step: a product of i consecutive over i!
    if (value > cap) return ~std::uint64_t{0};
  }
  return value;
}

// The table's shape, rows aside.
SuffixTable tableShape(std::uint32_t n, std::uint32_t r, std::uint32_t s, TablePath path) {
  SuffixTable table;
  table.s = s;
  table.width = n - (r - s);
  table.base = n - table.width;
  table.path = path;
  const std::uint64_t total = smallBinomial(table.width, s, ~std::uint64_t{0} - 1);
  table.tailStart.resize(table.width + 1);
  for (std::uint32_t l = 0; l <= table.width; ++l) table.tailStart[l] = total - smallBinomial(l, s, total);
  return table;
}

// Calls each(row) for every s-element combination of 0 .. width - 1, in lexicographic order.
template <class Each>
void forEachRow(std::uint32_t width, std::uint32_t s, Each each) {
  Combination row(s);
  for (std::uint32_t i = 0; i < s; ++i) row[i] = i;
  const CombinationBounds bounds = makeCombinationBounds(width, s);
  do {
    each(row);
  } while (nextCombination(row, bounds));
}

}  // namespace

std::string tablePathName(TablePath path) {
  switch (path) {
    case TablePath::avx2: return "avx2";
    case TablePath::sse2: return "sse2";
    default: return "scalar";
  }
}

bool runsTablePath(TablePath path) {
#if defined(__x86_64__)
  if (path == TablePath::avx2) return __builtin_cpu_supports("avx2");
  return true;
#else
  return path == TablePath::scalar;
#endif
}

TablePath fastestTablePath() {
  // Without AVX2 the scalar copy goes first: the sse2 path's widening costs more than the
  // scalar copy saves (measured side by side, on a processor that has both).
  static const TablePath fastest = runsTablePath(TablePath::avx2) ? TablePath::avx2 : TablePath::scalar;
  return fastest;
}

std::uint64_t suffixRowOf(const SuffixTable& table, const std::uint32_t* suffix) {
  // Before the suffix come, position by position, the rows that agree with it so far and hold
  // a lower value at the next position: those whose rest lies above the previous value, less
  // those whose rest lies at or above the suffix's own.
  std::uint64_t row = 0;
  std::uint32_t above = 0;  // values 0 .. above - 1 are taken by the positions before
  for (std::uint32_t i = 0; i < table.s; ++i) {
    const std::uint32_t t = suffix[i] - table.base;
    const std::uint32_t rest = table.s - i;
    row += smallBinomial(table.width - above, rest, ~std::uint64_t{0}) -
           smallBinomial(table.width - t, rest, ~std::uint64_t{0});
    above = t + 1;
  }
  return row;
}

std::uint32_t suffixLengthFor(std::uint32_t n, std::uint32_t r, std::uint64_t cacheBytes) {
  for (std::uint32_t s = 4; s >= 2; --s) {
    if (s > r) continue;
    const std::uint64_t width = std::uint64_t{n} - r + s;
    const std::uint64_t rows = smallBinomial(width, s, cacheBytes);
    if (rows != ~std::uint64_t{0} && rows * s * sizeof(std::uint32_t) <= cacheBytes) return s;
  }
  return 0;
}

std::uint32_t wideSuffixLengthFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, TablePath path) {
  if (path == TablePath::scalar || r < 8 || std::uint64_t{n} - r + 2 > 256) return 0;
  for (std::uint32_t s = path == TablePath::sse2 ? 4 : 8; s > 2; --s) {
    if (std::uint64_t{n} - r + s > 256) continue;
    const std::uint64_t rows = smallBinomial(std::uint64_t{n} - r + s, s, kWideTableBytes / 8);
    if (rows != ~std::uint64_t{0} && rows <= ranks / 1000) return s;
  }
  return 2;
}

SuffixTable makeSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s) {
  if (s == 0) return SuffixTable{};
  SuffixTable table = tableShape(n, r, s, TablePath::scalar);
  table.rows.reserve(static_cast<std::size_t>(table.rowCount() * s));
  forEachRow(table.width, s, [&](const Combination& row) {
    for (std::uint32_t v : row) table.rows.push_back(table.base + v);
  });
  return table;
}

SuffixTable makeWideSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s, TablePath path) {
  SuffixTable table = tableShape(n, r, s, path);
  table.wideRows.reserve(static_cast<std::size_t>(table.rowCount()));
  const std::uint32_t shift = 8 * (8 - s);
  forEachRow(table.width, s, [&](const Combination& row) {
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < s; ++i) bytes |= std::uint64_t{row[i]} << (shift + 8 * i);
    table.wideRows.push_back(bytes);
  });
  return table;
}

TableChoice tableChoiceFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                           TablePath path) {
  if (const std::uint32_t s = wideSuffixLengthFor(n, r, ranks, path); s != 0) return {path, s};
  return {TablePath::scalar, suffixLengthFor(n, r, cacheBytes)};
}

SuffixTable tableFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                     TablePath path) {
  const TableChoice choice = tableChoiceFor(n, r, ranks, cacheBytes, path);
  if (choice.path != TablePath::scalar) return makeWideSuffixTable(n, r, choice.s, choice.path);
  return makeSuffixTable(n, r, choice.s);
}

}  // namespace kalvex
