// The worker's walks, the successor and the table kernel (scalar suffixes of 2 to 4 positions,
// wide ones of 2 to 8 on each path and of 12 to 16 on avx2 and avx512, above the slice's
// floors), over slices anywhere in the ranks, including counters that cross 2^63 and slices
// wholly above it, against unranking: each visits last - first combinations, the first is the
// combination of rank `first`, each is the lexicographic successor of the one before, and the
// last visited is the combination of rank last - 1.
#include <cstdint>
#include <cstdlib>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/walk_slice.h"
#include "engine/slices.h"
#include "engine/walk_table.h"

using namespace kalvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Shapes whose counts lie around 2^63 and 2^64, or small ones.
  struct Shape {
    std::uint32_t n, r;
  };
  static const Shape shapes[] = {{70, 35}, {67, 33}, {66, 33}, {64, 32}, {100, 12}, {30, 15},
                                 {60, 50}, {36, 30}, {9, 4},   {5, 5},   {7, 1}};
  const Shape s = shapes[data[0] % (sizeof shapes / sizeof shapes[0])];
  const BigInteger total = combinationCount(s.r, s.n);
  // Where the slice starts: near 0, near 2^63, or near the end, plus an offset from the input.
  BigInteger offset;
  for (std::size_t i = 3; i < size && i < 11; ++i) offset = offset * BigInteger(256u) + BigInteger(std::uint32_t{data[i]});
  BigInteger first;
  switch (data[1] % 3) {
    case 0: first = offset % total; break;
    case 1: first = (BigInteger(std::uint64_t{1} << 62) * BigInteger(2u) + offset % BigInteger(8192u) -
                     BigInteger(4096u)) % total; break;
    default: first = total - BigInteger(1u) - offset % total; break;
  }
  BigInteger last = first + BigInteger(std::uint32_t{data[2]} * 8u);
  if (total < last) last = total;

  // Which kernel: the successor, or the table with the path and suffix length the input picks
  // (0: successor; 1..3: scalar, S = 2..4; 4..10: sse2, S = 2..8; 11..17: avx2, S = 2..8;
  // 18..22: avx2, S = 12..16; 23..27: avx512, S = 12..16), wide ones above the slice's prefix
  // floors as a worker builds them.
  const std::uint32_t kernel = data[1] / 3 % 28;
  SuffixTable table;
  if (kernel >= 1 && kernel <= 3 && kernel + 1 <= s.r) table = makeSuffixTable(s.n, s.r, kernel + 1);
  if (kernel >= 4) {
    const TablePath path = kernel <= 10 ? TablePath::sse2 : kernel <= 22 ? TablePath::avx2 : TablePath::avx512;
    const std::uint32_t length = kernel <= 17 ? 2 + (kernel - 4) % 7 : 12 + (kernel - 18) % 5;
    if (!runsTablePath(path) || s.r < (length > 8 ? 16u : 8u)) return 0;
    const std::uint32_t least = prefixFloorsOfRanks(s.n, s.r, first, last, path).least[length];
    const std::uint32_t width = s.n - s.r + length - least;
    // A wide table applies from r = 8; tables of more than two million rows are not built here.
    if (width > 256 || BigInteger(2000000u) < combinationCount(length, width)) return 0;
    table = makeWideSuffixTable(s.n, s.r, length, path, least);
  }
  Combination comb(s.r, 0), expected(s.r, 0);
  const CombinationBounds bounds = makeCombinationBounds(s.n, s.r);
  BigInteger visits;
  bool inOrder = true;
  auto visit = [&](const Combination& c) {
    if (visits.isZero()) {
      combinationAtIndex(s.n, s.r, expected, first);
    } else {
      nextCombination(expected, bounds);
    }
    inOrder = inOrder && c == expected;
    ++visits;
  };
  if (kernel == 0) {
    walkSlice(s.n, s.r, first, last, comb, visit);
  } else {
    walkSliceByTable(s.n, s.r, first, last, comb, table, visit);
  }
  if (!inOrder || visits != last - first) std::abort();
  if (first < last) {
    combinationAtIndex(s.n, s.r, expected, last - BigInteger(1u));
    if (comb != expected) std::abort();
  }
  return 0;
}
