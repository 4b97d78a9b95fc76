// The library as a program outside Kalvex uses it: misuse refused with the values named,
// before anything is written; ranks of any integer type; a walk a visitor stops; the range.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bigint/precondition_error.h"
#include "combinatorics/brute_force.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/combination_rank.h"
#include "combinatorics/combinations.h"
#include "combinatorics/next_combination.h"
#include "combinatorics/walk_slice.h"

namespace kalvex {
namespace {



// One call that must be refused. The expected text is compared as a prefix, so a case with a very
// long message can give only its beginning.
struct Misuse {
  const char* call;
  std::function<void(Combination&)> run;
  Combination comb;         // what the call is given; it must come back as it was
  bool outOfRange;          // std::out_of_range, else std::invalid_argument
  std::string text;         // the exception's text
};

// Runs a table of refused calls, then the nearest calls that are allowed. All the walks share one
// visit counter, which must still be 0 after the table and ends at 1.
TEST(Api, MisuseIsRefusedWithTheValuesNamedAndNothingWritten) {
  int visits = 0;
  auto visit = [&visits](const Combination&) { ++visits; };
  // The sevens are filler that no successful call with these small n could produce, so a partial
  // write would show. Several cases break two rules at once and fix which is reported:
  // walkSlice(5, 7, 0, 3) complains of r, although its last is also past a count of 0, and
  // walkSlice(5, 3, 12, 20) names last, not first.
  const std::vector<Misuse> cases = {
      {"combinationAtIndex(5, 3, c, 10)", [](Combination& c) { combinationAtIndex(5, 3, c, 10); }, combination({7, 7, 7}),
       true, "combinationAtIndex: rank 10 is not below C(5, 3) = 10"},
      {"combinationAtIndex(5, 3, c, -1)", [](Combination& c) { combinationAtIndex(5, 3, c, -1); }, combination({7, 7, 7}),
       true, "combinationAtIndex: rank -1 is negative"},
      {"combinationAtIndex(3, 4, c, 0)", [](Combination& c) { combinationAtIndex(3, 4, c, 0); },
       combination({7, 7, 7, 7}), false, "combinationAtIndex: r = 4 is more than n = 3"},
      {"combinationAtIndex(0, 1, c, 0)", [](Combination& c) { combinationAtIndex(0, 1, c, 0); }, combination({5}), false,
       "combinationAtIndex: r = 1 is more than n = 0"},
      {"combinationAtIndex(2000, 1000, one element, 12345)",
       [](Combination& c) { combinationAtIndex(2000, 1000, c, 12345); }, combination({9}), false,
       "combinationAtIndex: the combination has 1 elements, not r = 1000"},
      {"combinationAtIndex(6, 0, empty, 1)", [](Combination& c) { combinationAtIndex(6, 0, c, 1); }, Combination{},
       true, "combinationAtIndex: rank 1 is not below C(6, 0) = 1"},
      {"combinationAtIndex past a count of 200 bits",
       [](Combination& c) { combinationAtIndex(300, 150, c, combinationCount(150, 300)); }, Combination(150, 7), true,
       "combinationAtIndex: rank " + bigIntegerToString(combinationCount(150, 300)) + " is not below C(300, 150) = " +
           bigIntegerToString(combinationCount(150, 300))},
      {"walkSlice(5, 3, 12, 20)", [&](Combination& c) { walkSlice(5, 3, 12, 20, c, visit); }, combination({7, 7, 7}),
       true, "walkSlice: last = 20 is past C(5, 3) = 10"},
      {"walkSlice(5, 7, 0, 3)", [&](Combination& c) { walkSlice(5, 7, 0, 3, c, visit); }, Combination(7, 7), false,
       "walkSlice: r = 7 is more than n = 5"},
      {"walkSlice(0, 1, 0, 3)", [&](Combination& c) { walkSlice(0, 1, 0, 3, c, visit); }, combination({7}), false,
       "walkSlice: r = 1 is more than n = 0"},
      {"walkSlice(5, 3, -3, 2)", [&](Combination& c) { walkSlice(5, 3, -3, 2, c, visit); }, combination({7, 7, 7}), true,
       "walkSlice: first = -3 is negative"},
      {"walkSlice(5, 3, 4, 2)", [&](Combination& c) { walkSlice(5, 3, 4, 2, c, visit); }, combination({7, 7, 7}), true,
       "walkSlice: first = 4 is after last = 2"},
      {"walkSlice(5, 3, 0, 10) of a 2-element combination", [&](Combination& c) { walkSlice(5, 3, 0, 10, c, visit); },
       combination({7, 7}), false, "walkSlice: the combination has 2 elements, not r = 3"},
      {"walkSlice past a count of about 30,100 digits",
       [&](Combination& c) { walkSlice(100000, 50000, 0, combinationCount(50000, 100000) + BigInteger(1u), c, visit); },
       Combination(50000, 7), true, "walkSlice: last = "},
      {"combinationRank(5, {3, 1, 2})", [](Combination& c) { combinationRank(5, c); }, combination({3, 1, 2}), false,
       "combinationRank: not a combination of n = 5: the indices must increase, and 1 follows 3"},
      {"combinationRank(5, {1, 5})", [](Combination& c) { combinationRank(5, c); }, combination({1, 5}), false,
       "combinationRank: not a combination of n = 5: index 5 is not below N = 5"},
      {"combinations(5, 3, 0, 11)", [](Combination&) { combinations(5, 3, 0, 11); }, Combination{}, true,
       "combinations: last = 11 is past C(5, 3) = 10"},
      {"combinations(4, 6)", [](Combination&) { combinations(4, 6); }, Combination{}, false,
       "combinations: r = 6 is more than n = 4"},
  };
  for (const Misuse& m : cases) {
    SCOPED_TRACE(m.call);
    // The call works on a copy, which leaves m.comb as the reference for the comparison at the end
    // of the loop.
    Combination given = m.comb;
    try {
      m.run(given);
      // This failure does not end the test, so the comparison below and the remaining cases still
      // run.
      ADD_FAILURE() << "nothing was raised";
    } catch (const std::out_of_range& e) {
      // The two standard exception types are siblings, neither derived from the other, so the
      // handler that is entered shows which kind was raised.
      EXPECT_TRUE(m.outOfRange);
      EXPECT_TRUE(std::string(e.what()).starts_with(m.text)) << e.what();
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(m.outOfRange);
      EXPECT_TRUE(std::string(e.what()).starts_with(m.text)) << e.what();
    }
    EXPECT_EQ(given, m.comb);
  }
  EXPECT_EQ(visits, 0);
  // The past-the-end text names a huge count by its size, not by its 30,100 digits.
  try {
    // The combination has exactly r elements, so the size rule is met and only the end of the
    // slice, one past the count, is at fault.
    Combination c(50000, 0);
    walkSlice(100000, 50000, 0, combinationCount(50000, 100000) + BigInteger(1u), c, visit);
  } catch (const RankOutOfRange& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("is past C(100000, 50000), of about 3.01e+04 digits")) << e.what();
  }
  // The successor of the empty combination: none, and nothing read.
  Combination empty;
  // An empty combination has no last index to advance, so the function has to answer false without
  // looking for one.
  EXPECT_FALSE(nextCombination(empty, makeCombinationBounds(5, 0)));
  // The edges that are not misuse: the last rank, an empty slice at the end, r = 0.
  Combination c(3, 0);
  // Rank 9 is the last of the C(5, 3) = 10 combinations, numbered from 0.
  EXPECT_TRUE(combinationAtIndex(5, 3, c, 9));
  EXPECT_EQ(c, combination({2, 3, 4}));
  // The end is exclusive, so 10 to 10 is a valid slice with nothing in it: the walk returns true
  // and makes no visit.
  EXPECT_TRUE(walkSlice(5, 3, 10, 10, c, visit));
  // C(n, 0) is 1, not 0: the empty combination is itself visited once, which accounts for the
  // single visit expected below.
  EXPECT_TRUE(walkSlice(5, 0, 0, 1, empty, visit));
  EXPECT_EQ(visits, 1);
}

// The ranks can be followed by hand. Of the ten combinations, C(4, 2) = 6 start with 0, so rank 6
// is {1, 2, 3}, rank 7 {1, 2, 4}, rank 8 {1, 3, 4} and rank 9 {2, 3, 4}.
TEST(Api, RanksOfAnyIntegerTypeAndTheCountNFirst) {
  Combination c(3, 0);
  const std::uint64_t wide = 7;
  const std::size_t size = 8;
  const long long signedWide = 9;
  EXPECT_TRUE(combinationAtIndex(5, 3, c, wide));
  EXPECT_EQ(c, combination({1, 2, 4}));
  EXPECT_TRUE(combinationAtIndex(5, 3, c, size));
  EXPECT_EQ(c, combination({1, 3, 4}));
  EXPECT_TRUE(combinationAtIndex(5, 3, c, signedWide));
  EXPECT_EQ(c, combination({2, 3, 4}));
  // 2^63 does not fit a signed 64-bit integer, so a conversion that went through one would turn
  // negative and miss this sum.
  EXPECT_EQ(BigInteger(std::uint64_t{1} << 63) + BigInteger(1u), stringToBigInteger("9223372036854775809"));
  // count takes n first, while combinationCount takes r first, as the comparison for C(100, 50)
  // shows.
  EXPECT_EQ(count(5, 3), BigInteger(10u));
  // An r above n counts as zero here, whereas combinations(4, 6) is refused in the test above.
  EXPECT_EQ(count(3, 5), BigInteger(0u));  // as math.comb
  EXPECT_EQ(count(100, 50), combinationCount(50, 100));
  // The indices come from a plain array through a span, and the rank is the inverse of the
  // unranking of 9 above.
  const std::array<std::uint32_t, 3> indices{2, 3, 4};
  EXPECT_EQ(combinationRank(5, std::span<const std::uint32_t>(indices)), BigInteger(9u));
}

TEST(Api, AVisitorThatReturnsFalseStopsTheWalk) {
  const std::vector<Combination> all = bruteForce(12, 5);
  // C(12, 5) is 792, so the stops fall on the first, the second, a middle and the very last
  // combination.
  for (const std::size_t stopAt : {std::size_t{0}, std::size_t{1}, std::size_t{300}, all.size() - 1}) {
    SCOPED_TRACE(stopAt);
    std::vector<Combination> seen;
    Combination c(5, 0);
    const bool whole = walkSlice(12, 5, 0, static_cast<std::uint64_t>(all.size()), c, [&](const Combination& x) {
      seen.push_back(x);
      // The visitor records before it decides, so it sees stopAt + 1 combinations: with stopAt = 1
      // it answers true at size 1 and false at size 2.
      return seen.size() <= stopAt;
    });
    EXPECT_FALSE(whole);  // the visitor said stop, at the last combination too
    // The sizes are asserted, not just expected, because std::equal would read past the end of all
    // if seen were longer.
    ASSERT_EQ(seen.size(), std::min(stopAt + 1, all.size()));
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), all.begin()));
    // The combination passed in is the walk's working value, and after a stop it holds the last
    // one visited.
    EXPECT_EQ(c, seen.back());
  }
  // A pointer visitor stops too, from any rank; one that goes on sees the whole slice.
  std::uint64_t visits = 0;
  Combination c(5, 0);
  // The 50th call answers false. Counting from rank 100, that is rank 149, which c must then hold.
  EXPECT_FALSE(walkSlice(12, 5, 100, 700, c, [&](const std::uint32_t* data) { return ++visits < 50 && data[0] < 12; }));
  EXPECT_EQ(visits, 50u);
  EXPECT_EQ(c, all[149]);
  visits = 0;
  // The counter is never 0 after the increment, so the visitor always goes on and sees 700 - 100 =
  // 600 combinations.
  EXPECT_TRUE(walkSlice(12, 5, 100, 700, c, [&](const Combination&) { return ++visits != 0; }));
  EXPECT_EQ(visits, 600u);
  // A view of the indices is a visitor's argument too, stopping or not.
  std::vector<std::uint32_t> lasts;
  // The first three combinations are 0, 1, 2, 3 followed by 4, 5 and 6, and the third visit stops
  // the walk.
  EXPECT_FALSE(walkSlice(12, 5, 0, 10, c, [&](std::span<const std::uint32_t> v) {
    lasts.push_back(v[4]);
    return v.size() == 5 && lasts.size() < 3;
  }));
  EXPECT_EQ(lasts, (std::vector<std::uint32_t>{4, 5, 6}));
}

TEST(Api, TheRangeGivesWhatTheWalkGives) {
  // Checked at compile time: without this property the range could not be piped into a standard
  // view as below.
  static_assert(std::ranges::input_range<CombinationRange>);
  // A general case, single elements, the whole set, and r = 0, where the range must give one empty
  // combination and not nothing.
  for (const auto& [n, r] : std::vector<std::pair<unsigned, unsigned>>{{12, 5}, {9, 1}, {9, 9}, {6, 0}}) {
    SCOPED_TRACE(std::to_string(n) + ", " + std::to_string(r));
    const std::vector<Combination> all = bruteForce(n, r);
    std::vector<Combination> seen;
    for (const Combination& c : combinations(n, r)) seen.push_back(c);
    EXPECT_EQ(seen, all);
    // The slice below needs five combinations; {9, 9} and {6, 0} have only one each.
    if (all.size() < 5) continue;
    seen.clear();
    // The first rank is included and the last is not, so this gives ranks 2, 3 and 4.
    for (const Combination& c : combinations(n, r, 2, 5)) seen.push_back(c);
    EXPECT_EQ(seen, std::vector<Combination>(all.begin() + 2, all.begin() + 5));
  }
  std::size_t taken = 0;
  // C(40, 20) is over 10^11, so this finishes only if combinations are produced on demand. Three
  // of 20 indices each make 60.
  for (const Combination& c : combinations(40, 20) | std::views::take(3)) taken += c.size();
  EXPECT_EQ(taken, 60u);
  // An empty slice at the very end is allowed, and its begin must already equal the end.
  EXPECT_TRUE(combinations(5, 3, 10, 10).begin() == std::default_sentinel);
}

}  // namespace
}  // namespace kalvex
