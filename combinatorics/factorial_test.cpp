/*
 * Checks both routes to a factorial, table text and multiplication, against GMP's mpz_fac_ui,
 * along with the table's load and unload cycle. Results are compared as decimal strings.
 */
#include "combinatorics/factorial.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

namespace kalvex {
namespace {

std::string gmpFactorial(unsigned k) {
  mpz_t z;
  mpz_init(z);
  mpz_fac_ui(z, k);
  std::string text(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(text.data(), 10, z);
  text.resize(std::char_traits<char>::length(text.c_str()));
  mpz_clear(z);
  return text;
}

// Unloading after each test matters because the table outlives the fixture, and the lifecycle test
// expects to start without one.
class FactorialTest : public ::testing::Test {
 protected:
  void TearDown() override { unloadFactorialTable(); }
};

TEST_F(FactorialTest, TableAndMultiplicationAgreeWithGmpUpTo100) {
  for (unsigned k = 0; k <= 100; ++k) {
    // The previous pass left the table loaded; without this unload the multiplied value would come
    // from the table as well.
    unloadFactorialTable();
    std::string multiplied = bigIntegerToString(factorial(k));
    loadFactorialTable();
    std::string fromTable = bigIntegerToString(factorial(k));
    EXPECT_EQ(multiplied, gmpFactorial(k)) << k;
    EXPECT_EQ(fromTable, gmpFactorial(k)) << k;
    EXPECT_EQ(factorialTable().entries[k], gmpFactorial(k)) << "entry " << k << " holds digits only";
  }
}

TEST_F(FactorialTest, Entry100IsTheLastOneTheTableServes) {
  loadFactorialTable();
  EXPECT_EQ(factorialTable().entries[100].size(), 158u);
  // 101! is past the table's end, so it is multiplied out although the table is loaded.
  EXPECT_EQ(bigIntegerToString(factorial(101)).size(), 160u);
  EXPECT_EQ(bigIntegerToString(factorial(101)), gmpFactorial(101));
  for (unsigned k : {1000u, 4321u}) EXPECT_EQ(bigIntegerToString(factorial(k)), gmpFactorial(k)) << k;
}

TEST_F(FactorialTest, LoadAndUnloadFollowTheLifecycle) {
  EXPECT_FALSE(factorialTable().loaded);
  EXPECT_EQ(factorialTable().entries, nullptr);
  loadFactorialTable();
  const std::string* first = factorialTable().entries;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[7], "5040");
  loadFactorialTable();
  // An unchanged pointer shows that the second load returned early, so pointers into the table
  // stay valid.
  EXPECT_EQ(factorialTable().entries, first) << "a second load must not rebuild the table";
  unloadFactorialTable();
  EXPECT_FALSE(factorialTable().loaded);
  EXPECT_EQ(factorialTable().entries, nullptr);
  unloadFactorialTable();
  EXPECT_FALSE(factorialTable().loaded);
  // With the table gone, 0! and 1! come from the empty range 2 to k.
  EXPECT_EQ(bigIntegerToString(factorial(0)), "1");
  EXPECT_EQ(bigIntegerToString(factorial(1)), "1");
}

}  // namespace
}  // namespace kalvex
