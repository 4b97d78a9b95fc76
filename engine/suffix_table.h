#pragma once

// The tables of the table kernel (see walk_table.h): every S-element suffix of a combination,
// in lexicographic order, and how a worker chooses one.
#include <cstdint>
#include <string>
#include <vector>

namespace kalvex {

// How the table kernel writes a suffix from its row.
enum class TablePath : std::uint8_t {
  scalar,  // rows of S 4-byte values (S <= 4), copied
  sse2,    // rows of 8 bytes, widened to the last eight positions, written in two 16-byte stores
  avx2,    // the same, in one 32-byte store
};

// "scalar", "sse2" or "avx2".
std::string tablePathName(TablePath path);
// The path the table kernel takes on this processor: avx2 where it has AVX2, else scalar (the
// sse2 path, which every x86-64 runs, measured slower than the scalar copy). Asked once.
TablePath fastestTablePath();
// Whether this processor runs the path.
bool runsTablePath(TablePath path);

// All S-element combinations of the top W values {n - W, …, n - 1}, in lexicographic order.
// The suffixes that follow a prefix ending at value v are the combinations of {v + 1, …, n - 1}:
// exactly the last C(n - 1 - v, S) rows, so every prefix walks a tail of the one table.
struct SuffixTable {
  std::uint32_t s = 0;      // suffix length; 0: no table, walk with the successor
  std::uint32_t width = 0;  // W = n - (r - S)
  std::uint32_t base = 0;   // n - W, the least value of a suffix
  TablePath path = TablePath::scalar;
  std::vector<std::uint32_t> rows;       // scalar: S values a row
  std::vector<std::uint64_t> wideRows;   // sse2 and avx2: byte 8 - S + i of a row is its value i less base
  std::vector<std::uint64_t> tailStart;  // tailStart[L]: the first row of the last C(L, S) rows
  std::uint64_t rowCount() const { return tailStart.empty() ? 0 : tailStart[0]; }
};

// The row of a suffix (s values, a combination of the table's values).
std::uint64_t suffixRowOf(const SuffixTable& table, const std::uint32_t* suffix);

// The suffix length for a scalar table that fits in `cacheBytes`: the largest S from 4 down to
// 2, at most r, whose table of C(n - r + S, S) rows of S values fits; 0 when none does.
std::uint32_t suffixLengthFor(std::uint32_t n, std::uint32_t r, std::uint64_t cacheBytes);

// The most a wide table may take.
inline constexpr std::uint64_t kWideTableBytes = std::uint64_t{32} << 20;

// The suffix length of a wide table on `path` for a worker that walks about `ranks` ranks: the
// largest S from 8 (4 on sse2, whose two stores for longer suffixes cost more than the scalar
// copy) down to 2, at most r, whose C(n - r + S, S) rows are at most a thousandth of the ranks
// (the table is built inside the timed run, at a few nanoseconds a row) and fit in
// kWideTableBytes; 2 when none does. 0 when wide rows do not apply: r < 8 (a store covers the
// last eight positions) or n - r + 2 > 256 (a value less the base must fit in a byte).
std::uint32_t wideSuffixLengthFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, TablePath path);

// The scalar table for suffixes of length s (0 gives an empty table).
SuffixTable makeSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s);
// The wide table for suffixes of length s (from wideSuffixLengthFor), walked on `path`.
SuffixTable makeWideSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s, TablePath path);
// What the table a worker that walks about `ranks` ranks uses on `path` is: its path and its
// suffix length (0: none fits, the successor walks). See tableFor.
struct TableChoice {
  TablePath path = TablePath::scalar;
  std::uint32_t s = 0;
};
TableChoice tableChoiceFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                           TablePath path);

// The table a worker that walks about `ranks` ranks uses on `path`: a wide one where wide rows
// apply and the path is not scalar, else the scalar one that fits cacheBytes.
SuffixTable tableFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                     TablePath path);

}  // namespace kalvex
