// Unranking, ranking and stepping, checked against a brute-force enumeration and against each
// other.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "combinatorics/brute_force.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/internal/unranking_hooks.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/combination_rank.h"
#include "combinatorics/next_combination.h"
#include "combinatorics/walk_slice.h"

namespace kalvex {
namespace {



TEST(CombinationWalk, WalksAndUnranksEverySmallCaseInBruteForceOrder) {
  for (unsigned n = 1; n <= 12; ++n) {
    for (unsigned r = 1; r <= n; ++r) {
      const std::vector<Combination> expected = bruteForce(n, r);
      ASSERT_EQ(combinationCount(r, n), BigInteger(static_cast<std::uint32_t>(expected.size())));
      const CombinationBounds bounds = makeCombinationBounds(n, r);
      Combination walked(r, 0);
      ASSERT_TRUE(combinationAtIndex(n, r, walked, BigInteger(0u)));
      for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(walked, expected[k]) << "walk, n=" << n << " r=" << r << " rank " << k;
        Combination unranked(r, 0);
        ASSERT_TRUE(combinationAtIndex(n, r, unranked, BigInteger(static_cast<std::uint32_t>(k))));
        ASSERT_EQ(unranked, expected[k]) << "unrank, n=" << n << " r=" << r << " rank " << k;
        ASSERT_EQ(combinationRank(n, expected[k]), BigInteger(static_cast<std::uint32_t>(k)))
            << "rank, n=" << n << " r=" << r << " rank " << k;
        const Combination before = walked;
        bool more = nextCombination(walked, bounds);
        ASSERT_EQ(more, k + 1 < expected.size()) << "n=" << n << " r=" << r << " rank " << k;
        if (!more) {
          ASSERT_EQ(walked, before) << "a false step must leave the combination unchanged";
        }
      }
    }
  }
}

TEST(CombinationAtIndex, WorkedExampleAndLargeRanks) {
  const std::vector<Combination> fiveThree = {combination({0, 1, 2}), combination({0, 1, 3}), combination({0, 1, 4}), combination({0, 2, 3}),
                                              combination({0, 2, 4}), combination({0, 3, 4}), combination({1, 2, 3}), combination({1, 2, 4}),
                                              combination({1, 3, 4}), combination({2, 3, 4})};
  for (std::uint32_t k = 0; k < fiveThree.size(); ++k) {
    Combination c(3, 0);
    ASSERT_TRUE(combinationAtIndex(5, 3, c, BigInteger(k)));
    EXPECT_EQ(c, fiveThree[k]) << k;
  }

  // Ranks from Python: itertools and math.comb(40, 20) - 1 = 137846528819.
  Combination c(20, 0);
  ASSERT_TRUE(combinationAtIndex(40, 20, c, BigInteger(std::uint64_t{4294967296u})));
  EXPECT_EQ(c, combination({0, 1, 2, 3, 5, 7, 9, 10, 12, 13, 14, 15, 18, 21, 22, 31, 32, 35, 36, 38}));
  ASSERT_TRUE(combinationAtIndex(40, 20, c, BigInteger(std::uint64_t{137846528819u})));
  Combination last(20);
  for (std::uint32_t i = 0; i < 20; ++i) last[i] = 20 + i;
  EXPECT_EQ(c, last);

  // Ranks beyond 2^64: the last two of C(100, 50); one step from the second last gives the last.
  Combination last50(50);
  for (std::uint32_t i = 0; i < 50; ++i) last50[i] = 50 + i;
  BigInteger top = combinationCount(50, 100);
  --top;
  Combination big(50, 0);
  ASSERT_TRUE(combinationAtIndex(100, 50, big, top));
  EXPECT_EQ(big, last50);
  --top;
  ASSERT_TRUE(combinationAtIndex(100, 50, big, top));
  ASSERT_TRUE(nextCombination(big, makeCombinationBounds(100, 50)));
  EXPECT_EQ(big, last50);
}

// Appends `count` ranks drawn uniformly below total.
void addRandomRanks(std::vector<BigInteger>& ranks, gmp_randstate_t state, const BigInteger& total, int count) {
  MpzScratch scratch;
  mpz_t z;
  mpz_init(z);
  for (int i = 0; i < count; ++i) {
    mpz_urandomm(z, state, total.mpzView(scratch));
    ranks.push_back(BigInteger::fromMpz(z));
  }
  mpz_clear(z);
}

// Each rank's combination by the walk as it stands, appended to out; each must rank back.
void unrankEach(std::uint32_t n, std::uint32_t r, const std::vector<BigInteger>& ranks, std::vector<Combination>& out) {
  for (const BigInteger& rank : ranks) {
    out.emplace_back(r, 0);
    ASSERT_TRUE(combinationAtIndex(n, r, out.back(), rank));
    ASSERT_EQ(combinationRank(n, out.back()), rank) << "n=" << n << " r=" << r;
  }
}

// Ranks drawn at random from counts far beyond 2^64, near their ends, and of sets up to 2^32 - 1
// elements: one successor step from rank k must give rank k + 1, and each result must be
// strictly ascending inside the set, and ranking it must give k back.
TEST(CombinationAtIndex, AgreesWithTheSuccessorAndTheRankOnHugeCounts) {
  struct Shape {
    std::uint32_t n, r;
  };
  const Shape shapes[] = {{300, 150}, {4000000000u, 3}, {4294967295u, 2}, {1000, 998}, {100000, 40},
                          {70, 35},   {600, 5},         {3000, 1500},     {400, 399},  {5000, 70}, {4000000000u, 64}};
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 12);
  for (const Shape& s : shapes) {
    const BigInteger total = combinationCount(s.r, s.n);
    // The first ranks, and those around 2^63, where a rank that fits a word is unranked from
    // the first combination and the next one from the last.
    std::vector<BigInteger> ranks = {BigInteger(1u), total - BigInteger(2u)};
    for (std::uint32_t k = 0; k < 40; ++k) ranks.push_back(BigInteger(k));
    for (std::uint64_t k : {std::uint64_t{1} << 40, (std::uint64_t{1} << 63) - 2, (std::uint64_t{1} << 63) - 1}) {
      ranks.push_back(BigInteger(k));
    }
    addRandomRanks(ranks, state, total, 20);
    const CombinationBounds bounds = makeCombinationBounds(s.n, s.r);
    for (const BigInteger& rank : ranks) {
      if (!(rank + BigInteger(1u) < total)) continue;
      Combination at(s.r, 0), next(s.r, 0);
      ASSERT_TRUE(combinationAtIndex(s.n, s.r, at, rank));
      ASSERT_TRUE(combinationAtIndex(s.n, s.r, next, rank + BigInteger(1u)));
      for (std::size_t i = 0; i < at.size(); ++i) {
        ASSERT_LT(at[i], s.n);
        if (i > 0) {
          ASSERT_LT(at[i - 1], at[i]) << "n=" << s.n << " r=" << s.r << " rank " << rank;
        }
      }
      ASSERT_EQ(combinationRank(s.n, at), rank) << "n=" << s.n << " r=" << s.r;
      Combination givenCount(s.r, 0);
      ASSERT_TRUE(combinationAtIndex(s.n, s.r, givenCount, rank, total));
      ASSERT_EQ(givenCount, at) << "with the count given, n=" << s.n << " r=" << s.r;
      ASSERT_TRUE(nextCombination(at, bounds));
      ASSERT_EQ(at, next) << "n=" << s.n << " r=" << s.r << " rank " << rank;
    }
  }
  gmp_randclear(state);
}

// A count of many limbs is walked with approximations of its big numbers between exact updates.
// Forced onto smaller counts, with approximations from barely more than the margin they keep to
// thousands of bits (an exact update, then, every few positions or every few hundred), every
// rank must give what the exact walk gives, rank back to itself, and step to the next rank's.
// Ranks of every size: random ones, those next to the ends, and those whose walk runs into a
// remainder of exactly zero (rank C(n, r) - 1 - C(x, k) for the first position's binomials).
TEST(CombinationAtIndex, ApproximatedBigNumbersGiveTheExactWalk) {
  struct Shape {
    std::uint32_t n, r;
  };
  // Positions a step or two apart, and far apart: a few hundred candidates (stepped), about
  // 4,000 (either), 100,000 and more (searched).
  const Shape shapes[] = {{3000, 1500}, {2000, 1900}, {5000, 40}, {12000, 6000}, {700, 350}, {100000, 24}, {4000000, 30}};
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 34);
  for (const Shape& s : shapes) {
    const BigInteger total = combinationCount(s.r, s.n);
    std::vector<BigInteger> ranks = {BigInteger(1u), total - BigInteger(1u), total - BigInteger(2u),
                                     total - BigInteger(1u) - combinationCount(s.r, s.n - 1),
                                     total - BigInteger(1u) - combinationCount(s.r, s.n - 3)};
    addRandomRanks(ranks, state, total, 6);
    std::vector<Combination> exact;
    ASSERT_NO_FATAL_FAILURE(unrankEach(s.n, s.r, ranks, exact));
    const CombinationBounds bounds = makeCombinationBounds(s.n, s.r);
    for (const std::uint64_t kept : {96u, 200u, 1024u, 4096u}) {
      detail::approximateUnranking(64, kept);
      for (std::size_t i = 0; i < ranks.size(); ++i) {
        Combination at(s.r, 0);
        ASSERT_TRUE(combinationAtIndex(s.n, s.r, at, ranks[i]));
        ASSERT_EQ(at, exact[i]) << "n=" << s.n << " r=" << s.r << " kept " << kept << " rank " << ranks[i];
        if (!(ranks[i] + BigInteger(1u) < total)) continue;
        Combination next(s.r, 0);
        ASSERT_TRUE(combinationAtIndex(s.n, s.r, next, ranks[i] + BigInteger(1u), total));
        ASSERT_TRUE(nextCombination(at, bounds));
        ASSERT_EQ(at, next) << "n=" << s.n << " r=" << s.r << " kept " << kept;
      }
    }
    detail::approximateUnranking(std::uint64_t{1} << 17, 8192);
  }
  gmp_randclear(state);
}

// A position far from the last one's is searched for from a floating-point estimate that is
// almost always right; when it is not, the exact probes must still find the answer. Estimates
// off by a little and by a lot either way (and none, with the walk's approximations forced on)
// must give the same combinations, whose ranks come back.
TEST(CombinationAtIndex, AWrongEstimateOfAPositionStillFindsIt) {
  struct Shape {
    std::uint32_t n, r;
  };
  const Shape shapes[] = {{4000000000u, 64}, {4294967295u, 300}, {100000, 24}, {4000000, 30}, {5000, 40}};
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 56);
  for (const Shape& s : shapes) {
    const BigInteger total = combinationCount(s.r, s.n);
    // The last two: a first position found exactly on a binomial, one step from the first
    // candidate and a search away.
    std::vector<BigInteger> ranks = {BigInteger(1u), total - BigInteger(2u),
                                     total - BigInteger(1u) - combinationCount(s.r, s.n - 2),
                                     total - BigInteger(1u) - combinationCount(s.r, s.n - 1000)};
    addRandomRanks(ranks, state, total, 4);
    std::vector<Combination> expected;
    ASSERT_NO_FATAL_FAILURE(unrankEach(s.n, s.r, ranks, expected));
    for (const std::int64_t offset : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{-37}, std::int64_t{37},
                                      std::int64_t{-100000}, std::int64_t{3000000000}}) {
      detail::offsetUnrankingEstimates(offset);
      for (const bool approximated : {false, true}) {
        if (approximated) detail::approximateUnranking(64, 200);
        for (std::size_t i = 0; i < ranks.size(); ++i) {
          Combination at(s.r, 0);
          ASSERT_TRUE(combinationAtIndex(s.n, s.r, at, ranks[i]));
          EXPECT_EQ(at, expected[i]) << "n=" << s.n << " r=" << s.r << " offset " << offset << " rank " << ranks[i];
        }
        detail::approximateUnranking(std::uint64_t{1} << 17, 8192);
      }
    }
    detail::offsetUnrankingEstimates(0);
  }
  gmp_randclear(state);
}

TEST(CombinationRank, TheEmptyCombinationHasRankZeroInAnySet) {
  for (std::uint32_t n : {0u, 1u, 7u}) EXPECT_EQ(combinationRank(n, Combination{}), BigInteger(0u)) << n;
}

TEST(CombinationAtIndex, SimpleShapes) {
  for (std::uint32_t k = 0; k < 9; ++k) {
    Combination one(1, 99);
    ASSERT_TRUE(combinationAtIndex(9, 1, one, BigInteger(k)));
    EXPECT_EQ(one, combination({k})) << "r = 1 gives the rank itself";
  }
  Combination all(4, 9);
  ASSERT_TRUE(combinationAtIndex(4, 4, all, BigInteger(0u)));
  EXPECT_EQ(all, combination({0, 1, 2, 3}));
}

TEST(CombinationAtIndex, TheEmptyCombinationIsLeftAsItIs) {
  Combination empty;
  EXPECT_FALSE(combinationAtIndex(6, 0, empty, BigInteger(0u)));
  EXPECT_FALSE(combinationAtIndex(0, 0, empty, BigInteger(0u)));
  EXPECT_TRUE(empty.empty());
}

TEST(NextCombination, StopsAndRefusesWithoutChangingTheCombination) {
  const CombinationBounds b52 = makeCombinationBounds(5, 2);
  Combination above = combination({0, 7});
  EXPECT_FALSE(nextCombination(above, b52));
  EXPECT_EQ(above, combination({0, 7}));
  Combination lastOne = combination({4});
  EXPECT_FALSE(nextCombination(lastOne, makeCombinationBounds(5, 1)));
  EXPECT_EQ(lastOne, combination({4}));
  Combination only = combination({0, 1, 2});
  EXPECT_FALSE(nextCombination(only, makeCombinationBounds(3, 3)));
  EXPECT_EQ(only, combination({0, 1, 2}));
  Combination c = combination({0, 1, 2});
  const CombinationBounds b43 = makeCombinationBounds(4, 3);
  std::vector<Combination> seen = {c};
  while (nextCombination(c, b43)) seen.push_back(c);
  EXPECT_EQ(seen, (std::vector<Combination>{combination({0, 1, 2}), combination({0, 1, 3}), combination({0, 2, 3}), combination({1, 2, 3})}));
}

TEST(CombinationBounds, ZeroSizesBecomeOneAndTwo) {
  CombinationBounds b = makeCombinationBounds(0, 0);
  EXPECT_EQ(b.r, 1u);
  EXPECT_EQ(b.lastPos, 0u);
  EXPECT_EQ(b.n, 2u);
  EXPECT_EQ(b.maxValue, 1u);
  b = makeCombinationBounds(30, 15);
  EXPECT_EQ(b.r, 15u);
  EXPECT_EQ(b.lastPos, 14u);
  EXPECT_EQ(b.n, 30u);
  EXPECT_EQ(b.maxValue, 29u);
}


// The combinations of ranks first .. last - 1 in lexicographic order, from a mask that
// std::prev_permutation steps: nothing of the library's walk.
class MaskOrder {
 public:
  MaskOrder(std::uint32_t n, std::uint32_t r) : mask_(n, false) { std::fill(mask_.begin(), mask_.begin() + r, true); }
  // Whether c is the mask's combination.
  bool holds(const Combination& c) const {
    std::size_t j = 0;
    for (std::uint32_t i = 0; i < mask_.size(); ++i) {
      if (mask_[i] && (j == c.size() || c[j++] != i)) return false;
    }
    return j == c.size();
  }
  void next() { std::prev_permutation(mask_.begin(), mask_.end()); }

 private:
  std::vector<bool> mask_;
};

TEST(CombinationWalk, AVisitorThatDoesRealWorkSeesTheSameWalkInlinedOrCalled) {
  // Slices long enough for walkSlice to time both ways of visiting on their first ranks, and the
  // walk with the visit called throughout.
  const std::uint32_t n = 24, r = 12;  // C(24, 12) = 2,704,156
  for (const auto& [first, last] : {std::pair<std::uint64_t, std::uint64_t>{0, 2704156}, {1000000, 2500001}}) {
    for (const bool calledThroughout : {false, true}) {
      MaskOrder order(n, r);
      for (std::uint64_t k = 0; k < first; ++k) order.next();
      std::uint64_t visits = 0, mismatches = 0;
      auto visit = [&](const Combination& c) {
        if (!order.holds(c)) ++mismatches;
        order.next();
        ++visits;
      };
      Combination comb(r, 0);
      std::atomic<std::uint64_t> progress{0};
      if (calledThroughout) {
        detail::CalledVisit<decltype(visit)> called{&visit};
        detail::walkSuccessorSlice(n, r, BigInteger(first), BigInteger(last), comb, called, &progress);
      } else {
        walkSlice(n, r, BigInteger(first), BigInteger(last), comb, visit, &progress);
      }
      EXPECT_EQ(visits, last - first) << first << " " << calledThroughout;
      EXPECT_EQ(mismatches, 0u) << first << " " << calledThroughout;
      EXPECT_EQ(progress.load(), last - first);
      Combination lastVisited(r, 0);
      ASSERT_TRUE(combinationAtIndex(n, r, lastVisited, BigInteger(last - 1)));
      EXPECT_EQ(comb, lastVisited) << "the walk ends on its last visit";
    }
  }
}

}  // namespace
}  // namespace kalvex
