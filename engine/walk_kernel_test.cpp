// The walk against the plain successor, step by step, on slices anywhere in the ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/next_combination.h"
#include "combinatorics/walk_slice.h"
#include "engine/slices.h"
#include "engine/walk_table.h"

namespace kalvex {
namespace {

BigInteger pow2(unsigned e) {
  BigInteger x(1u);
  for (unsigned i = 0; i < e; ++i) x *= BigInteger(2u);
  return x;
}

// Walks [first, last) and checks every visit against unranking `first` and stepping with
// nextCombination, and the count of visits and the final state.
template <class Walk>
void expectStepByStep(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last, Walk walk,
                      const std::string& what) {
  Combination expected(r, 0);
  combinationAtIndex(n, r, expected, first);
  const CombinationBounds bounds = makeCombinationBounds(n, r);
  std::uint64_t visits = 0;
  bool same = true;
  Combination comb(r, 0);
  walk(n, r, first, last, comb, [&](const Combination& c) {
    if (visits++ != 0) nextCombination(expected, bounds);
    if (same && c != expected) {
      ADD_FAILURE() << what << ": visit " << visits << " differs from the successor's";
      same = false;
    }
  });
  BigInteger span = last < first ? BigInteger() : last - first;
  EXPECT_EQ(BigInteger(visits), span) << what;
  if (visits != 0) {
    EXPECT_EQ(comb, expected) << what << ": comb holds the last visit";
  }
}

struct Case {
  std::uint32_t n, r;
  BigInteger first, last;
  const char* what;
};

std::vector<Case> cases() {
  const BigInteger c3470 = combinationCount(35, 70), c60 = combinationCount(50, 60);
  const BigInteger t63 = pow2(63), t64 = pow2(64);
  return {
      {30, 15, BigInteger(0u), BigInteger(200000u), "C(30, 15) from the start"},
      {30, 15, BigInteger(77000000u), BigInteger(77050000u), "C(30, 15) from the middle, mid-run"},
      {30, 15, combinationCount(15, 30) - BigInteger(30000u), combinationCount(15, 30), "C(30, 15) to its end"},
      {70, 35, t63 - BigInteger(20000u), t63 + BigInteger(20000u), "C(70, 35) across 2^63"},
      {70, 35, t64 - BigInteger(20000u), t64 + BigInteger(20000u), "C(70, 35) across 2^64"},
      {70, 35, c3470 - BigInteger(5000u), c3470, "C(70, 35) to its end"},
      {34, 17, BigInteger(0u), BigInteger(300000u), "C(34, 17), triangles of 19 values"},
      {45, 4, BigInteger(1000u), BigInteger(140000u), "r = 4, triangles of up to 43 values"},
      {18, 4, BigInteger(0u), combinationCount(4, 18), "r = 4, whole"},
      {60, 50, c60 / BigInteger(2u), c60 / BigInteger(2u) + BigInteger(100000u), "C(60, 50), n - r = 10"},
      {1000, 3, BigInteger(12345u), BigInteger(90000u), "C(1000, 3)"},
      {60000, 2, BigInteger(59990u), BigInteger(180000u), "C(60000, 2) across carries"},
      {9, 1, BigInteger(0u), BigInteger(9u), "r = 1, whole"},
      {4294967295u, 1, BigInteger(4294967000u), BigInteger(4294967295u), "r = 1, n = 2^32 - 1, to its end"},
      {12, 12, BigInteger(0u), BigInteger(1u), "r = n"},
      {40, 39, BigInteger(3u), BigInteger(40u), "n - r = 1"},
      {20, 10, BigInteger(999u), BigInteger(1000u), "one rank"},
      {20, 10, BigInteger(999u), BigInteger(999u), "empty"},
      {5, 0, BigInteger(0u), BigInteger(1u), "r = 0, the one empty combination"},
      {6, 6, BigInteger(0u), BigInteger(0u), "r = n, empty"},
  };
}

TEST(WalkKernel, EveryVisitIsTheSuccessorsStepOnSlicesAnywhere) {
  for (const Case& c : cases()) {
    expectStepByStep(c.n, c.r, c.first, c.last,
                     [](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) { walkSlice(n, r, f, l, comb, visit); },
                     c.what);
  }
}

TEST(WalkKernel, ShortSlicesFromEveryRankOfSmallCases) {
  // The walks by triangles and by tetrahedra themselves, whatever walkSlice would choose for
  // the shape: every start and end within and across triangles and tetrahedra, whole, partial
  // at the start, at the end, or both.
  for (const bool tetrahedra : {false, true}) {
    for (std::uint32_t n = 4; n <= 12; ++n) {
      for (std::uint32_t r = tetrahedra ? 5 : 4; r <= n; ++r) {
        const std::uint64_t total = combinationCount(r, n).toUint64();
        for (std::uint64_t first = 0; first < total; ++first) {
          for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{13}, std::uint64_t{71}, total}) {
            const std::uint64_t last = std::min(total, first + length);
            expectStepByStep(n, r, BigInteger(first), BigInteger(last),
                             [tetrahedra](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) {
                               detail::walkSliceInChunks<detail::kCountdownChunk>(
                                   n, r, f, l, comb, visit, [n, tetrahedra](Combination& c, std::uint64_t k, auto& v) {
                                     return tetrahedra ? detail::walkRanksByTetrahedra(c, n, k, v)
                                                       : detail::walkRanksByTriangles(c, n, k, v);
                                   });
                             },
                             std::string(tetrahedra ? "tetrahedra, " : "triangles, ") + "C(" + std::to_string(n) +
                                 ", " + std::to_string(r) + ") from " + std::to_string(first));
          }
        }
      }
    }
  }
}

TEST(WalkKernel, PrefixesOfMoreValuesThanTheTablesOfCountsHoldAreCountedExactly) {
  // C(m, 4) past its table (m >= 128): a whole prefix of C(130, 4) visits between two partial
  // ones; and for m >= 2^16 more than any chunk, so the walk goes by triangles.
  const Case big[] = {
      {132, 5, BigInteger(11716640u - 500u), BigInteger(11716640u + 11358880u + 500u), "C(132, 5) across C(130, 4)"},
      {70000, 5, BigInteger(0u), BigInteger(150000u), "C(70000, 5)"},
      {70000, 6, combinationCount(6, 70000) - BigInteger(90000u), combinationCount(6, 70000), "C(70000, 6) to its end"},
  };
  for (const Case& c : big) {
    expectStepByStep(c.n, c.r, c.first, c.last,
                     [](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) { walkSlice(n, r, f, l, comb, visit); },
                     c.what);
  }
}

TEST(WalkKernel, ChunksOfTheCountdownStitchWithoutLosingARank) {
  // The countdown restarts every 2^62 ranks; here every 7 and every 1, on the same slices.
  for (const Case& c : cases()) {
    expectStepByStep(c.n, c.r, c.first, c.last,
                     [](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) {
                       detail::walkSliceInChunks<7>(n, r, f, l, comb, visit, [n](Combination& c, std::uint64_t k, auto& v) {
                         return detail::walkSuccessorRanks(c, n, k, v);
                       });
                     },
                     std::string(c.what) + ", chunks of 7");
  }
  expectStepByStep(30, 15, BigInteger(1000u), BigInteger(1100u),
                   [](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) {
                     detail::walkSliceInChunks<1>(n, r, f, l, comb, visit, [n](Combination& c, std::uint64_t k, auto& v) {
                       return detail::walkSuccessorRanks(c, n, k, v);
                     });
                   },
                   "chunks of 1");
}

TEST(WalkKernel, ACountedWalkCountsEveryRankAndVisitsTheSame) {
  // Counted walks go in chunks of 2^22 ranks: slices of several chunks, of both kernels, across
  // 2^63 too, and every case above; the counter ends at the slice's length.
  std::vector<Case> all = cases();
  const BigInteger t63 = pow2(63), chunks = BigInteger(std::uint64_t{3} << 22);
  all.push_back({30, 15, BigInteger(12345u), BigInteger(12345u) + chunks + BigInteger(777u), "C(30, 15), 3 chunks and a bit"});
  all.push_back({70, 35, t63 - chunks, t63 + BigInteger(5u), "C(70, 35), 3 chunks to across 2^63"});
  for (const Case& c : all) {
    for (const bool table : {false, true}) {
      std::atomic<std::uint64_t> counted{0};
      const SuffixTable suffixes = table ? makeSuffixTable(c.n, c.r, suffixLengthFor(c.n, c.r, 512 * 1024)) : SuffixTable{};
      expectStepByStep(c.n, c.r, c.first, c.last,
                       [&](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) {
                         walkSliceByTable(n, r, f, l, comb, suffixes, visit, &counted);
                       },
                       std::string(c.what) + (table ? ", table, counted" : ", counted"));
      const BigInteger span = c.last < c.first ? BigInteger() : c.last - c.first;
      if (c.r != 0) {  // the one empty combination of r = 0 is not worth a count
        EXPECT_EQ(BigInteger(counted.load()), span) << c.what << (table ? ", table" : "");
      }
    }
  }
}

TEST(WalkKernel, TheTableKernelVisitsWhatTheSuccessorDoes) {
  for (const Case& c : cases()) {
    for (std::uint32_t s = 2; s <= 4; ++s) {
      if (s > c.r || s > c.n) continue;
      const std::uint64_t width = std::uint64_t{c.n} - c.r + s;
      if (width > 1000000 || BigInteger(1000000u) < combinationCount(s, static_cast<std::uint32_t>(width))) {
        continue;  // a table of more than a million rows is never built
      }
      const SuffixTable table = makeSuffixTable(c.n, c.r, s);
      expectStepByStep(c.n, c.r, c.first, c.last,
                       [&table](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) {
                         walkSliceByTable(n, r, f, l, comb, table, visit);
                       },
                       std::string(c.what) + ", table of " + std::to_string(s));
    }
  }
  // No table fits: the successor walks.
  expectStepByStep(1000, 3, BigInteger(5u), BigInteger(5000u),
                   [](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) {
                     walkSliceByTable(n, r, f, l, comb, SuffixTable{}, visit);
                   },
                   "no table");
}

TEST(WalkKernel, TheWideTableVisitsWhatTheSuccessorDoesOnEveryPathAndLength) {
  // Every wide path this processor runs, forced, with every suffix length: the slices above,
  // and short slices from every rank of small cases (carries at every prefix position).
  // Wide rows of 16 lanes from r = 16, and tables holding only the rows above the slice's
  // floors (out-of-range rows would show here as wrong visits, and to AddressSanitizer).
  std::vector<Case> all = cases();
  const BigInteger c8020 = combinationCount(60, 80);
  all.push_back({80, 60, c8020 / BigInteger(3u), c8020 / BigInteger(3u) + BigInteger(70000u), "C(80, 60)"});
  for (const std::uint32_t n : {8u, 9u, 10u, 11u, 16u, 17u, 19u}) {
    for (std::uint32_t r = n < 16 ? 8 : 16; r <= n; ++r) {
      const std::uint64_t total = combinationCount(r, n).toUint64();
      for (std::uint64_t first = 0; first < total; first += 3) {
        all.push_back({n, r, BigInteger(first), BigInteger(std::min(total, first + 11)), "a small case"});
      }
      all.push_back({n, r, BigInteger(0u), BigInteger(total), "a small case, whole"});
    }
  }
  for (const TablePath path : {TablePath::sse2, TablePath::avx2, TablePath::avx512}) {
    if (!runsTablePath(path)) {
      // Every x86-64 that builds this runs AVX2; AVX-512 is for some processors only.
      if (path == TablePath::avx512) {
        std::cout << "this processor does not run avx512: that path is not tested here\n";
      } else {
        ADD_FAILURE() << "this processor does not run " << tablePathName(path) << ": that path is not tested";
      }
      continue;
    }
    for (const Case& c : all) {
      if (c.r < 8 || c.n - c.r + 2 > 256) continue;
      const PrefixFloors floors = prefixFloorsOfRanks(c.n, c.r, c.first, c.last, path);
      const std::uint32_t longest = path != TablePath::sse2 && c.r >= 16 ? 16 : 8;
      for (std::uint32_t s = 2; s <= longest && c.n - c.r + s <= 256; ++s) {
        for (const std::uint32_t least : {0u, floors.least[s]}) {
          if (combinationCount(s, c.n - c.r + s - least) > BigInteger(2000000u)) continue;
          const SuffixTable table = makeWideSuffixTable(c.n, c.r, s, path, least);
          expectStepByStep(c.n, c.r, c.first, c.last,
                           [&table](auto n, auto r, auto& f, auto& l, auto& comb, auto visit) {
                             walkSliceByTable(n, r, f, l, comb, table, visit);
                           },
                           std::string(c.what) + " from " + bigIntegerToString(c.first) + ", " + tablePathName(path) +
                               " table of " + std::to_string(s) + " above " + std::to_string(least));
          if (least == floors.least[s]) break;  // the whole table was the one above the floor
        }
      }
    }
  }
}

TEST(WalkKernel, AWideTableIsSizedByTheSlicesLength) {
  struct Expected {
    std::uint32_t n, r;
    std::uint64_t ranks;
    TablePath path;
    std::uint32_t s;
    const char* why;
  };
  const Expected table[] = {
      {30, 15, 155117520, TablePath::avx2, 6, "C(21, 6) = 54,264 rows; C(22, 7) = 170,544 is more than a thousandth"},
      {34, 17, 2333606220, TablePath::avx2, 8, "C(25, 8) = 1,081,575 rows"},
      {34, 17, 155573748, TablePath::avx2, 6, "a fifteenth of C(34, 17): C(23, 6) = 100,947 rows"},
      {70, 35, 300000000, TablePath::avx2, 4, "C(39, 4) = 82,251 rows; C(40, 5) = 658,008 is too many"},
      {30, 15, 155117520, TablePath::sse2, 4, "sse2 stops at 4"},
      {30, 15, 1000, TablePath::avx2, 2, "a short slice still takes the shortest table"},
      {30, 7, 1000000000, TablePath::avx2, 0, "r < 8: no wide table"},
      {300, 40, 1000000000, TablePath::avx2, 0, "n - r + 2 > 256: a value less the base needs more than a byte"},
      {30, 15, 155117520, TablePath::scalar, 0, "the scalar path has no wide table"},
      {60, 50, 300000000, TablePath::avx2, 8, "rows of 16 bytes from S = 12: C(22, 12) = 646,646 is too many"},
      {60, 50, 60000000000, TablePath::avx2, 14, "C(24, 14) = 1,961,256 rows of 16 bytes; C(25, 15) passes 32 MB"},
      {25, 15, 1000000000000, TablePath::avx2, 8, "r < 16: eight lanes at most"},
      {60, 50, 60000000000, TablePath::avx512, 14, "avx512's tables are avx2's"},
      {60, 50, 300000000, TablePath::avx512, 8, "no suffixes of 9 to 11 on avx512 either"},
  };
  for (const Expected& e : table) {
    EXPECT_EQ(wideSuffixLengthFor(e.n, e.r, e.ranks, e.path), e.s) << "C(" << e.n << ", " << e.r << "): " << e.why;
  }
  // 3 * 10^8 ranks from the middle of C(60, 50): every prefix's last position has at least 2
  // of the 10 free values below it, and a table of suffixes above such prefixes is enough.
  const BigInteger middle = combinationCount(50, 60) / BigInteger(2u);
  const PrefixFloors floors =
      prefixFloorsOfRanks(60, 50, middle, middle + BigInteger(300000000u), TablePath::avx2);
  EXPECT_EQ(floors.least[13], 2u);
  EXPECT_EQ(wideSuffixLengthFor(60, 50, 300000000, TablePath::avx2, floors), 13u)
      << "C(21, 13) = 203,490 rows; C(22, 14) = 319,770 is more than a thousandth";
  const SuffixTable trimmed = tableFor(60, 50, 300000000, 512 * 1024, TablePath::avx2, floors);
  EXPECT_EQ(trimmed.width, 21u);
  EXPECT_EQ(trimmed.rowCount(), 203490u);
  EXPECT_EQ(trimmed.wideRows.size(), 2 * 203490u) << "two words a row";
  const SuffixTable chosen = tableFor(30, 7, 1000000000, 512 * 1024, TablePath::avx2);
  EXPECT_EQ(chosen.path, TablePath::scalar) << "where no wide table applies, the scalar one is used";
  EXPECT_EQ(chosen.s, 4u);
}

TEST(WalkKernel, APrefixFloorIsNeverAboveTheFreeValueOfAnyCombinationOfTheSlice) {
  // Against the combinations themselves, stepped by the successor: every slice of some lengths
  // from every fifth rank of small cases, each floor at most the least c[k - 1] - (k - 1) over
  // the slice (a table above a floor too high would miss rows), and exact for slices that
  // never leave their prefix.
  for (const auto& [n, r] : {std::pair{12u, 9u}, std::pair{13u, 11u}, std::pair{20u, 18u}, std::pair{14u, 8u}}) {
    const std::uint64_t total = combinationCount(r, n).toUint64();
    const CombinationBounds bounds = makeCombinationBounds(n, r);
    for (std::uint64_t first = 0; first < total; first += 5) {
      for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{60}, total}) {
        const std::uint64_t last = std::min(total, first + length);
        Combination comb(r, 0);
        combinationAtIndex(n, r, comb, BigInteger(first));
        std::array<std::uint32_t, kLongestWideSuffix + 1> least{};
        least.fill(~std::uint32_t{0});
        for (std::uint64_t rank = first; rank < last; ++rank) {
          if (rank != first) nextCombination(comb, bounds);
          for (std::uint32_t s = 2; s < r && s <= kLongestWideSuffix; ++s) {
            least[s] = std::min(least[s], comb[r - s - 1] - (r - s - 1));
          }
        }
        const PrefixFloors floors = prefixFloorsOfRanks(n, r, BigInteger(first), BigInteger(last), TablePath::avx2);
        for (std::uint32_t s = 2; s < r && s <= kLongestWideSuffix; ++s) {
          ASSERT_LE(floors.least[s], least[s]) << "C(" << n << ", " << r << ") from " << first << " to " << last
                                               << ", S = " << s;
          if (length == 1) {
            ASSERT_EQ(floors.least[s], least[s]) << "one combination, C(" << n << ", " << r << ")";
          }
        }
      }
    }
  }
  EXPECT_EQ(prefixFloorsOfRanks(20, 18, BigInteger(5u), BigInteger(5u), TablePath::avx2).least[4], 0u) << "empty";
  EXPECT_EQ(prefixFloorsOfRanks(20, 18, BigInteger(100u), BigInteger(150u), TablePath::scalar).least[4], 0u)
      << "no wide table, no floors";
}

TEST(WalkKernel, TheSuffixLengthIsTheLongestWhoseTableFits) {
  EXPECT_EQ(suffixLengthFor(34, 17, 512 * 1024), 4u) << "C(21, 4) rows of 16 bytes: 96 KB";
  EXPECT_EQ(suffixLengthFor(30, 15, 40 * 1024), 3u) << "C(19, 4) × 16 = 62 KB does not fit; C(18, 3) × 12 does";
  EXPECT_EQ(suffixLengthFor(1000, 3, 512 * 1024), 0u) << "C(999, 2) × 8 = 4 MB";
  EXPECT_EQ(suffixLengthFor(100, 2, 512 * 1024), 2u) << "r = 2: the table is every combination";
  EXPECT_EQ(suffixLengthFor(100, 1, 512 * 1024), 0u) << "one position is no table";
  EXPECT_EQ(suffixLengthFor(4294967295u, 4, 512 * 1024), 0u);
  const SuffixTable t = makeSuffixTable(7, 4, 2);  // suffixes from {2, ..., 6}
  EXPECT_EQ(t.width, 5u);
  EXPECT_EQ(t.rowCount(), 10u);
  EXPECT_EQ(std::vector<std::uint32_t>(t.rows.begin(), t.rows.begin() + 4), (std::vector<std::uint32_t>{2, 3, 2, 4}));
  EXPECT_EQ(t.tailStart[2], 9u) << "after a prefix ending at 4 comes only (5, 6), the last row";
}

TEST(WalkKernel, ADataPointerVisitorSeesTheSameCombinations) {
  std::vector<std::uint32_t> byPointer, byCombination;
  Combination comb(4, 0);
  walkSlice(9, 4, BigInteger(3u), BigInteger(100u), comb,
            [&](const std::uint32_t* d) { byPointer.insert(byPointer.end(), d, d + 4); });
  walkSlice(9, 4, BigInteger(3u), BigInteger(100u), comb,
            [&](const Combination& c) { byCombination.insert(byCombination.end(), c.begin(), c.end()); });
  EXPECT_EQ(byPointer, byCombination);
  EXPECT_EQ(byPointer.size(), 97u * 4);
}

TEST(CombinationPlacement, EveryCombinationEndsOnA64ByteBoundaryWhereverTheHeapStands) {
  // Blocks of every small size taken first move where a plain vector would land; a combination
  // of any size, made, copied or unranked into, still ends on the boundary.
  std::vector<std::vector<char>> taken;
  for (std::uint32_t r = 1; r <= 40; ++r) {
    for (std::size_t junk = 1; junk <= 64; junk += 7) {
      taken.emplace_back(junk);
      Combination comb(r, 0);
      const Combination copy = comb;
      for (const Combination* c : {static_cast<const Combination*>(&comb), &copy}) {
        const auto end = reinterpret_cast<std::uintptr_t>(c->data() + c->size());
        EXPECT_EQ(end % 64, 0u) << "r = " << r << " after " << junk << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace kalvex
