#pragma once

// The tables of the table kernel (see walk_table.h): every S-element suffix of a combination,
// in lexicographic order, and how a worker chooses one.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kalvex {

// How the table kernel writes a suffix from its row.
enum class TablePath : std::uint8_t {
  scalar,  // rows of S 4-byte values (S <= 4), copied
  sse2,    // rows of 8 bytes, widened to the last eight positions, written in two 16-byte stores
  avx2,    // the same in one 32-byte store; suffixes of 12 to 16 positions in rows of 16 bytes,
           // widened to the last sixteen in two
  avx512,  // avx2's tables and stores, but suffixes of 12 to 16 widened in one 64-byte store
};

// "scalar", "sse2", "avx2" or "avx512".
std::string tablePathName(TablePath path);
// The path the table kernel takes on this processor: avx512 where it has AVX-512, else avx2
// where it has AVX2, else scalar (the sse2 path, which every x86-64 runs, measured slower than
// the scalar copy). Asked once.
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
  // sse2, avx2 and avx512: a row's bytes are the last L positions (L = 8, or 16 for S > 8), byte
  // L - S + i its value i less base; wideStride words a row.
  std::vector<std::uint64_t> wideRows;
  std::uint32_t wideStride = 1;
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

// For each suffix length s (2 .. kLongestWideSuffix), a floor under the free value
// d = c[k - 1] - (k - 1) of the prefix's last position k - 1 = r - s - 1 in every combination of
// a slice: its prefixes are followed only by suffixes of values above k - 1 + least, the last
// C(n - r + s - least, s) rows of the whole table, and that is all a table for the slice needs
// to hold. All 0 (the whole table) where nothing is known.
inline constexpr std::uint32_t kLongestWideSuffix = 16;
struct PrefixFloors {
  std::array<std::uint32_t, kLongestWideSuffix + 1> least{};
};
// The floors of the slice whose first and last combinations (of r) are given. Lexicographic
// order keeps the positions they share fixed over the slice and the one after rising, and the
// free values never fall from one position to the next: the floor at k - 1 is the first
// combination's free value at k - 1, or at the first position where the two differ if that
// comes before.
PrefixFloors prefixFloorsOf(const std::uint32_t* first, const std::uint32_t* last, std::uint32_t r);

// The suffix length of a wide table on `path` for a worker that walks about `ranks` ranks whose
// prefixes lie above `floors`: the largest S, at most r, whose rows (the last C(n - r + S -
// least, S) of the whole table) are at most a thousandth of the ranks (the table is built inside
// the timed run, at a few nanoseconds a row) and fit in kWideTableBytes; 2 when none does. S runs
// from 8 down to 2 (4 on sse2, whose two stores for longer suffixes cost more than the scalar
// copy), and on avx2 and avx512 with r >= 16 from 16 down to 12 first: rows of 16 bytes take two
// 32-byte stores a visit, which pay only where the longer suffix spares most of the prefix's
// carries (C(60, 50) from the middle: S = 8, 1.0 to 1.3 ns a combination; S = 9 to 11, slower;
// S = 13 to 16, 0.55 to 0.75). One 64-byte store (avx512) does not make 9 to 11 pay either
// (0.99 to 1.17 of S = 8's time there). 0 when wide rows do not apply: r < 8 (a store covers the
// last eight positions) or n - r + 2 > 256 (a value less the base must fit in a byte).
std::uint32_t wideSuffixLengthFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, TablePath path,
                                  const PrefixFloors& floors = {});

// The shape of a table for suffixes of length s (s, width, base, tailStart), without its rows:
// for a walk that lays out rows of its own (the Python module's batches).
SuffixTable suffixTableShape(std::uint32_t n, std::uint32_t r, std::uint32_t s);

// The scalar table for suffixes of length s (0 gives an empty table).
SuffixTable makeSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s);
// The wide table for suffixes of length s (from wideSuffixLengthFor), walked on `path`, for
// prefixes whose last position's free value is at least `least` (see PrefixFloors).
SuffixTable makeWideSuffixTable(std::uint32_t n, std::uint32_t r, std::uint32_t s, TablePath path,
                                std::uint32_t least = 0);
// What the table a worker that walks about `ranks` ranks uses on `path` is: its path and its
// suffix length (0: none fits, the successor walks). See tableFor.
struct TableChoice {
  TablePath path = TablePath::scalar;
  std::uint32_t s = 0;
};
TableChoice tableChoiceFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                           TablePath path, const PrefixFloors& floors = {});

// The table a worker that walks about `ranks` ranks, its prefixes above `floors`, uses on
// `path`: a wide one where wide rows apply and the path is not scalar (holding only the rows
// the floors leave), else the scalar one that fits cacheBytes.
SuffixTable tableFor(std::uint32_t n, std::uint32_t r, std::uint64_t ranks, std::uint64_t cacheBytes,
                     TablePath path, const PrefixFloors& floors = {});

}  // namespace kalvex
