/*
 * Checks the binomial counts digit by digit against GMP's mpz_bin_uiui, and against identities
 * that need no reference value. The parameterised tests run with the factorial table loaded and
 * unloaded, since both states must give the same counts. countFromTerms is also called directly,
 * because combinationCount passes some of those sizes to GMP, where the comparison would set GMP
 * against itself. The case lists hold (n, r), while combinationCount takes r first.
 */
#include "combinatorics/combination_count.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bigint/precondition_error.h"
#include "combinatorics/factorial.h"

namespace kalvex {
namespace {

// mpz_sizeinbase may overstate the decimal length by one, and the 2 extra bytes leave room for a
// sign and the terminator, so the text is cut back to the terminator afterwards.
std::string gmpBinomial(unsigned long n, unsigned long r) {
  mpz_t z;
  mpz_init(z);
  mpz_bin_uiui(z, n, r);
  std::string text(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(text.data(), 10, z);
  text.resize(std::char_traits<char>::length(text.c_str()));
  mpz_clear(z);
  return text;
}

// The parameter says whether the table is loaded. It is process-wide, so TearDown unloads it to
// keep one test's state from reaching the next; with nothing loaded that call does no harm.
class CombinationCountTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) loadFactorialTable();
  }
  void TearDown() override { unloadFactorialTable(); }
};

TEST_P(CombinationCountTest, MatchesGmpBinomial) {
  const std::vector<std::pair<unsigned, unsigned>> cases = {
      {0, 0}, {5, 0}, {5, 5}, {4, 2}, {10, 3}, {100, 50}, {100, 1}, {100, 99}, {101, 50}, {201, 100},
      {1000, 3}, {1000, 997}, {4000, 1234}, {33224, 16612}, {100000, 50000}, {100000, 7}, {100000, 99990},
      {4294967295u, 2}, {4294967295u, 4294967294u}};
  for (auto [n, r] : cases) {
    EXPECT_EQ(bigIntegerToString(combinationCount(r, n)), gmpBinomial(n, r)) << "C(" << n << ", " << r << ")";
  }
}

TEST_P(CombinationCountTest, MatchesGmpOnBothSidesOfTheMethodsBoundaryAndNear2To32) {
  // Every r of every n up to 160 crosses from the divided product to the divided terms.
  for (unsigned n = 120; n <= 160; ++n) {
    // min(r, n - r) first reaches 64 at n = 128, r = 64; at n = 160 the divided product is left
    // for r = 64 to 96 and used again above.
    for (unsigned r = 0; r <= n; ++r) {
      ASSERT_EQ(bigIntegerToString(combinationCount(r, n)), gmpBinomial(n, r)) << "C(" << n << ", " << r << ")";
    }
  }
  // Here k = 1000, 3001, 777 (folded from 4294967295 - 777) and 2048 reach countFromTerms, being
  // above the small-k limit and far below n / 16.
  const std::vector<std::pair<unsigned, unsigned>> cases = {
      {3000, 63}, {3000, 64}, {3000, 65}, {65536, 32768}, {65537, 32768}, {1u << 31, 64}, {4294967295u, 64},
      {4294967295u, 1000}, {4294967291u, 3001},  // the largest prime below 2^32
      {4294967295u, 4294967295u - 777}, {1000000, 500000}, {999983, 499991}, {2147483648u, 2048}};
  for (auto [n, r] : cases) {
    EXPECT_EQ(bigIntegerToString(combinationCount(r, n)), gmpBinomial(n, r)) << "C(" << n << ", " << r << ")";
  }
}

TEST(CountFromTerms, MatchesGmpAlsoWhereGmpIsTheFasterAndAcrossTheCrossovers) {
  // Our method stays right where combinationCount hands the count to GMP: both sides of k = n/16
  // and of the small-k crossovers, at small and large n.
  const std::vector<std::pair<unsigned, unsigned>> cases = {
      {1000, 64},        {1000, 62},         {1000, 63},           {1000, 500},         {16000, 1000},
      {16000, 1001},     {100000, 6250},     {100000, 6251},       {1u << 24, 400},     {1u << 24, 401},
      {(1u << 24) + 1, 250}, {(1u << 24) + 1, 251}, {4294967295u, 250}, {4294967295u, 251}, {3000, 1500},
      {999983, 62498},   {999983, 62499}};
  for (auto [n, k] : cases) {
    // countFromTerms requires k <= n - k; this also skips k = 62 and 63, which combinationCount
    // gives to the divided product.
    if (k > n - k || k < kTermsFromFactors) continue;
    EXPECT_EQ(bigIntegerToString(countFromTerms(n, k)), gmpBinomial(n, k)) << "C(" << n << ", " << k << ")";
    EXPECT_EQ(bigIntegerToString(combinationCount(k, n)), gmpBinomial(n, k)) << "C(" << n << ", " << k << ")";
  }
  // 100000 / 16 = 6250 and the comparison is strict, so 6250 itself still belongs to the divided
  // terms.
  EXPECT_TRUE(gmpCountIsFaster(100000, 6251));
  EXPECT_FALSE(gmpCountIsFaster(100000, 6250));
  // Up to n = 2^24 the small-k limit is 400, inclusive; above that it is 250, hence 251 in the
  // last check.
  EXPECT_TRUE(gmpCountIsFaster(1000000, 400));
  EXPECT_FALSE(gmpCountIsFaster(1000000, 401));
  EXPECT_FALSE(gmpCountIsFaster(4294967295u, 251));
}

// At n = 64 the sum is 2^64, one more than a 64-bit word can hold, so the additions must carry
// beyond it.
TEST_P(CombinationCountTest, IsSymmetricAndSumsToPowersOfTwo) {
  for (unsigned n = 0; n <= 64; ++n) {
    BigInteger sum;
    for (unsigned r = 0; r <= n; ++r) {
      ASSERT_EQ(combinationCount(r, n), combinationCount(n - r, n)) << n << " " << r;
      sum += combinationCount(r, n);
    }
    mpz_t p;
    mpz_init(p);
    mpz_ui_pow_ui(p, 2, n);
    MpzScratch s;
    EXPECT_EQ(mpz_cmp(sum.mpzView(s), p), 0) << "sum over r of C(" << n << ", r)";
    mpz_clear(p);
  }
}

TEST_P(CombinationCountTest, EdgeCases) {
  EXPECT_EQ(combinationCount(0, 0), BigInteger(1u));
  EXPECT_EQ(combinationCount(0, 9), BigInteger(1u));
  EXPECT_EQ(combinationCount(9, 9), BigInteger(1u));
  EXPECT_EQ(combinationCount(1, 9), BigInteger(9u));
  EXPECT_EQ(combinationCount(8, 9), BigInteger(9u));
  EXPECT_EQ(combinationCount(2, 4), BigInteger(6u));
  EXPECT_EQ(combinationCount(3, 10), BigInteger(120u));
  EXPECT_EQ(bigIntegerToString(combinationCount(50, 100)), "100891344545564193334812497256");
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
  try {
    (void)combinationCount(3, 2);
    FAIL() << "r > n must raise";
  } catch (const PreconditionError& e) {
    EXPECT_STREQ(e.what(), "Comb > Set");
  }
}

INSTANTIATE_TEST_SUITE_P(TableLoadedOrNot, CombinationCountTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TableLoaded" : "TableUnloaded"; });

// For k = 2, n = 5 the first factor is 3 and rangeProduct(4, 5) gives 20, hence 60. The last case
// is 20!, which still fits in 64 bits.
TEST(RisingProduct, MultipliesFromKPlusOneToN) {
  EXPECT_EQ(risingProduct(BigInteger(4u), BigInteger(5u)), BigInteger(5u)) << "n = k + 1: no multiplication";
  EXPECT_EQ(risingProduct(BigInteger(2u), BigInteger(5u)), BigInteger(60u));
  EXPECT_EQ(risingProduct(BigInteger(0u), BigInteger(20u)), BigInteger(std::uint64_t{2432902008176640000u}));
}

}  // namespace
}  // namespace kalvex
