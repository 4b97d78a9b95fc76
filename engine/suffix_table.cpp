#include "engine/suffix_table.h"

#include <algorithm>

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

// The table's shape, rows aside: the suffixes of values above (r - s - 1) + least.
SuffixTable tableShape(std::uint32_t n, std::uint32_t r, std::uint32_t s, TablePath path, std::uint32_t least = 0) {
  SuffixTable table;
  table.s = s;
  table.width = n - (r - s) - least;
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
    case TablePath::avx512: return "avx512";
    case TablePath::avx2: return "avx2";
    case TablePath::sse2: return "sse2";
    default: return "scalar";
  }
}

bool runsTablePath(TablePath path) {
#if defined(__x86_64__)
  if (path == TablePath::avx512) return __builtin_cpu_supports("avx512f");
  if (path == TablePath::avx2) return __builtin_cpu_supports("avx2");
  return true;
#else
  return path == TablePath::scalar;
#endif
}

TablePath fastestTablePath() {
  // Without AVX2 the scalar copy goes first: the sse2 path's widening costs more than the
  // scalar copy saves (measured side by side, on a processor that has both).
  static const TablePath fastest = runsTablePath(TablePath::avx512) ? TablePath::avx512
                                   : runsTablePath(TablePath::avx2) ? TablePath::avx2
                                                                    : TablePath::scalar;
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

PrefixFloors prefixFloorsOf(const std::uint32_t* first, const std::uint32_t* last, std::uint32_t r) {
  std::uint32_t shared = 0;  // the first position where the two differ (r: none)
  while (shared < r && first[shared] == last[shared]) ++shared;
  PrefixFloors floors;
  for (std::uint32_t s = 2; s <= kLongestWideSuffix && s < r; ++s) {
    const std::uint32_t at = std::min(shared, r - s - 1);
    floors.least[s] = first[at] - at;
  }
  return floors;
}

std::uint32_t wideSuffixLengthFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, TablePath path,
                                  const PrefixFloors& floors) {
  if (path == TablePath::scalar || r < 8 || std::uint64_t{n} - r + 2 > 256) return 0;
  const std::uint32_t longest = path == TablePath::sse2 ? 4 : r >= 16 ? kLongestWideSuffix : 8;
  for (std::uint32_t s = longest; s > 2; --s) {
    if (s > 8 && s < 12) continue;  // two stores a visit for too few carries spared
    const std::uint64_t width = std::uint64_t{n} - r + s - floors.least[s];
    if (width > 256) continue;
    const std::uint64_t words = s > 8 ? 2 : 1;
    const std::uint64_t rows = smallBinomial(width, s, kWideTableBytes / (8 * words));
    if (rows != ~std::uint64_t{0} && rows <= ranks / 1000) return s;
  }
  return 2;
}

SuffixTable suffixTableShape(std::uint32_t n, std::uint32_t r, std::uint32_t s) {
  return tableShape(n, r, s, TablePath::scalar);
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

SuffixTable makeWideSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s, TablePath path,
                                std::uint32_t least) {
  SuffixTable table = tableShape(n, r, s, path, least);
  // A row's lanes are the last 8 positions, or 16 for a suffix longer than 8: the suffix's
  // value i in lane lanes - s + i, one byte a lane, 8 lanes a word.
  const std::uint32_t lanes = s > 8 ? 16 : 8;
  const std::uint32_t stride = lanes / 8;
  table.wideStride = stride;
  // Built from the end, a position at a time, with no step of its own a row: the j-element
  // suffixes of the top m = width - s + j values are, for each value v of their first position
  // in turn, v followed by the last C(width - 1 - v, j - 1) of the (j - 1)-element ones of the
  // top m - 1, already built, with v's byte added. (A row by the successor and its s bytes cost
  // 20 to 38 ns; this is a copy and an OR of one or two words.)
  const std::uint32_t width = table.width;
  const auto byteAt = [](std::uint32_t lane, std::uint32_t v) { return std::uint64_t{v} << (8 * (lane % 8)); };
  std::vector<std::uint64_t> shorter(static_cast<std::size_t>(table.rowCount() * stride)),
      longer(static_cast<std::size_t>(table.rowCount() * stride));
  std::size_t shorterRows = 0;
  for (std::uint32_t v = s - 1; v < width; ++v, ++shorterRows) {  // j = 1: the top width - s + 1 values
    shorter[shorterRows * stride + stride - 1] = byteAt(lanes - 1, v);
  }
  for (std::uint32_t j = 2; j <= s; ++j) {
    const std::uint32_t m = width - s + j, lane = lanes - j;
    std::uint64_t* to = longer.data();
    for (std::uint32_t v = width - m; v + j <= width; ++v) {
      const std::uint64_t tail = smallBinomial(width - 1 - v, j - 1, ~std::uint64_t{0});
      const std::uint64_t* from = shorter.data() + (shorterRows - tail) * stride;
      const std::uint64_t* const end = shorter.data() + shorterRows * stride;
      if (stride == 1) {
        const std::uint64_t added = byteAt(lane, v);
        for (; from != end; ++from) *to++ = *from | added;
      } else {
        const std::uint64_t low = lane < 8 ? byteAt(lane, v) : 0, high = lane < 8 ? 0 : byteAt(lane, v);
        for (; from != end; from += 2, to += 2) {
          to[0] = from[0] | low;
          to[1] = from[1] | high;
        }
      }
    }
    shorterRows = static_cast<std::size_t>(to - longer.data()) / stride;
    shorter.swap(longer);
  }
  table.wideRows = std::move(shorter);
  return table;
}

TableChoice tableChoiceFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                           TablePath path, const PrefixFloors& floors) {
  if (const std::uint32_t s = wideSuffixLengthFor(n, r, ranks, path, floors); s != 0) return {path, s};
  return {TablePath::scalar, suffixLengthFor(n, r, cacheBytes)};
}

SuffixTable tableFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                     TablePath path, const PrefixFloors& floors) {
  const TableChoice choice = tableChoiceFor(n, r, ranks, cacheBytes, path, floors);
  if (choice.path != TablePath::scalar) {
    return makeWideSuffixTable(n, r, choice.s, choice.path, floors.least[choice.s]);
  }
  return makeSuffixTable(n, r, choice.s);
}

}  // namespace kalvex
